#pragma once
// The pieces of an IMAP FETCH response that need no session: the items a request names, in the
// order named, the INTERNALDATE text, selected header fields and the flag list of a message
// file's title.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "store/imap_envelope.h"
#include "store/imap_sections.h"

// One item of a FETCH request.
struct ImapFetchItem {
    enum Kind {
        Uid,
        Flags,
        InternalDate,
        Size,
        Envelope,
        Body,
        BodyStructure,
        Rfc822,
        Rfc822Header,
        Rfc822Text,
        Section,  // BODY[...] or BODY.PEEK[...]
    };
    Kind kind = Uid;
    ImapSection section;
    std::string sectionText;  // what the answer shows between the brackets
    bool partial = false;     // <start.count>
    int64_t start = 0;
    int64_t count = 0;

    // "BODY[1.TEXT]<0>", "RFC822.HEADER" and so on: the name that goes before the data.
    std::string AnswerName() const;
};

struct ImapFetchItems {
    bool valid = false;  // false when an item is unknown or malformed
    std::vector<ImapFetchItem> list;
    bool marksSeen = false;  // a non-peek BODY[ item, RFC822 or RFC822.TEXT

    // What the answer is built from: the header lines, the message file sent as it is, or the
    // whole text loaded for its parts.
    bool NeedsHeader() const;
    bool NeedsFile() const;
    bool NeedsText() const;
};

// The items of the text after the message set, without its outer parentheses. The item names are
// matched without regard to case; ALL, FAST and FULL stand for their items.
ImapFetchItems ParseFetchItems(std::string_view itemText);

// "15-Dec-2026 10:30:00 +0530": INTERNALDATE's date-time of a file time, shown at the offset of
// local time from UTC in force now (ShownLocalTime, platform/date_names.h).
std::string ImapInternalDate(time_t fileTime, time_t now);

// The moment an IMAP date-time ("1-Feb-2020 10:11:12 +0100", the day with a leading blank or
// zero or neither) stands for; false when the text is no date-time.
bool ParseImapDateTime(std::string_view text, time_t& moment);

// The header as sent for RFC822.HEADER (without the empty line) or BODY[HEADER] (with it).
std::string HeaderText(const ImapHeaderLines& headerLines, bool withEmptyLine);

// "\Answered \Seen" and so on from the markers of a title; \Draft also when draftFolder, and
// \Recent last when recent.
std::string ImapFlagList(std::string_view title, bool draftFolder, bool recent = false);
// The same for the flags of FlagBitsOf (store/message_flags.h).
std::string ImapFlagListOfBits(uint8_t bits, bool draftFolder, bool recent);
