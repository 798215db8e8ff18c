#pragma once
// SEARCH: the search keys of RFC 3501 parsed into a tree and tested against message files.
// Header keys match decoded header values (RFC 2047 words in UTF-8), BODY and TEXT the message
// text and the decoded text parts; every string key is a substring match without regard to
// ASCII letter case.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "services/imap/imap_message_set.h"
#include "services/imap/imap_parse.h"

struct ImapSearchKey {
    enum Kind {
        All,
        Set,
        Uid,
        Not,
        Or,
        And,
        Flag,
        NotFlag,
        Recent,
        New,
        Old,
        Never,
        Before,
        On,
        Since,
        SentBefore,
        SentOn,
        SentSince,
        Larger,
        Smaller,
        Header,
        Body,
        Text
    };
    Kind kind = All;
    std::string marker;               // Flag, NotFlag: "+S" ... ; "+d" for \Draft
    std::string field;                // Header: the field name
    std::string text;                 // Header, Body, Text: the substring
    int64_t number = 0;               // Larger, Smaller: octets; dates: yyyymmdd
    std::vector<ImapSetRange> set;    // Set, Uid
    std::vector<ImapSearchKey> keys;  // Not (one), Or (two), And (any)
};

enum ImapSearchParse : int {
    kImapSearchLost = -1,  // the connection failed inside a literal
    kImapSearchBad = 0,    // unknown key or malformed argument
    kImapSearchOk = 1,
    kImapSearchBadCharset = 2,
};

// Parses the whole SEARCH argument text, an optional CHARSET (US-ASCII or UTF-8) and the keys,
// into one And key.
int ParseImapSearch(CImapArgReader& args, ImapSearchKey& program);

// One message as the search sees it; the file is read only when a key needs it, under its new
// name when another session renamed it meanwhile. The flags are those of the listed title.
class CImapSearchMessage {
public:
    CImapSearchMessage(std::string folder, std::string name, std::string title, int32_t uid, uint32_t sequence,
                       time_t internalDate, bool recent, bool draft);
    bool Matches(const ImapSearchKey& key, uint32_t highestSequence, int32_t highestUid);

private:
    bool HeaderMatches(const std::string& field, const std::string& needle);
    bool HasFlag(const std::string& marker) const;
    int64_t SentDay();
    int64_t Size();
    const std::string& Text();
    const std::string& DecodedParts();
    void LoadHeader();
    // Runs `read(path)` on the message's file, found again by its number when renamed.
    template <typename Read>
    bool ReadFile(Read&& read);

    std::string m_folder, m_name, m_title;
    int32_t m_uid;
    uint32_t m_sequence;
    time_t m_internalDate;
    bool m_recent, m_draft;
    bool m_headerLoaded = false, m_textLoaded = false, m_partsLoaded = false;
    std::vector<std::pair<std::string, std::string>> m_fields;  // lower-case name, decoded value
    std::string m_text, m_parts;
    int64_t m_size = -1, m_sentDay = -1;
};

// "yyyymmdd" as a number of an IMAP date ("1-Feb-1994"); 0 when malformed.
int64_t ParseImapSearchDate(const std::string& text);
// The same of the date of a Date header value ("Tue, 15 Dec 2026 10:30:00 +0100"); 0 when there
// is none that reads.
int64_t ParseHeaderDateDay(const std::string& value);
