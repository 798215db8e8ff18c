#include "store/imap_envelope.h"

#include "mime/mime_address.h"
#include "platform/imap_string.h"
#include "platform/text.h"
#include "store/data_mail.h"
#include "store/imap_views.h"

namespace {

bool IsNil(const std::string& value) { return value.empty(); }

std::string QuotedOrNil(const std::string& value) { return IsNil(value) ? "NIL" : ImapQuoted(value); }

// One entry of an address list: (name route mailbox host). A group's start has a NIL host, its
// end NIL everywhere; an address without "@" gets an empty host, so it reads as no group.
std::string AddressEntry(const MimeAddress& a) {
    if (a.kind == MimeAddress::GroupEnd) return "(NIL NIL NIL NIL)";
    if (a.kind == MimeAddress::GroupStart) return "(NIL NIL " + ImapQuoted(a.mailbox) + " NIL)";
    return "(" + QuotedOrNil(a.name) + " " + QuotedOrNil(a.route) + " " + QuotedOrNil(a.mailbox) + " " +
           ImapQuoted(a.host) + ")";
}

std::string AddressList(const std::string& value) {
    std::string out;
    for (const MimeAddress& address : ParseAddressList(value)) out += AddressEntry(address);
    return out.empty() ? "NIL" : "(" + out + ")";
}

}  // namespace

std::string ImapEnvelope(const std::vector<std::string>& headerLines) {
    enum { Date, Subject, From, Sender, ReplyTo, To, Cc, Bcc, InReplyTo, MessageId, Count };
    static const char* const kNames[Count] = {"date", "subject", "from", "sender",      "reply-to",
                                              "to",   "cc",      "bcc",  "in-reply-to", "message-id"};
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
    std::string out = "(" + QuotedOrNil(values[Date]) + " " + QuotedOrNil(values[Subject]);
    for (int i : {From, Sender, ReplyTo, To, Cc, Bcc}) out += " " + AddressList(values[i]);
    out += " " + QuotedOrNil(values[InReplyTo]) + " " + QuotedOrNil(values[MessageId]) + ")";
    return out;
}
