/*
 * Splits an IMAP command line into tag, upper-cased command word and argument text, then reads
 * astrings from that text one after another. CImapArgReader keeps the text and a position in it.
 * When it meets a literal it fetches the bytes and the rest of the continued line from the source,
 * replaces its text with that rest and starts again at position 0, so Peek, AtEnd and Rest then
 * see the new line.
 */
#include "services/imap/imap_parse.h"

#include <utility>

#include "platform/text.h"

int SplitImapCommandLine(const std::string& line, ImapCommandLine& out) {
    size_t blank = line.find(' ');
    // A line such as "NOOP" with no blank at all answers 0.
    if (blank == std::string::npos) return 0;
    out.tag = line.substr(0, blank);
    std::string rest = line.substr(blank + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
    size_t second = rest.find(' ');
    if (second == std::string::npos) {
        out.cmd = rest;
        out.args.clear();
    } else {
        out.cmd = rest.substr(0, second);
        out.args = rest.substr(second + 1);
    }
    out.cmd = UpperAscii(out.cmd);
    return 1;
}

CImapArgReader::CImapArgReader(std::string text, ImapLiteralSource source)
    : m_text(std::move(text)), m_source(std::move(source)) {}

void CImapArgReader::SkipBlanks() {
    while (m_pos < m_text.size() && m_text[m_pos] == ' ') ++m_pos;
}

int CImapArgReader::AtEnd() {
    SkipBlanks();
    return m_pos >= m_text.size() ? 1 : 0;
}

int CImapArgReader::Peek() {
    SkipBlanks();
    // The byte is returned as unsigned char, so a byte of 0x80 or above cannot be mistaken for the
    // -1 end mark.
    return m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos]) : -1;
}

int CImapArgReader::ReadAstring(std::string& out) { return Read(out, false); }

int CImapArgReader::ReadListAstring(std::string& out) { return Read(out, true); }

int CImapArgReader::Read(std::string& out, bool inList) {
    out.clear();
    SkipBlanks();
    if (m_pos >= m_text.size()) return kImapParseBad;
    char first = m_text[m_pos];

    if (first == '"') {
        size_t i = m_pos + 1;
        while (i < m_text.size()) {
            char c = m_text[i];
            if (c == '"') {
                m_pos = i + 1;
                return kImapParseOk;
            }
            if (c == '\\' && i + 1 < m_text.size() && (m_text[i + 1] == '"' || m_text[i + 1] == '\\')) {
                out += m_text[i + 1];
                i += 2;
                continue;
            }
            out += c;
            ++i;
        }
        // On an unclosed quote m_pos is left where it was and out is emptied.
        out.clear();
        return kImapParseBad;  // no closing quote
    }

    if (first == '{') {
        size_t close = m_text.find('}', m_pos);
        // The braces must end the text and hold one to nine characters, so the count cannot exceed
        // 999999999 before it is compared to kMaxImapArgLiteral.
        if (close == std::string::npos || close + 1 != m_text.size() || close == m_pos + 1 || close - m_pos - 1 > 9)
            return kImapParseBad;
        size_t count = 0;
        for (size_t i = m_pos + 1; i < close; ++i) {
            if (m_text[i] < '0' || m_text[i] > '9') return kImapParseBad;
            count = count * 10 + static_cast<size_t>(m_text[i] - '0');
        }
        if (count > kMaxImapArgLiteral || !m_source) return kImapParseBad;
        std::string data, rest;
        // A failed source or a short read both answer kImapParseLost, ending the session.
        if (!m_source(count, data, rest) || data.size() != count) return kImapParseLost;
        const bool nul = data.find('\0') != std::string::npos;
        out = std::move(data);
        // From here on the reader parses the continued line, not the original text.
        m_text = std::move(rest);
        m_pos = 0;
        return nul ? kImapParseNul : kImapParseOk;
    }

    size_t i = m_pos;
    bool nul = false;
    while (i < m_text.size()) {
        unsigned char c = static_cast<unsigned char>(m_text[i]);
        // Inside a list the parentheses end the atom; outside one they are rejected below.
        if (c == ' ' || (inList && (c == '(' || c == ')'))) break;
        if (c == '\0') nul = true;
        else if (c < 0x20 || c == 0x7F || c == '(' || c == ')' || c == '"') return kImapParseBad;
        ++i;
    }
    // Nothing read, for example ")" at the start of a list atom, is bad.
    if (i == m_pos) return kImapParseBad;
    out = m_text.substr(m_pos, i - m_pos);
    m_pos = i;
    return nul ? kImapParseNul : kImapParseOk;
}
