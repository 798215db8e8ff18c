// The relay to the SMTP server of the sender's external account: which account relays a sender's
// mail, and the address lines of the relayed copy.

#include <algorithm>

#include "data/data_local_account.h"
#include "services/service_smtp.h"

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

int CServiceSMTP::FindRelayAccount(const std::string& sender, ExternalAccountInfo& account, std::string& reason) {
    LocalAccountInfo local;
    if (!theDataLocalAccount.GetAccount(sender, local) || local.ExternalEmailAddress.empty()) {
        reason = "no external account is bound to the sender";
        return 0;
    }
    if (!theDataExternalAccount.GetAccount(local.ExternalEmailAddress, account)) {
        reason = "the external account (" + local.ExternalEmailAddress + ") does not exist";
        return 0;
    }
    if (!account.Enabled) {
        reason = "the external account (" + local.ExternalEmailAddress + ") is disabled";
        return 0;
    }
    if (account.SmtpServerAddress.empty()) {
        reason = "the external account (" + local.ExternalEmailAddress + ") has no SMTP server";
        return 0;
    }
    return 1;
}
