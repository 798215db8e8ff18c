/*
 * Turns the item text of a FETCH into a set of flags, and builds the answer parts that depend only
 * on a message's header lines, its file time or its title. ParseFetchItems sets each flag by its
 * own substring search, with PartNumber, HasPlainRfc822 and FindFieldLists handling the items that
 * plain matching would confuse. The date, header, summary, field-selection, flag and envelope
 * builders are independent of one another. ImapEnvelope reaches the address helpers through
 * AddressEntry, so each address value is parsed three times.
 */
#include "services/imap_fetch_items.h"

#include <cstdio>
#include <cstdlib>

#include "platform/text.h"
#include "store/data_mail.h"
#include "store/imap_views.h"

// The fixed requests are matched as exact text, in their .PEEK form only; the Name constants are
// how the answers label them.
const char kFixedReferencesRequest[] =
    "BODY.PEEK[HEADER.FIELDS (References X-Ref X-Priority X-MSMail-Priority X-MSOESRec "
    "Newsgroups)]";
const char kFixedReferencesName[] =
    "BODY[HEADER.FIELDS (References X-Ref X-Priority X-MSMail-Priority X-MSOESRec Newsgroups)]";
const char kFixedSummaryRequest[] =
    "BODY.PEEK[HEADER.FIELDS (Date To Cc From Subject X-Priority Importance Priority "
    "Content-Type)]";
const char kFixedSummaryName[] =
    "BODY[HEADER.FIELDS (Date To Cc From Subject X-Priority Importance Priority Content-Type)]";

namespace {

bool Contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A line starting with a blank or tab continues the field above it.
bool IsContinuation(const std::string& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The number of the first BODY[n] or BODY.PEEK[n] of the text; -1 when there is none.
int PartNumber(std::string_view text) {
    // The search resumes one byte after each hit, so every BODY is tried: "BODY[] BODY.PEEK[2.1]"
    // skips the first and returns 2, stopping at the '.'.
    for (size_t at = text.find("BODY"); at != std::string_view::npos; at = text.find("BODY", at + 1)) {
        size_t p = at + 4;
        if (text.substr(p, 6) == ".PEEK[")
            p += 6;
        else if (text.substr(p, 1) == "[")
            p += 1;
        else
            continue;
        if (p >= text.size() || !IsDigit(text[p])) continue;
        long n = 0;
        while (p < text.size() && IsDigit(text[p]) && n < 100000000) n = n * 10 + (text[p++] - '0');
        return static_cast<int>(n);
    }
    return -1;
}

// RFC822 standing alone, not as the start of RFC822.SIZE, RFC822.HEADER or RFC822.PEEK.
bool HasPlainRfc822(std::string_view text) {
    for (size_t at = text.find("RFC822"); at != std::string_view::npos;
         at = text.find("RFC822", at + 1)) {
        size_t end = at + 6;
        // RFC822 counts only between a blank or '(' and a blank, ')' or the end: "(RFC822)" does,
        // while "RFC822.SIZE" does not, since its next character is '.'.
        bool before = at == 0 || text[at - 1] == ' ' || text[at - 1] == '(';
        bool after = end == text.size() || text[end] == ' ' || text[end] == ')';
        if (before && after) return true;
    }
    return false;
}

// Every BODY[HEADER.FIELDS (...)] and BODY.PEEK[HEADER.FIELDS (...)] but the two fixed ones.
void FindFieldLists(std::string_view text, std::vector<ImapFieldsItem>& out) {
    static const std::string_view kOpen = "HEADER.FIELDS (";
    for (size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
        size_t start;
        // Only the BODY[ and BODY.PEEK[ forms count; any other prefix is skipped.
        if (at >= 5 && text.substr(at - 5, 5) == "BODY[")
            start = at - 5;
        else if (at >= 10 && text.substr(at - 10, 10) == "BODY.PEEK[")
            start = at - 10;
        else
            continue;
        // The list ends at the first ")]" after it; without one the item is ignored.
        size_t close = text.find(")]", at);
        if (close == std::string_view::npos) continue;
        std::string_view whole = text.substr(start, close + 2 - start);
        // Only the exact .PEEK texts are left out, so the same list written with BODY[ is kept as
        // a client list.
        if (whole == kFixedReferencesRequest || whole == kFixedSummaryRequest) continue;
        ImapFieldsItem item;
        item.list = std::string(text.substr(at + kOpen.size(), close - at - kOpen.size()));
        size_t p = 0;
        // Names are split at single blanks, surrounding quotes are removed, and the empty names
        // from doubled blanks are dropped: "Subject  \"From\"" gives Subject and From.
        while (p < item.list.size()) {
            size_t blank = item.list.find(' ', p);
            if (blank == std::string::npos) blank = item.list.size();
            std::string name = item.list.substr(p, blank - p);
            if (!name.empty() && name.front() == '"' && name.back() == '"' && name.size() >= 2)
                name = name.substr(1, name.size() - 2);
            if (!name.empty()) item.names.push_back(name);
            p = blank + 1;
        }
        out.push_back(std::move(item));
    }
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string HeaderValue(const std::map<std::string, std::string>& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

}  // namespace

// Flags are set independently, so several forms can be asked at once; matching is by substring, so
// a word inside another item or a field list also sets its flag.
ImapFetchItems ParseFetchItems(std::string_view text) {
    ImapFetchItems items;
    items.fixedReferences = Contains(text, kFixedReferencesRequest);
    items.fixedSummary = Contains(text, kFixedSummaryRequest);
    FindFieldLists(text, items.fieldLists);
    items.whole = Contains(text, "BODY.PEEK[]") || Contains(text, "BODY[]");
    // RFC822.SIZE or RFC822.HEADER alone leaves rfc822 false.
    items.rfc822 = Contains(text, "RFC822.PEEK") || HasPlainRfc822(text);
    items.rfc822Header = Contains(text, "RFC822.HEADER");
    items.bodyHeader = Contains(text, "BODY[HEADER]") || Contains(text, "BODY.PEEK[HEADER]");
    items.bodyText = Contains(text, "BODY[TEXT]") || Contains(text, "BODY.PEEK[TEXT]");
    items.bodyStructure = Contains(text, "BODYSTRUCTURE");
    items.part = PartNumber(text);
    items.envelope = Contains(text, "ENVELOPE");
    items.size = Contains(text, "RFC822.SIZE");
    items.uid = Contains(text, "UID");
    items.flags = Contains(text, "FLAGS");
    items.internalDate = Contains(text, "INTERNALDATE");
    // "BODY[" never occurs inside BODY.PEEK[ or BODYSTRUCTURE, so only non-peek body items and
    // plain RFC822 mark seen.
    items.marksSeen = Contains(text, "BODY[") || HasPlainRfc822(text);
    return items;
}

std::string ImapDateText(time_t fileTime, time_t now) {
    struct tm local {};
    localtime_r(&now, &local);
    long offset = local.tm_gmtoff;  // seconds east of UTC, daylight saving included
    // Adding the offset and breaking the sum down as UTC yields the local wall clock; with offset
    // 19800, minutes is 330 and the zone prints +0530, and with -3600 it prints -0100.
    time_t shown = fileTime + offset;
    struct tm t {};
    gmtime_r(&shown, &t);
    long minutes = (offset < 0 ? -offset : offset) / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[t.tm_wday],
                  t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return buf;
}

std::string HeaderText(const std::vector<std::string>& headerLines, bool withEmptyLine) {
    std::string out;
    for (const std::string& line : headerLines) out += line + "\r\n";
    if (withEmptyLine) out += "\r\n";
    return out;
}

std::string FixedSummaryLines(const std::map<std::string, std::string>& map,
                              const std::string& dateText) {
    // Only the Date line has a field name; each of the eight values follows on its own line, which
    // is empty when the map lacks the lowercase key.
    std::string out = "Date: " + dateText + "\r\n";
    for (const char* key :
         {"to", "cc", "from", "subject", "x-priority", "importance", "priority", "content-type"})
        out += HeaderValue(map, key) + "\r\n";
    return out;
}

std::string SelectHeaderFields(const std::vector<std::string>& headerLines,
                               const std::vector<std::string>& names) {
    std::string out;
    bool taking = false;
    for (const std::string& line : headerLines) {
        if (IsContinuation(line)) {
            if (taking) out += line + "\r\n";
            continue;
        }
        // Every new field line resets taking, so continuation lines follow only a selected field;
        // a line without a colon is neither taken nor continued.
        taking = false;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = TrimSpace(std::string_view(line).substr(0, colon));
        for (const std::string& wanted : names) {
            // Equal length plus a case-insensitive prefix test amounts to case-insensitive
            // equality: "subject" matches Subject, but "Subj" does not.
            if (name.size() == wanted.size() && StartsWithNoCase(name, wanted)) {
                taking = true;
                break;
            }
        }
        if (taking) out += line + "\r\n";
    }
    // The empty line is always added, so no match gives just CRLF.
    return out + "\r\n";
}

std::string ImapFlagList(std::string_view title, bool draftFolder) {
    std::string out;
    // Markers are case-sensitive: "+D" is \Deleted and "+d" is \Draft; a title holding "+S" and
    // "+A" gives "\Answered \Seen", in this fixed order.
    if (Contains(title, "+A")) out += "\\Answered ";
    if (Contains(title, "+F")) out += "\\Flagged ";
    if (Contains(title, "+D")) out += "\\Deleted ";
    if (Contains(title, "+S")) out += "\\Seen ";
    if (draftFolder || Contains(title, "+d")) out += "\\Draft ";
    if (!out.empty()) out.pop_back();
    return out;
}

std::string EnvelopeAddressName(const std::string& text) {
    std::string name, user, domain;
    ParseAddress(text, name, user, domain);
    // Without a display name, the user and domain are joined, giving "@" when both are empty.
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

bool IsNil(const std::string& value) {
    // NIL in any case, exactly three letters; this is also the starting value of every envelope
    // field.
    return value.size() == 3 && StartsWithNoCase(value, "NIL");
}

std::string AddressEntry(const std::string& value) {
    if (IsNil(value)) return "NIL ";
    // Each address field is one address, written as a one-element list with NIL in the route
    // position.
    return "((" + ImapQuoted(EnvelopeAddressName(value)) + " NIL " +
           ImapQuoted(EnvelopeAddressMailbox(value)) + " " + ImapQuoted(EnvelopeAddressHost(value)) +
           ")) ";
}

}  // namespace

std::string ImapEnvelope(const std::vector<std::string>& headerLines, const std::string& dateText) {
    enum { Subject, From, Sender, ReplyTo, To, Cc, Bcc, MessageId, Count };
    static const char* const kNames[Count] = {"Subject:", "From:", "Sender:", "Reply-to:",
                                              "To:",      "Cc:",   "Bcc:",    "Message-Id:"};
    std::string values[Count];
    for (std::string& v : values) v = "NIL";
    // A later line for the same field replaces an earlier one; the prefix test ignores case, and
    // continuation lines are not joined.
    for (const std::string& line : headerLines) {
        for (int i = 0; i < Count; ++i) {
            std::string_view name = kNames[i];
            if (!StartsWithNoCase(line, name)) continue;
            size_t p = name.size();
            while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
            values[i] = line.substr(p);
            break;
        }
    }
    // A missing Sender or Reply-To takes the From value.
    if (IsNil(values[Sender])) values[Sender] = values[From];
    if (IsNil(values[ReplyTo])) values[ReplyTo] = values[From];
    std::string out = "ENVELOPE (" + ImapQuoted(dateText) + " " + ImapQuoted(values[Subject]) + " ";
    for (int i : {From, Sender, ReplyTo, To, Cc, Bcc}) out += AddressEntry(values[i]);
    // The in-reply-to position is always NIL.
    out += "NIL ";
    out += IsNil(values[MessageId]) ? std::string("NIL) ") : ImapQuoted(values[MessageId]) + ") ";
    return out;
}
