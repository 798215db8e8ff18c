/*
 * Reads a FETCH item list into ImapFetchItems and supplies the date and flag texts that the
 * answers use. ParseFetchItems splits the text with NextItem, and ParseItem adds each word as a
 * simple item, as the items of a macro, or as a BODY section. ParseSection reads a section's text
 * into part numbers and a kind, and a section may carry a byte range. ParseItem also sets
 * marksSeen for the items that mark a message seen. SourceOf then tells which part of the message
 * file each item needs, so a caller reads no more than the items ask.
 */
#include "services/imap/imap_fetch_items.h"

#include <cstdio>
#include <iterator>

#include "mime/mime_body.h"
#include "platform/date_names.h"
#include "platform/text.h"
#include "store/data_mail.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of up to 18 digits standing alone; -1 otherwise.
int64_t Number(std::string_view text) {
    // Eighteen digits at most keep n below 10^18, inside int64_t; an empty text, a sign or any
    // other character gives -1, so callers treat any negative value as not a number.
    if (text.empty() || text.size() > 18) return -1;
    int64_t n = 0;
    for (char c : text) {
        if (!IsDigit(c)) return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The names of a "(From "Subject" X-A)" list; false when it is not a list of names.
bool FieldNames(std::string_view text, std::vector<std::string>& names) {
    const std::string list = TrimSpace(text);
    if (list.size() < 2 || list.front() != '(' || list.back() != ')') return false;
    std::string inner = TrimSpace(std::string_view(list).substr(1, list.size() - 2));
    // Names are split at single blanks; a double blank yields an empty name, which is dropped, and
    // surrounding quotes are taken off, so (From "Subject") gives From and Subject.
    size_t p = 0;
    while (p < inner.size()) {
        size_t blank = inner.find(' ', p);
        if (blank == std::string::npos) blank = inner.size();
        std::string name = inner.substr(p, blank - p);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        if (!name.empty()) names.push_back(name);
        p = blank + 1;
    }
    return !names.empty();
}

// The text between the brackets of BODY[...]: part numbers, then what of the part.
bool ParseSection(std::string_view text, ImapSection& section) {
    size_t p = 0;
    while (p < text.size() && IsDigit(text[p])) {
        size_t end = p;
        while (end < text.size() && IsDigit(text[end])) ++end;
        int64_t n = Number(text.substr(p, end - p));
        // Each part number must be 1 to 1000000000, and at most kMimeMaxNesting of them are taken;
        // a 0 or a deeper path rejects the section.
        if (n < 1 || n > 1000000000 || section.part.size() >= static_cast<size_t>(kMimeMaxNesting)) return false;
        section.part.push_back(static_cast<int>(n));
        p = end;
        // A text of part numbers alone, such as 1.2, ends here with its parts and the kind left as
        // it was.
        if (p == text.size()) return true;
        if (text[p] != '.') return false;
        ++p;
    }
    // An empty BODY[] is accepted with no parts and the kind untouched.
    if (p == 0 && text.empty()) return true;
    // Only the keyword is compared in upper case; the field names are read from the original text,
    // so their case is kept, and the offsets 14 and 18 are the lengths of "HEADER.FIELDS " and
    // "HEADER.FIELDS.NOT ".
    std::string rest = UpperAscii(std::string(text.substr(p)));
    if (rest == "HEADER") section.kind = ImapSection::Header;
    else if (rest == "TEXT") section.kind = ImapSection::Text;
    else if (rest == "MIME" && !section.part.empty()) section.kind = ImapSection::Mime;
    else if (rest.rfind("HEADER.FIELDS.NOT ", 0) == 0) {
        section.kind = ImapSection::HeaderFieldsNot;
        return FieldNames(text.substr(p + 18), section.fields);
    } else if (rest.rfind("HEADER.FIELDS ", 0) == 0) {
        section.kind = ImapSection::HeaderFields;
        return FieldNames(text.substr(p + 14), section.fields);
    } else {
        return false;
    }
    return true;
}

// The next item of the text from p on: a name, a bracketed section and a <start.count> range.
std::string_view NextItem(std::string_view text, size_t& p) {
    while (p < text.size() && text[p] == ' ') ++p;
    size_t start = p;
    int depth = 0;
    bool inBrackets = false, quoted = false;
    // A blank ends the item only outside brackets and their parentheses, so BODY[HEADER.FIELDS
    // (From To)] stays one item; inside brackets a quoted name may hold anything, and a backslash
    // skips the character after it.
    for (; p < text.size(); ++p) {
        char c = text[p];
        if (quoted) {
            if (c == '\\') ++p;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"' && inBrackets) quoted = true;
        else if (c == '[') inBrackets = true;
        else if (c == ']') inBrackets = false;
        else if (c == '(' && inBrackets) ++depth;
        else if (c == ')' && inBrackets) --depth;
        else if (c == ' ' && !inBrackets && depth == 0) break;
    }
    // The backslash skip can move p one past the end, hence the min.
    return text.substr(start, std::min(p, text.size()) - start);
}

bool ParseItem(std::string_view word, ImapFetchItems& items) {
    ImapFetchItem item;
    size_t open = word.find('[');
    std::string name = UpperAscii(std::string(word.substr(0, open)));
    if (open == std::string_view::npos) {
        static const struct {
            const char* name;
            ImapFetchItem::Kind kind;
        } kSimple[] = {{"UID", ImapFetchItem::Uid},
                       {"FLAGS", ImapFetchItem::Flags},
                       {"INTERNALDATE", ImapFetchItem::InternalDate},
                       {"RFC822.SIZE", ImapFetchItem::Size},
                       {"ENVELOPE", ImapFetchItem::Envelope},
                       {"BODY", ImapFetchItem::Body},
                       {"BODYSTRUCTURE", ImapFetchItem::BodyStructure},
                       {"RFC822", ImapFetchItem::Rfc822},
                       {"RFC822.PEEK", ImapFetchItem::Rfc822},
                       {"RFC822.HEADER", ImapFetchItem::Rfc822Header},
                       {"RFC822.TEXT", ImapFetchItem::Rfc822Text}};
        // RFC822.PEEK answers as RFC822 but, unlike RFC822 and RFC822.TEXT, does not mark the
        // message seen.
        for (const auto& simple : kSimple) {
            if (name != simple.name) continue;
            item.kind = simple.kind;
            items.list.push_back(item);
            if (name == "RFC822" || name == "RFC822.TEXT") items.marksSeen = true;
            return true;
        }
        static const struct {
            const char* name;
            const char* items;
        } kMacros[] = {{"ALL", "FLAGS INTERNALDATE RFC822.SIZE ENVELOPE"},
                       {"FAST", "FLAGS INTERNALDATE RFC822.SIZE"},
                       {"FULL", "FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODY"}};
        for (const auto& macro : kMacros) {
            if (name != macro.name) continue;
            // A macro is expanded by parsing its item text again, and it never sets marksSeen.
            ImapFetchItems expanded = ParseFetchItems(macro.items);
            items.list.insert(items.list.end(), expanded.list.begin(), expanded.list.end());
            return true;
        }
        return false;
    }
    if (name != "BODY" && name != "BODY.PEEK") return false;
    // The last ] closes the section; whatever follows it must be a <start.count> range.
    size_t close = word.rfind(']');
    if (close == std::string_view::npos || close < open) return false;
    item.kind = ImapFetchItem::Section;
    item.sectionText = std::string(word.substr(open + 1, close - open - 1));
    if (!ParseSection(item.sectionText, item.section)) return false;
    std::string_view range = word.substr(close + 1);
    if (!range.empty()) {
        size_t dot = range.find('.');
        if (range.front() != '<' || range.back() != '>' || dot == std::string_view::npos) return false;
        // For <0.100>, start is 0 and count is 100; a missing dot, a missing number or a count of
        // 0 rejects the item.
        item.start = Number(range.substr(1, dot - 1));
        item.count = Number(range.substr(dot + 1, range.size() - dot - 2));
        if (item.start < 0 || item.count < 1) return false;
        item.partial = true;
    }
    // BODY[...] marks the message seen; BODY.PEEK[...] does not.
    if (name == "BODY") items.marksSeen = true;
    items.list.push_back(std::move(item));
    return true;
}

}  // namespace

std::string ImapFetchItem::AnswerName() const {
    switch (kind) {
    case Uid: return "UID";
    case Flags: return "FLAGS";
    case InternalDate: return "INTERNALDATE";
    case Size: return "RFC822.SIZE";
    case Envelope: return "ENVELOPE";
    case Body: return "BODY";
    case BodyStructure: return "BODYSTRUCTURE";
    case Rfc822: return "RFC822";
    case Rfc822Header: return "RFC822.HEADER";
    case Rfc822Text: return "RFC822.TEXT";
    case Section: break;
    }
    // A section answers under its own text, and a partial fetch names only its start, as <0> for
    // <0.100>.
    std::string out = "BODY[" + sectionText + "]";
    if (partial) out += "<" + std::to_string(start) + ">";
    return out;
}

namespace {

enum class Source { None, Header, File, Text };

// Which part of the message file an item needs read: the header alone, the file as it is, or the
// parsed text for structure and numbered parts; UID, FLAGS, INTERNALDATE and RFC822.SIZE need
// none. A section without part numbers needs only the header unless it is the whole message or its
// TEXT.
Source SourceOf(const ImapFetchItem& item) {
    switch (item.kind) {
    case ImapFetchItem::Envelope:
    case ImapFetchItem::Rfc822Header: return Source::Header;
    case ImapFetchItem::Rfc822:
    case ImapFetchItem::Rfc822Text: return Source::File;
    case ImapFetchItem::Body:
    case ImapFetchItem::BodyStructure: return Source::Text;
    case ImapFetchItem::Section:
        if (!item.section.part.empty()) return Source::Text;
        if (item.section.kind == ImapSection::Whole || item.section.kind == ImapSection::Text) return Source::File;
        return Source::Header;
    default: return Source::None;
    }
}

bool AnyFrom(const std::vector<ImapFetchItem>& list, Source source) {
    for (const ImapFetchItem& item : list)
        if (SourceOf(item) == source) return true;
    return false;
}

}  // namespace

bool ImapFetchItems::NeedsHeader() const { return AnyFrom(list, Source::Header); }
bool ImapFetchItems::NeedsFile() const { return AnyFrom(list, Source::File); }
bool ImapFetchItems::NeedsText() const { return AnyFrom(list, Source::Text); }

ImapFetchItems ParseFetchItems(std::string_view text) {
    ImapFetchItems items;
    size_t p = 0;
    for (;;) {
        std::string_view word = NextItem(text, p);
        if (word.empty()) break;
        // One unknown or malformed item makes the whole request invalid and returns an empty
        // result.
        if (!ParseItem(word, items)) return ImapFetchItems();
    }
    // An empty text gives valid false.
    items.valid = !items.list.empty();
    return items;
}

std::string ImapInternalDate(time_t fileTime, time_t now) {
    long offset = 0;
    struct tm t = ShownLocalTime(fileTime, now, offset);
    char buf[64];
    // Gives dd-Mon-yyyy hh:mm:ss and a blank, followed by the zone text of the offset.
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02d:%02d:%02d ", t.tm_mday, MonthAbbreviation(t.tm_mon),
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf + ZoneOffsetText(offset);
}

bool ParseImapDateTime(std::string_view text, time_t& moment) {
    // day-Mon-yyyy hh:mm:ss +hhmm
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    size_t dash = text.find('-');
    if (dash == std::string_view::npos || dash < 1 || dash > 2) return false;
    const int64_t day = Number(text.substr(0, dash));
    text.remove_prefix(dash + 1);
    // After the day, one or two digits, exactly 23 characters must follow, Mon-yyyy hh:mm:ss
    // +hhmm, with each separator at its fixed place.
    if (text.size() != 23 || text[3] != '-' || text[8] != ' ' || text[11] != ':' || text[14] != ':' ||
        text[17] != ' ' || (text[18] != '+' && text[18] != '-'))
        return false;
    const int month = MonthOfAbbreviation(text.substr(0, 3));
    const int64_t year = Number(text.substr(4, 4)), hour = Number(text.substr(9, 2)),
                  minute = Number(text.substr(12, 2)), second = Number(text.substr(15, 2)),
                  zone = Number(text.substr(19, 4));
    if (month == 0 || day < 1 || day > 31 || year < 1970 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60 || zone < 0 || zone % 100 > 59)
        return false;
    struct tm t {};
    t.tm_year = static_cast<int>(year) - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = static_cast<int>(day);
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(minute);
    t.tm_sec = static_cast<int>(second);
    // timegm reads the fields as UTC and rolls an impossible day into the next month, so
    // converting back shows a different day.
    const time_t utc = timegm(&t);
    struct tm check {};
    gmtime_r(&utc, &check);
    if (check.tm_mday != static_cast<int>(day)) return false;  // 31-Feb and the like
    const long offset = static_cast<long>((zone / 100) * 3600 + (zone % 100) * 60);
    // The moment is the local time less its zone: 10:00:00 +0200 is 08:00:00 UTC, and 10:00:00
    // -0200 is 12:00:00 UTC.
    moment = utc - (text[18] == '-' ? -offset : offset);
    return true;
}

std::string HeaderText(const ImapHeaderLines& headerLines, bool withEmptyLine) {
    std::string out;
    // Each line gets CRLF, and withEmptyLine adds the blank line that ends a header.
    for (std::string_view line : headerLines) out.append(line).append("\r\n");
    if (withEmptyLine) out += "\r\n";
    return out;
}

std::string ImapFlagList(std::string_view title, bool draftFolder, bool recent) {
    return ImapFlagListOfBits(FlagBitsOf(title), draftFolder, recent);
}

std::string ImapFlagListOfBits(uint8_t bits, bool draftFolder, bool recent) {
    std::string out;
    for (size_t i = 0; i < std::size(kMessageFlags); ++i) {
        // Bit i stands for kMessageFlags[i], and in a draft folder \Draft is listed whatever its
        // bit; the blank after the last name is taken off, so no bits, no draft folder and no
        // \Recent give an empty list.
        if ((bits & (1u << i)) || (draftFolder && kMessageFlags[i] == &kFlagDraft))
            out += std::string(kMessageFlags[i]->name) + " ";
    }
    if (recent) out += "\\Recent ";
    if (!out.empty()) out.pop_back();
    return out;
}
