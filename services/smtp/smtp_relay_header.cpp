// The header of a relayed copy: its From and Reply-to fields name the sender's external address.

#include "services/smtp/smtp_relay.h"

#include <algorithm>

#include "net/service_basic.h"
#include "platform/text.h"
#include "services/smtp/service_smtp.h"

std::string FormatRelayAddressLine(const char* fieldName, const std::string& displayName, const std::string& address) {
    bool encode = false;
    for (unsigned char c : displayName)
        if (c >= 0x80 || c < 0x20 || c == 0x7f || c == '"' || c == '\\') encode = true;
    std::string line = std::string(fieldName) + ": ";
    if (!encode) {
        line += "\"" + displayName + "\"";
    } else {
        // Encoded words of at most 45 bytes of text each (75 characters), split between whole
        // UTF-8 characters, one per folded line.
        size_t pos = 0;
        bool firstWord = true;
        while (pos < displayName.size()) {
            size_t end = std::min(displayName.size(), pos + 45);
            while (end < displayName.size() && end > pos + 1 &&
                   (static_cast<unsigned char>(displayName[end]) & 0xC0) == 0x80)
                --end;
            std::string chunk = displayName.substr(pos, end - pos);
            char encoded[128];
            CServiceBasic::EncodeBase64(chunk.data(), static_cast<unsigned>(chunk.size()), encoded, sizeof encoded);
            if (!firstWord) line += "\r\n ";
            line += std::string("=?UTF-8?B?") + encoded + "?=";
            firstWord = false;
            pos = end;
        }
    }
    return line + " <" + address + ">\r\n";
}

CRelayHeaderRewriter::CRelayHeaderRewriter(const std::string& userName, const std::string& externalAddress)
    : m_fromLine(FormatRelayAddressLine("From", userName, externalAddress)),
      m_replyToLine(FormatRelayAddressLine("Reply-to", userName, externalAddress)) {}

void CRelayHeaderRewriter::Rewrite(const std::string& piece, bool lineStart, std::string& out) {
    const char* line = piece.c_str();
    const size_t length = piece.size();
    if (!lineStart) {
        if (!m_skipRewritten) out.append(line, length);
    } else if (m_inHeader && piece == "\r\n") {
        m_inHeader = false;
        m_skipRewritten = false;
        out += line;
    } else if (m_inHeader && m_skipRewritten && (line[0] == ' ' || line[0] == '\t')) {
        // A folded line of a rewritten field: it would carry the local address outside.
    } else if (m_inHeader && StartsWithNoCase(line, "from:")) {
        out += m_fromLine;
        m_skipRewritten = true;
    } else if (m_inHeader && StartsWithNoCase(line, "reply-to:")) {
        out += m_replyToLine;
        m_skipRewritten = true;
    } else {
        m_skipRewritten = false;
        out.append(line, length);
    }
}
