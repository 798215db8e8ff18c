/*
 * Parses SEARCH arguments into a tree of ImapSearchKey and evaluates that tree against one message
 * at a time. ParseImapSearch takes the optional CHARSET, then ParseKeys and ParseKey recurse
 * through parentheses, NOT and OR. CImapSearchMessage loads header fields, size, whole text and
 * decoded text parts only when a key first needs them, and caches each for later keys. Dates on
 * both sides are compared as day numbers.
 */
#include "services/imap/imap_search.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "mime/mime_encoded_word.h"
#include "mime/mime_message.h"
#include "mime/mime_registry.h"
#include "platform/date_names.h"
#include "platform/mail_path.h"
#include "platform/text.h"
#include "store/current_message_file.h"
#include "store/imap_views.h"
#include "store/message_flags.h"

namespace {

// Substring without regard to ASCII letter case; the empty needle is found everywhere.
bool ContainsNoCase(const std::string& haystack, const std::string& needle) {
    if (needle.empty()) return true;
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
    return it != haystack.end();
}

// The number year*10000 + month*100 + day sorts like the calendar because month and day each stay
// below 100. Day 31 is accepted for any month; 0 means invalid.
int64_t DayNumber(int year, int month, int day) {
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
    return static_cast<int64_t>(year) * 10000 + month * 100 + day;
}

int64_t LocalDay(time_t t) {
    struct tm local {};
    // Days are taken in the server's local time zone.
    localtime_r(&t, &local);
    return DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

bool ReadNumber(CImapArgReader& args, int64_t& value) {
    std::string text;
    // Ten digits at most, so the value stays well within int64_t.
    if (args.ReadListAstring(text) != kImapParseOk || text.empty() || text.size() > 10) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// One search word and the key it parses to; marker holds either a flag marker or a lower-case
// header name.
struct KeyWord {
    const char* word;
    ImapSearchKey::Kind kind;
    const char* marker;  // flag keys; the header name of FROM, TO, CC, BCC, SUBJECT
};

const KeyWord kSimpleKeys[] = {
    {"ALL", ImapSearchKey::All, ""},
    {"ANSWERED", ImapSearchKey::Flag, MarkerAnswered},
    {"DELETED", ImapSearchKey::Flag, MarkerDeleted},
    {"DRAFT", ImapSearchKey::Flag, MarkerDraft},
    {"FLAGGED", ImapSearchKey::Flag, MarkerFlagged},
    {"SEEN", ImapSearchKey::Flag, MarkerSeen},
    {"UNANSWERED", ImapSearchKey::NotFlag, MarkerAnswered},
    {"UNDELETED", ImapSearchKey::NotFlag, MarkerDeleted},
    {"UNDRAFT", ImapSearchKey::NotFlag, MarkerDraft},
    {"UNFLAGGED", ImapSearchKey::NotFlag, MarkerFlagged},
    {"UNSEEN", ImapSearchKey::NotFlag, MarkerSeen},
    {"RECENT", ImapSearchKey::Recent, ""},
    {"NEW", ImapSearchKey::New, ""},
    {"OLD", ImapSearchKey::Old, ""},
};

const KeyWord kDateKeys[] = {
    {"BEFORE", ImapSearchKey::Before, ""}, {"ON", ImapSearchKey::On, ""},
    {"SINCE", ImapSearchKey::Since, ""},   {"SENTBEFORE", ImapSearchKey::SentBefore, ""},
    {"SENTON", ImapSearchKey::SentOn, ""}, {"SENTSINCE", ImapSearchKey::SentSince, ""},
};

const KeyWord kStringKeys[] = {
    {"FROM", ImapSearchKey::Header, "from"},
    {"TO", ImapSearchKey::Header, "to"},
    {"CC", ImapSearchKey::Header, "cc"},
    {"BCC", ImapSearchKey::Header, "bcc"},
    {"SUBJECT", ImapSearchKey::Header, "subject"},
    {"BODY", ImapSearchKey::Body, ""},
    {"TEXT", ImapSearchKey::Text, ""},
};

// Declared ahead because ParseKeys and ParseKey call each other.
int ParseKey(CImapArgReader& args, ImapSearchKey& key, int depth);

// Keys up to the closing parenthesis (inList) or the end of the text, into key.keys.
int ParseKeys(CImapArgReader& args, ImapSearchKey& key, bool inList, int depth) {
    key.kind = ImapSearchKey::And;
    for (;;) {
        int next = args.Peek();
        // The end of the text inside a list, or a search with no keys at all, is bad.
        if (next == -1) return inList || key.keys.empty() ? kImapSearchBad : kImapSearchOk;
        if (next == ')') {
            // A ")" at the top level, or an empty "()", is bad.
            if (!inList || key.keys.empty()) return kImapSearchBad;
            args.Skip();
            return kImapSearchOk;
        }
        key.keys.emplace_back();
        int r = ParseKey(args, key.keys.back(), depth);
        if (r != kImapSearchOk) return r;
    }
}

int ReadString(CImapArgReader& args, std::string& out) {
    int r = args.ReadListAstring(out);
    // kImapParseNul maps to bad, so an argument holding a NUL byte fails the search.
    return r == kImapParseLost ? kImapSearchLost : r == kImapParseOk ? kImapSearchOk : kImapSearchBad;
}

int ParseKey(CImapArgReader& args, ImapSearchKey& key, int depth) {
    // Caps nesting of parentheses, NOT and OR so deep input cannot recurse without bound.
    if (depth > 64) return kImapSearchBad;
    if (args.Peek() == '(') {
        args.Skip();
        return ParseKeys(args, key, true, depth + 1);
    }
    std::string atom;
    int r = ReadString(args, atom);
    if (r != kImapSearchOk) return r;
    const std::string word = UpperAscii(atom);

    for (const KeyWord& k : kSimpleKeys) {
        if (word != k.word) continue;
        key.kind = k.kind;
        key.marker = k.marker;
        return kImapSearchOk;
    }
    for (const KeyWord& k : kDateKeys) {
        if (word != k.word) continue;
        std::string date;
        if ((r = ReadString(args, date)) != kImapSearchOk) return r;
        key.kind = k.kind;
        key.number = ParseImapSearchDate(date);
        // ParseImapSearchDate answers 0 for an unreadable date, which makes the key bad.
        return key.number ? kImapSearchOk : kImapSearchBad;
    }
    for (const KeyWord& k : kStringKeys) {
        if (word != k.word) continue;
        key.kind = k.kind;
        key.field = k.marker;
        // key.field gets the lower-case header name from the table, and the needle is read into
        // key.text.
        return ReadString(args, key.text);
    }
    if (word == "HEADER") {
        key.kind = ImapSearchKey::Header;
        if ((r = ReadString(args, key.field)) != kImapSearchOk) return r;
        // Lower-cased to match the field names that LoadHeader stores.
        key.field = LowerAscii(key.field);
        return ReadString(args, key.text);
    }
    if (word == "KEYWORD" || word == "UNKEYWORD") {
        // Keywords are not kept: no message carries one.
        std::string flag;
        if ((r = ReadString(args, flag)) != kImapSearchOk) return r;
        // KEYWORD never matches and UNKEYWORD always does; the flag name is read and discarded.
        key.kind = word == "KEYWORD" ? ImapSearchKey::Never : ImapSearchKey::All;
        return kImapSearchOk;
    }
    if (word == "LARGER" || word == "SMALLER") {
        key.kind = word == "LARGER" ? ImapSearchKey::Larger : ImapSearchKey::Smaller;
        return ReadNumber(args, key.number) ? kImapSearchOk : kImapSearchBad;
    }
    if (word == "NOT") {
        key.kind = ImapSearchKey::Not;
        key.keys.emplace_back();
        return ParseKey(args, key.keys.back(), depth + 1);
    }
    if (word == "OR") {
        key.kind = ImapSearchKey::Or;
        key.keys.resize(2);
        if ((r = ParseKey(args, key.keys[0], depth + 1)) != kImapSearchOk) return r;
        return ParseKey(args, key.keys[1], depth + 1);
    }
    if (word == "UID") {
        key.kind = ImapSearchKey::Uid;
        std::string set;
        if ((r = ReadString(args, set)) != kImapSearchOk) return r;
        return ParseImapSet(set, key.set) ? kImapSearchOk : kImapSearchBad;
    }
    // Any other word is read as a sequence set, such as "2:4" or "*".
    key.kind = ImapSearchKey::Set;
    return ParseImapSet(atom, key.set) ? kImapSearchOk : kImapSearchBad;
}

}  // namespace

int64_t ParseImapSearchDate(const std::string& text) {
    size_t first = text.find('-');
    size_t second = first == std::string::npos ? first : text.find('-', first + 1);
    // Accepts d-Mon-yyyy or dd-Mon-yyyy: the first dash at index 1 or 2, exactly three month
    // letters, then four year characters.
    if (second == std::string::npos || first == 0 || first > 2 || second - first != 4 || text.size() - second - 1 != 4)
        return 0;
    std::string day = text.substr(0, first), year = text.substr(second + 1);
    for (const std::string* digits : {&day, &year})
        for (char c : *digits)
            if (c < '0' || c > '9') return 0;
    // Any month value outside 1..12 makes DayNumber answer 0.
    return DayNumber(std::stoi(year), MonthOfAbbreviation(text.substr(first + 1, 3)), std::stoi(day));
}

int64_t ParseHeaderDateDay(const std::string& value) {
    // [weekday ","] day month year ...
    std::string text = value;
    size_t comma = text.find(',');
    // A comma within the first 12 characters is taken as the end of a weekday name.
    if (comma != std::string::npos && comma < 12) text = text.substr(comma + 1);
    std::vector<std::string> words;
    size_t p = 0;
    // Only the first three words are read: day, month and year.
    while (words.size() < 3) {
        p = text.find_first_not_of(" \t\r\n", p);
        if (p == std::string::npos) break;
        size_t e = text.find_first_of(" \t\r\n", p);
        words.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        p = e;
    }
    if (words.size() < 3 || words[0].empty() || words[0].size() > 2 || words[2].empty() || words[2].size() > 4)
        return 0;
    for (const std::string* digits : {&words[0], &words[2]})
        for (char c : *digits)
            if (c < '0' || c > '9') return 0;
    int year = std::stoi(words[2]);
    // Two-digit years: 49 becomes 2049 and 50 becomes 1950.
    if (words[2].size() <= 2) year += year < 50 ? 2000 : 1900;  // two-digit years of old mail
    return DayNumber(year, MonthOfAbbreviation(words[1]), std::stoi(words[0]));
}

int ParseImapSearch(CImapArgReader& args, ImapSearchKey& program) {
    if (args.Peek() == -1) return kImapSearchBad;
    // CHARSET comes first when it is given at all.
    std::string probe = UpperAscii(args.Rest().substr(0, 8));
    if (probe == "CHARSET ") {
        // Consumes the word CHARSET itself; its result is not needed.
        args.ReadListAstring(probe);
        std::string charset;
        int r = ReadString(args, charset);
        if (r != kImapSearchOk) return r;
        charset = UpperAscii(charset);
        // Only these two charsets pass; any other answers kImapSearchBadCharset.
        if (charset != "US-ASCII" && charset != "UTF-8") return kImapSearchBadCharset;
    }
    return ParseKeys(args, program, false, 0);
}

CImapSearchMessage::CImapSearchMessage(std::string folder, std::string name, std::string title, int32_t uid,
                                       uint32_t sequence, time_t internalDate, bool recent, bool draft)
    : m_folder(std::move(folder)),
      m_name(std::move(name)),
      m_title(std::move(title)),
      m_uid(uid),
      m_sequence(sequence),
      m_internalDate(internalDate),
      m_recent(recent),
      m_draft(draft) {}

template <typename Read>
bool CImapSearchMessage::ReadFile(Read&& read) {
    // A read counts as done only when FollowMessageFile answers MessageFileStep::Done.
    return FollowMessageFile(m_folder, m_uid, m_name, [&](std::string& name) {
               return read(MailFilePath(m_folder, name));
           }) == MessageFileStep::Done;
}

bool CImapSearchMessage::HasFlag(const std::string& marker) const {
    // The draft flag given to the constructor counts as well as a Draft marker in the title.
    if (marker == MarkerDraft && m_draft) return true;
    return TitleHasMarker(m_title, marker);
}

void CImapSearchMessage::LoadHeader() {
    if (m_headerLoaded) return;
    // Marked loaded before reading, so a failed read is not retried and leaves no fields.
    m_headerLoaded = true;
    ImapHeaderLines lines;
    ReadFile([&lines](const std::string& path) { return ReadImapHeaderLines(path, lines); });
    std::vector<std::pair<std::string, std::string>> raw;
    for (std::string_view line : lines) {
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            // Continuation lines join the field before them; one before any field is dropped.
            if (!raw.empty()) raw.back().second += line;  // an unfolded continuation
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        raw.emplace_back(LowerAscii(TrimSpace(line.substr(0, colon))), line.substr(colon + 1));
    }
    for (auto& [name, value] : raw) {
        CMimeEncodedWord decoder;
        decoder.SetInput(value.data(), static_cast<int>(value.size()), false);
        // Encoded words are decoded to UTF-8 with an output bound of four times the raw length
        // plus 16 bytes.
        m_fields.emplace_back(name, TrimSpace(decoder.DecodeToUtf8(static_cast<int>(value.size()) * 4 + 16)));
    }
}

bool CImapSearchMessage::HeaderMatches(const std::string& field, const std::string& needle) {
    LoadHeader();
    for (const auto& [name, value] : m_fields)
        if (name == field && ContainsNoCase(value, needle)) return true;
    return false;
}

int64_t CImapSearchMessage::SentDay() {
    // A negative m_sentDay marks it as not yet computed; 0 is never kept once computed.
    if (m_sentDay >= 0) return m_sentDay;
    LoadHeader();
    m_sentDay = 0;
    for (const auto& [name, value] : m_fields)
        if (name == "date") m_sentDay = ParseHeaderDateDay(value);
    // A message without a readable Date line is dated by its arrival.
    if (m_sentDay == 0) m_sentDay = LocalDay(m_internalDate);
    return m_sentDay;
}

int64_t CImapSearchMessage::Size() {
    if (m_size < 0) {
        CImapMessageStream stream;
        // A file that fails to open gives size 0, which is cached like any other size.
        m_size = ReadFile([&stream](const std::string& path) { return stream.Open(path, false); })
                     ? stream.Size(CImapMessageStream::Whole)
                     : 0;
    }
    return m_size;
}

const std::string& CImapSearchMessage::Text() {
    if (!m_textLoaded) {
        m_textLoaded = true;
        ReadFile([this](const std::string& path) { return ReadImapMessage(path, m_text); });
    }
    return m_text;
}

const std::string& CImapSearchMessage::DecodedParts() {
    if (m_partsLoaded) return m_parts;
    m_partsLoaded = true;
    const std::string& text = Text();
    // The limit keeps the length within the int that Load takes.
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX - 8)) return m_parts;
    CMimeMessage message;
    message.Load(text.c_str(), static_cast<int>(text.size()));
    // The text parts in their decoded form, so that a word in a base64 or quoted-printable
    // part is found too.
    std::vector<CMimeBody*> pending{&message};
    // A stack walk through nested multiparts; parts are taken in reverse order, which does not
    // matter for a containment test.
    while (!pending.empty()) {
        CMimeBody* body = pending.back();
        pending.pop_back();
        if (body->IsMultiPart()) {
            for (CMimeBody* part : body->GetParts()) pending.push_back(part);
            continue;
        }
        const char* encoding = body->GetTransferEncoding();
        if (LowerAscii(body->GetMainType()) != "text" || !encoding || !body->GetContent()) continue;
        std::string name = LowerAscii(encoding);
        // Text parts in other encodings are already searched as they stand in Text().
        if (name != "base64" && name != "quoted-printable") continue;
        std::unique_ptr<CMimeCodeBase> coder(CMimeRegistry::CreateCoder(encoding));
        if (!coder) continue;
        coder->SetInput(body->GetContent(), body->GetContentLength(), false);
        // GetOutputLength sizes the buffer, which is then cut to what GetOutput actually wrote; a
        // negative answer gives an empty string.
        std::string out(static_cast<size_t>(std::max(coder->GetOutputLength(), 0)), '\0');
        out.resize(static_cast<size_t>(std::max(coder->GetOutput(out.data(), static_cast<int>(out.size())), 0)));
        m_parts += out + "\n";
    }
    return m_parts;
}

bool CImapSearchMessage::Matches(const ImapSearchKey& key, uint32_t highestSequence, int32_t highestUid) {
    switch (key.kind) {
    case ImapSearchKey::All: return true;
    case ImapSearchKey::Never: return false;
    case ImapSearchKey::Set: return ImapSetContains(key.set, m_sequence, highestSequence);
    case ImapSearchKey::Uid:
        return ImapSetContains(key.set, static_cast<uint32_t>(m_uid), static_cast<uint32_t>(highestUid));
    case ImapSearchKey::Not: return !Matches(key.keys[0], highestSequence, highestUid);
    case ImapSearchKey::Or:
        return Matches(key.keys[0], highestSequence, highestUid) || Matches(key.keys[1], highestSequence, highestUid);
    case ImapSearchKey::And:
        for (const ImapSearchKey& k : key.keys)
            if (!Matches(k, highestSequence, highestUid)) return false;
        return true;
    case ImapSearchKey::Flag: return HasFlag(key.marker);
    case ImapSearchKey::NotFlag: return !HasFlag(key.marker);
    case ImapSearchKey::Recent: return m_recent;
    case ImapSearchKey::New: return m_recent && !HasFlag(MarkerSeen);
    case ImapSearchKey::Old: return !m_recent;
    // The internal date is compared as a local day, the same way SentDay falls back to it.
    case ImapSearchKey::Before: return LocalDay(m_internalDate) < key.number;
    case ImapSearchKey::On: return LocalDay(m_internalDate) == key.number;
    case ImapSearchKey::Since: return LocalDay(m_internalDate) >= key.number;
    case ImapSearchKey::SentBefore: return SentDay() < key.number;
    case ImapSearchKey::SentOn: return SentDay() == key.number;
    case ImapSearchKey::SentSince: return SentDay() >= key.number;
    // LARGER and SMALLER are strict: a message of exactly n bytes matches neither.
    case ImapSearchKey::Larger: return Size() > key.number;
    case ImapSearchKey::Smaller: return Size() < key.number;
    case ImapSearchKey::Header: return HeaderMatches(key.field, key.text);
    case ImapSearchKey::Body:
    case ImapSearchKey::Text: {
        const std::string& text = Text();
        // The body starts after the first blank line; a message without one has an empty body.
        size_t end = text.find("\r\n\r\n");
        std::string body = end == std::string::npos ? std::string() : text.substr(end + 4);
        if (ContainsNoCase(key.kind == ImapSearchKey::Text ? text : body, key.text)) return true;
        // TEXT also searches the decoded header fields, so a word inside an encoded word is found.
        if (key.kind == ImapSearchKey::Text) {
            LoadHeader();
            for (const auto& field : m_fields)
                if (ContainsNoCase(field.second, key.text)) return true;
        }
        // Both BODY and TEXT fall back on the decoded base64 and quoted-printable text parts.
        return ContainsNoCase(DecodedParts(), key.text);
    }
    }
    return false;
}
