#include <gtest/gtest.h>

#include "services/imap/imap_mailbox_names.h"

namespace {

struct NamePair {
    const char* mailbox;  // as listed
    const char* folder;   // UTF-8
};

// Names that map to each other in both directions.
const NamePair kRoundTrip[] = {
    {"INBOX", "INBOX"},
    {"Archive/Inbox", "Archive/Inbox"},
    {"Work", "Work"},
    {"&-", "&"},
    {"R&-D", "R&D"},
    {"&g0l6Pw-", "草稿"},                                            // the two Chinese characters
    {"&T+A-", "\xE4\xBF\xA0"},                                       // U+4FE0: a "+" inside the run stays
    {"&,,8-", "\xEF\xBF\xBF"},                                       // U+FFFF: "/" in the base64 is ","
    {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", "~peter/mail/台北/日本語"},  // the RFC 3501 example
    {"a&AAk-b", "a\tb"},                                             // a control character is encoded
    {"&2D3eAA-", "\xF0\x9F\x98\x80"},                                // U+1F600: a surrogate pair
    {"x&ZeUAJg-g", "x日&g"},                                         // "&" inside a run is encoded with it
};

TEST(ImapMailboxNames, RoundTrip) {
    for (const NamePair& p : kRoundTrip) {
        EXPECT_EQ(MailboxNameToFolderName(p.mailbox), p.folder) << p.mailbox;
        EXPECT_EQ(FolderNameToMailboxName(p.folder), p.mailbox) << p.mailbox;
    }
}

TEST(ImapMailboxNames, DecodeOnly) {
    const std::pair<const char*, std::string> cases[] = {
        {"R&D", "R&D"},       // lone "&" before the end stays
        {"a&b&-c", "a&b&c"},  // lone "&" before the next "&" stays
        {"&", "&"},
        {"&-&-", "&&"},
        {"&2D0-", "?"},  // unpaired high surrogate
        {"&A!-", "?"},   // a character outside the alphabet spoils the unit
        {"&AAA-", std::string(1, '\0')},
        {"草稿", "草稿"},  // raw UTF-8 from a client passes through
    };
    for (const auto& [mailbox, folder] : cases) EXPECT_EQ(MailboxNameToFolderName(mailbox), folder) << mailbox;
}

TEST(ImapMailboxNames, EncodeNotUtf8) {
    // A byte that is not UTF-8 is listed as "?".
    EXPECT_EQ(FolderNameToMailboxName("a\xFFz"), "a?z");
}

TEST(ImapMailboxNames, UsableTest) {
    const char* usable[] = {"Inbox", "a..b", "Inbox.old", "Archive/Inbox", "", "草稿", ".x", "x."};
    const char* refused[] = {"..",    ".",    "../other", "Inbox/../..", "..\\x",    "a/./b",
                             "a/...", "a\\b", "a\tb",     "a\x7f",       "\xC2\x85x"};
    for (const char* n : usable) EXPECT_EQ(IsUsableFolderName(n), 1) << n;
    for (const char* n : refused) EXPECT_EQ(IsUsableFolderName(n), 0) << n;
    EXPECT_EQ(IsUsableFolderName(std::string("a\0b", 3)), 0);
    // The decoded form is what counts: "&AC4ALg-" is "..".
    EXPECT_EQ(IsUsableFolderName(MailboxNameToFolderName("&AC4ALg-")), 0);
    EXPECT_EQ(IsUsableFolderName(MailboxNameToFolderName("&AFw-")), 0);  // "\"
}

TEST(ImapMailboxNames, DraftRule) {
    struct {
        const char* folder;
        const char* title;
        int draft;
    } cases[] = {
        {"Drafts", "5", 1},
        {"Inbox", "5+d", 1},
        {"drafts", "5", 0},
        {"drafts", "5+D", 0},
        {"草稿", "5", 1},
        {"Work/Draft", "5", 1},
        // Only the mailbox inside the account counts: an account folder named after a draft
        // (Draft@x) is not passed in.
        {"Inbox", "5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDraftMessage(c.folder, c.title), c.draft) << c.folder << c.title;
}

TEST(ImapMailboxNames, PatternMatch) {
    struct {
        const char* name;
        const char* pattern;
        int match;
    } cases[] = {
        {"Inbox", "*", 1},           {"Archive/Inbox", "*", 1}, {"Archive/Inbox", "%", 0},
        {"Archive", "%", 1},         {"Inbox", "INBOX", 1},     {"Archive/Inbox", "Archive/%", 1},
        {"Archive/Inbox", "a*x", 1}, {"Inbox", "", 0},          {"", "", 1},
        {"Inbox", "In%", 1},         {"Inbox", "Out*", 0},      {"a/b/c", "a/%/c", 1},
        {"a/b/c", "a/%", 0},         {"a/b/c", "a/*", 1},       {"%", "%", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchMailboxPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    // A long pattern of wildcards stays fast.
    EXPECT_EQ(MatchMailboxPattern(std::string(300, 'a'), std::string(2000, '*') + "b"), 0);
}

}  // namespace
