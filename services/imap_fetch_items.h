#pragma once
// The pieces of an IMAP FETCH response that need no session: which items a request names, the
// date text, the envelope, selected header fields and the flag list of a message file's title.

#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// A BODY[HEADER.FIELDS (...)] request with a field list of the client's choosing.
struct ImapFieldsItem {
    std::string list;                // the field names as the client wrote them
    std::vector<std::string> names;  // the same, one by one
};

// What a FETCH item text asks for. The items are found by a case-sensitive search of the text,
// so the order in which the client names them plays no part.
struct ImapFetchItems {
    bool fixedReferences = false;  // the fixed References ... Newsgroups request: an empty block
    bool fixedSummary = false;     // the fixed Date ... Content-Type request: nine lines
    std::vector<ImapFieldsItem> fieldLists;
    bool whole = false;        // BODY[] or BODY.PEEK[]
    bool rfc822 = false;       // RFC822 or RFC822.PEEK
    bool rfc822Header = false;
    bool bodyHeader = false;   // BODY[HEADER]
    bool bodyText = false;     // BODY[TEXT] or BODY.PEEK[TEXT]
    bool bodyStructure = false;
    int part = -1;             // BODY[n] or BODY.PEEK[n]; -1 when not asked
    bool envelope = false;
    bool size = false;
    bool uid = false;
    bool flags = false;
    bool internalDate = false;
    bool marksSeen = false;    // a non-peek BODY[ item or RFC822

    bool NeedsHeader() const {
        return fixedSummary || !fieldLists.empty() || rfc822Header || bodyHeader || envelope;
    }
    bool NeedsFile() const { return whole || rfc822 || bodyText; }
};

extern const char kFixedReferencesRequest[];
extern const char kFixedReferencesName[];
extern const char kFixedSummaryRequest[];
extern const char kFixedSummaryName[];

ImapFetchItems ParseFetchItems(std::string_view itemText);

// "Tue, 15 Dec 2026 10:30:00 +0530": the file time shown with the offset of local time from UTC
// in force now, with English day and month names.
std::string ImapDateText(time_t fileTime, time_t now);

// The header as sent for RFC822.HEADER (without the empty line) or BODY[HEADER] (with it).
std::string HeaderText(const std::vector<std::string>& headerLines, bool withEmptyLine);

// The nine lines of the fixed Date ... Content-Type request.
std::string FixedSummaryLines(const std::map<std::string, std::string>& map,
                              const std::string& dateText);

// The named fields of the header, each with its continuation lines, then the empty line.
std::string SelectHeaderFields(const std::vector<std::string>& headerLines,
                               const std::vector<std::string>& names);

// "ENVELOPE (...) " built from the header lines.
std::string ImapEnvelope(const std::vector<std::string>& headerLines, const std::string& dateText);

std::string EnvelopeAddressName(const std::string& text);
std::string EnvelopeAddressMailbox(const std::string& text);
std::string EnvelopeAddressHost(const std::string& text);

// "\Answered \Seen" and so on from the markers of a title; \Draft also when draftFolder.
std::string ImapFlagList(std::string_view title, bool draftFolder);
