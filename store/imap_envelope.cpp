#include "store/imap_envelope.h"

#include "mime/mime_address.h"
#include "platform/imap_string.h"
#include "platform/text.h"

namespace {

using Out = std::function<void(std::string_view)>;

bool IsNil(const std::string& value) { return value.empty(); }

std::string QuotedOrNil(const std::string& value) { return IsNil(value) ? "NIL" : ImapQuoted(value); }

bool IsBlankText(std::string_view value) { return value.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// One entry of an address list: (name route mailbox host). A group's start has a NIL host, its
// end NIL everywhere; an address without "@" gets an empty host, so it reads as no group.
std::string AddressEntry(const MimeAddress& a) {
    if (a.kind == MimeAddress::GroupEnd) return "(NIL NIL NIL NIL)";
    if (a.kind == MimeAddress::GroupStart) return "(NIL NIL " + ImapQuoted(a.mailbox) + " NIL)";
    return "(" + QuotedOrNil(a.name) + " " + QuotedOrNil(a.route) + " " + QuotedOrNil(a.mailbox) + " " +
           ImapQuoted(a.host) + ")";
}

// The list's entries one by one as they are read; NIL when it has none.
void AddressList(std::string_view value, const Out& out) {
    bool any = false;
    ForEachAddress(value, [&](const MimeAddress& address) {
        if (!any) out("(");
        any = true;
        out(AddressEntry(address));
        return true;
    });
    out(any ? ")" : "NIL");
}

}  // namespace

void ImapEnvelope(const ImapHeaderLines& headerLines, const Out& out) {
    enum { Date, Subject, From, Sender, ReplyTo, To, Cc, Bcc, InReplyTo, MessageId, Count };
    static const char* const kNames[Count] = {"date", "subject", "from", "sender",      "reply-to",
                                              "to",   "cc",      "bcc",  "in-reply-to", "message-id"};
    std::string values[Count];
    bool seen[Count] = {};
    int current = -1;  // the field whose continuation lines are joined to it
    for (std::string_view line : headerLines) {
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (current >= 0) values[current] += line;  // unfolding keeps the white space
            continue;
        }
        current = -1;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = LowerAscii(TrimSpace(line.substr(0, colon)));
        for (int i = 0; i < Count; ++i) {
            // The first field of each name counts.
            if (name != kNames[i] || seen[i]) continue;
            seen[i] = true;
            current = i;
            values[i] = line.substr(colon + 1);
            break;
        }
    }
    // Address lists are read where they stand (white space around them gives no address);
    // Sender and Reply-To without a value of their own are read from From's.
    auto listOf = [&](int i) -> const std::string& {
        return (i == Sender || i == ReplyTo) && IsBlankText(values[i]) ? values[From] : values[i];
    };
    out("(" + QuotedOrNil(TrimSpace(values[Date])) + " " + QuotedOrNil(TrimSpace(values[Subject])));
    for (int i : {From, Sender, ReplyTo, To, Cc, Bcc}) {
        out(" ");
        AddressList(listOf(i), out);
    }
    out(" " + QuotedOrNil(TrimSpace(values[InReplyTo])) + " " + QuotedOrNil(TrimSpace(values[MessageId])) + ")");
}

std::string ImapEnvelope(const ImapHeaderLines& headerLines) {
    std::string text;
    ImapEnvelope(headerLines, [&text](std::string_view piece) { text += piece; });
    return text;
}
