#include "store/imap_envelope.h"

#include "platform/imap_string.h"
#include "platform/text.h"
#include "store/data_mail.h"
#include "store/imap_views.h"

std::string EnvelopeAddressName(const std::string& text) {
    std::string name, user, domain;
    ParseAddress(text, name, user, domain);
    return name.empty() ? user + "@" + domain : name;
}

std::string EnvelopeAddressMailbox(const std::string& text) {
    std::string name, user, domain;
    ParseAddress(text, name, user, domain);
    return user.empty() ? "NIL" : user;
}

std::string EnvelopeAddressHost(const std::string& text) {
    std::string name, user, domain;
    ParseAddress(text, name, user, domain);
    return domain.empty() ? "NIL" : domain;
}

namespace {

bool IsNil(const std::string& value) { return value.empty(); }

std::string QuotedOrNil(const std::string& value) { return IsNil(value) ? "NIL" : ImapQuoted(value); }

// The addresses of a list, split at the commas that stand outside quotes, angle brackets and
// comments.
std::vector<std::string> SplitAddresses(const std::string& value) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    int angle = 0, comment = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value[++i];
            continue;
        }
        if (c == '"' && comment == 0) quoted = !quoted;
        if (!quoted) {
            if (c == '<') ++angle;
            if (c == '>' && angle > 0) --angle;
            if (c == '(') ++comment;
            if (c == ')' && comment > 0) --comment;
            if (c == ',' && angle == 0 && comment == 0) {
                if (!TrimSpace(current).empty()) out.push_back(TrimSpace(current));
                current.clear();
                continue;
            }
        }
        current += c;
    }
    if (!TrimSpace(current).empty()) out.push_back(TrimSpace(current));
    return out;
}

std::string AddressList(const std::string& value) {
    if (IsNil(value)) return "NIL";
    std::string out;
    for (const std::string& address : SplitAddresses(value))
        out += "(" + ImapQuoted(EnvelopeAddressName(address)) + " NIL " +
               ImapQuoted(EnvelopeAddressMailbox(address)) + " " +
               ImapQuoted(EnvelopeAddressHost(address)) + ")";
    return out.empty() ? "NIL" : "(" + out + ")";
}

}  // namespace

std::string ImapEnvelope(const std::vector<std::string>& headerLines, const std::string& fallbackDate) {
    enum { Date, Subject, From, Sender, ReplyTo, To, Cc, Bcc, InReplyTo, MessageId, Count };
    static const char* const kNames[Count] = {"date", "subject", "from", "sender", "reply-to",
                                              "to", "cc", "bcc", "in-reply-to", "message-id"};
    std::string values[Count];
    bool seen[Count] = {};
    int current = -1;  // the field whose continuation lines are joined to it
    for (const std::string& line : headerLines) {
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (current >= 0) values[current] += line;  // unfolding keeps the white space
            continue;
        }
        current = -1;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = LowerAscii(TrimSpace(std::string_view(line).substr(0, colon)));
        for (int i = 0; i < Count; ++i) {
            // The first field of each name counts.
            if (name != kNames[i] || seen[i]) continue;
            seen[i] = true;
            current = i;
            values[i] = line.substr(colon + 1);
            break;
        }
    }
    for (std::string& v : values) v = TrimSpace(v);
    if (IsNil(values[Sender])) values[Sender] = values[From];
    if (IsNil(values[ReplyTo])) values[ReplyTo] = values[From];
    if (values[Date].empty()) values[Date] = fallbackDate;
    std::string out = "(" + QuotedOrNil(values[Date]) + " " + QuotedOrNil(values[Subject]);
    for (int i : {From, Sender, ReplyTo, To, Cc, Bcc}) out += " " + AddressList(values[i]);
    out += " " + QuotedOrNil(values[InReplyTo]) + " " + QuotedOrNil(values[MessageId]) + ")";
    return out;
}
