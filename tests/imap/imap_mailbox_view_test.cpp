// Sequence numbers over the selected mailbox: sets, renumbering after EXPUNGE, new arrivals.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "services/imap/imap_message_set.h"
#include "services/imap/imap_selected_mailbox.h"
#include "services/imap/imap_search.h"
#include "store/mailbox_state.h"

namespace {

std::vector<IndexedMessage> Files(std::initializer_list<int> numbers) {
    std::vector<IndexedMessage> files;
    for (int n : numbers) {
        IndexedMessage f;
        f.number = n;
        f.name = std::to_string(n) + ".eml";
        files.push_back(f);
    }
    return files;
}

ImapMailboxView View(std::initializer_list<int> uids) {
    ImapMailboxView view;
    view.folder = "/no/such/folder/";
    view.uids.assign(uids.begin(), uids.end());
    return view;
}

TEST(ImapSets, ParseAndContain) {
    std::vector<ImapSetRange> ranges;
    for (const char* bad : {"", "0", "1:", ":2", "1,,2", "a", "1:0", "01", "1 2", "4294967296"})
        EXPECT_FALSE(ParseImapSet(bad, ranges)) << bad;
    ASSERT_TRUE(ParseImapSet("2:4,9,*:7", ranges));
    struct {
        uint32_t value, star;
        bool in;
    } cases[] = {{2, 10, true},  {5, 10, false}, {9, 10, true}, {7, 10, true},
                 {10, 10, true}, {8, 8, true},   {6, 6, true},  {1, 10, false}};
    for (const auto& c : cases) EXPECT_EQ(ImapSetContains(ranges, c.value, c.star), c.in) << c.value;
}

TEST(ImapSets, SequenceNumbersAndUids) {
    // Three messages with file numbers 1, 3 and 5 are 1, 2 and 3; "*" is the highest of each.
    const auto files = Files({1, 3, 5});
    const auto view = View({1, 3, 5});
    struct {
        const char* set;
        bool uid;
        std::vector<int32_t> uids;
    } cases[] = {
        {"1:3", false, {1, 3, 5}},
        {"3", false, {5}},
        {"*", false, {5}},
        {"2:*", false, {3, 5}},
        {"4", false, {}},
        {"3,1,1", false, {1, 5}},
        {"2:4", true, {3}},
        {"*", true, {5}},
        {"6:*", true, {5}},
        {"1:*", true, {1, 3, 5}},
        {"2", true, {}},
        // The highest number there is stands for itself, not for "*".
        {"1:4294967295", true, {1, 3, 5}},
        {"4294967295:2", true, {3, 5}},
        {"4294967295", true, {}},
        {"1:4294967295", false, {1, 3, 5}},
        {"4294967295", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<ImapSelectedMessage> out;
        ASSERT_TRUE(SelectMessages(view, files, c.set, c.uid, out)) << c.set;
        std::vector<int32_t> got;
        for (const auto& m : out) {
            got.push_back(m.file->number);
            EXPECT_EQ(m.sequence, view.SequenceOf(m.file->number));
        }
        EXPECT_EQ(got, c.uids) << c.set << (c.uid ? " (UID)" : "");
    }
    // A message whose file went away since the view saw it is left out, and keeps its number.
    std::vector<ImapSelectedMessage> out;
    ASSERT_TRUE(SelectMessages(view, Files({1, 5}), "1:*", false, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].sequence, 3u);
}

TEST(ImapMailboxViewSync, ExpungeRenumbersAndArrivalsAreAnnounced) {
    struct {
        std::initializer_list<int> view, files;
        bool expunges;
        const char* out;
        std::vector<int32_t> after;
    } cases[] = {
        {{1, 3, 5}, {1, 3, 5}, true, "", {1, 3, 5}},
        // Each EXPUNGE names the number at the moment it is sent.
        {{1, 3, 5, 7}, {7}, true, "* 1 EXPUNGE\r\n* 1 EXPUNGE\r\n* 1 EXPUNGE\r\n", {7}},
        {{1, 3, 5}, {1, 5, 9}, true, "* 2 EXPUNGE\r\n* 3 EXISTS\r\n* 1 RECENT\r\n", {1, 5, 9}},
        // While a command with sequence numbers runs, the gone message keeps its place.
        {{1, 3, 5}, {1, 5, 9}, false, "* 4 EXISTS\r\n* 1 RECENT\r\n", {1, 3, 5, 9}},
        // A file below the highest UID waits for the next SELECT: UIDs only rise.
        {{4, 6}, {2, 4, 6}, true, "", {4, 6}},
    };
    int n = 0;
    for (const auto& c : cases) {
        ImapMailboxView view = View(c.view);
        view.folder = "/sync/case" + std::to_string(++n) + "/";  // a \Recent mark of its own
        std::string out;
        SyncMailboxView(view, Files(c.files), c.expunges, out);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(view.uids, c.after);
    }
}

TEST(ImapMailboxViewSync, FlagChangesAreToldOnceAtTheirCurrentNumber) {
    auto files = Files({1, 5, 9});
    files[1].name = "5+S+F.eml";
    struct {
        bool expunges;
        const char* out;
    } cases[] = {
        // After the EXPUNGE that renumbers it, message 5 is number 2.
        {true, "* 2 EXPUNGE\r\n* 2 FETCH (FLAGS (\\Flagged \\Seen))\r\n* 3 EXISTS\r\n* 1 RECENT\r\n"},
        {false, "* 3 FETCH (FLAGS (\\Flagged \\Seen))\r\n* 4 EXISTS\r\n* 1 RECENT\r\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ImapMailboxView view = View({1, 3, 5});
        view.folder = "/flags/case" + std::to_string(++n) + "/";
        std::string out;
        SyncMailboxView(view, files, c.expunges, out);
        EXPECT_EQ(out, c.out);
        out.clear();
        SyncMailboxView(view, files, c.expunges, out);
        EXPECT_EQ(out, "");  // told once
        // What the session itself told (a STORE, a FETCH) is not told again; \Recent shows.
        files[2].name = "9+A.eml";
        view.NoteFlags(9, "9+A");
        SyncMailboxView(view, files, c.expunges, out);
        EXPECT_EQ(out, "");
        EXPECT_EQ(view.FlagList(9, "9+A"), "\\Answered \\Recent");
        EXPECT_EQ(view.ToldMarkers(5), "+F+S");
        files[2].name = "9.eml";
    }
}

TEST(ImapMailboxViewSync, RecentGoesToTheFirstSessionOnly) {
    ImapMailboxView first = View({}), second = View({}), examined = View({});
    first.folder = second.folder = examined.folder = "/recent/test/";
    examined.readOnly = true;
    std::string out;
    SyncMailboxView(examined, Files({1, 2}), true, out);
    EXPECT_EQ(examined.recent.size(), 2u);  // looking does not take the flag away
    SyncMailboxView(first, Files({1, 2}), true, out);
    SyncMailboxView(second, Files({1, 2, 3}), true, out);
    EXPECT_EQ(first.recent.size(), 2u);
    EXPECT_EQ(second.recent.size(), 1u);
    EXPECT_EQ(CountUnclaimedRecent("/recent/test/", {1, 2, 3, 4}), 1u);
}

TEST(ImapSelectedMailboxTest, SessionsSharingAListingKeepTheirOwnViews) {
    char pattern[] = "/tmp/quill-views-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = std::string(pattern) + "/";
    for (const char* name : {"1.eml", "2.eml", "3.eml"}) std::ofstream(folder + name) << "Subject: x\r\n\r\nbody\r\n";
    CImapSelectedMailbox a, b;
    a.Select(folder, "Inbox", false);
    b.Select(folder, "Inbox", false);
    EXPECT_EQ(a.View().uids, std::vector<int32_t>({1, 2, 3}));
    EXPECT_EQ(b.FirstUnseenAtSelect(), 1u);

    // One session is told of the changes; the other keeps what it was told until its own sync.
    std::filesystem::rename(folder + "1.eml", folder + "1+S.eml");
    std::filesystem::remove(folder + "2.eml");
    a.Sync(true);
    EXPECT_EQ(a.TakePending(), "* 1 FETCH (FLAGS (\\Seen \\Recent))\r\n* 2 EXPUNGE\r\n");  // a came first
    EXPECT_EQ(a.View().uids, std::vector<int32_t>({1, 3}));
    EXPECT_EQ(b.View().uids, std::vector<int32_t>({1, 2, 3}));
    EXPECT_EQ(b.View().ToldMarkers(1), "");
    b.NoteFlags(3, FlagBitsOf("+F"));
    EXPECT_EQ(a.View().ToldMarkers(3), "");
    const ImapMailboxView copy = a.View();  // a's view has vectors of its own since its sync
    a.NoteFlags(1, 0);
    EXPECT_EQ(copy.ToldMarkers(1), "+S");

    CImapSelectedMailbox c;
    c.Select(folder, "Inbox", true);
    EXPECT_EQ(c.View().uids, std::vector<int32_t>({1, 3}));
    EXPECT_EQ(c.FirstUnseenAtSelect(), 2u);
    b.Sync(true);
    EXPECT_EQ(b.TakePending(), "* 1 FETCH (FLAGS (\\Seen))\r\n* 2 EXPUNGE\r\n* 2 FETCH (FLAGS ())\r\n");
    std::filesystem::remove_all(pattern);
}

TEST(ImapSearchDates, SearchAndHeaderForms) {
    struct {
        const char* text;
        int64_t day;
    } search[] = {{"1-Feb-1994", 19940201}, {"15-dec-2026", 20261215}, {"1-Foo-1994", 0},
                  {"1-Feb-94", 0},          {"111-Feb-1994", 0},       {"", 0}};
    for (const auto& c : search) EXPECT_EQ(ParseImapSearchDate(c.text), c.day) << c.text;
    struct {
        const char* text;
        int64_t day;
    } header[] = {{"Tue, 15 Dec 2026 10:30:00 +0100", 20261215},
                  {"3 Jan 2027 00:00 -0800", 20270103},
                  {"Fri, 1 Jan 99 1:00:00 GMT", 19990101},
                  {"yesterday", 0}};
    for (const auto& c : header) EXPECT_EQ(ParseHeaderDateDay(c.text), c.day) << c.text;
}

}  // namespace
