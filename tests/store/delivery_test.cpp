// Header scan and local delivery.

#include <filesystem>
#include <string>
#include <vector>

#include "mail_accounts.h"
#include "store/staged_delivery.h"
#include "store/data_mail.h"

namespace {

struct ScanCase {
    const char* label;
    const char* header;
    const char* fromAddress;
    const char* toAddress;
    const char* toNames;
};

// Each row is a whole header ending in an empty line. ScanHeaders must stop at that line, as the
// "body never read" row shows with To and From placed after it. A quoted string is only ever a
// name, and an encoded word is turned into UTF-8 only on a field's first line; on a continuation
// line it is kept as written.
const ScanCase kScanCases[] = {
    {"quoted name and bare address", "To: \"John Doe\" <j@x.test>, k@y.test\r\n\r\n", "", "k@y.test;", "John Doe;;"},
    {"comma inside a quoted name", "To: \"Doe, John\" <j@x.test>, k@y.test\r\n\r\n", "", "k@y.test;", "Doe, John;;"},
    {"folded To joined without separator", "To: a@x.test,\r\n\tB <b@y.test>\r\n\r\n", "", "b@y.test;", ";B;"},
    {"From without @", "From: nobody\r\n\r\n", "@", "", ""},
    {"From with name", "From: \"Ann\" <ann@x.test>\r\n\r\n", "ann@x.test", "", ""},
    {"CC in capitals", "CC: c@x.test\r\n\r\n", "", "c@x.test;", ";"},
    {"Cc mixed case", "Cc: C <c@x.test>\r\n\r\n", "", "c@x.test;", "C;"},
    {"cc small", "cc: c@x.test\r\n\r\n", "", "c@x.test;", ";"},
    {"To and Cc add up", "To: A <a@x.test>\r\nCc: B <b@x.test>\r\n\r\n", "", "b@x.test;", "A;B;"},
    // "张三" in GB2312 as a B-encoded word, decoded to UTF-8.
    {"encoded name on the first To line", "To: =?gb2312?B?1cXI/Q==?= <z@x.test>\r\n\r\n", "", "z@x.test;",
     "\xE5\xBC\xA0\xE4\xB8\x89;"},
    {"encoded name on a continuation line stays", "To: a@x.test,\r\n =?gb2312?B?1cXI/Q==?= <z@x.test>\r\n\r\n", "",
     "z@x.test;", ";=?gb2312?B?1cXI/Q==?=;"},
    // A quoted string is a name, never an address.
    {"quoted bare addresses", "To: \"q@x.test\", \"r@y.test\"\r\n\r\n", "", "", ""},
    {"comment as the name", "To: bob@x.test (Bob)\r\nFrom: a@x.test (Ann)\r\n\r\n", "a@x.test", "bob@x.test;", "Bob;"},
    {"group members", "To: team: A <a@x.test>, b@x.test;\r\n\r\n", "", "b@x.test;", "A;;"},
    {"route", "To: <@relay.test:r@x.test>\r\n\r\n", "", "r@x.test;", ";"},
    {"From with a group", "From: undisclosed-recipients:;\r\n\r\n", "@", "", ""},
    {"addresses without @ dropped", "To: nobody, A <a@x.test>\r\n\r\n", "", "a@x.test;", "A;"},
    {"second To line read", "To: a@x.test\r\nTo: b@y.test\r\n\r\n", "", "b@y.test;", ";;"},
    {"From after Cc still read", "Cc: c@x.test\r\nFrom: f@x.test\r\n\r\n", "f@x.test", "c@x.test;", ";"},
    {"body never read", "Subject: s\r\n\r\nTo: b@y.test\r\nFrom: f@x.test\r\n", "", "", ""},
    {"LF line ends", "From: f@x.test\nTo: T <t@x.test>\n\nbody\n", "f@x.test", "t@x.test;", "T;"},
};

// Scan writes the header to scan.eml in the fixture's home folder and scans that file. Every call
// overwrites the same file, so the cases must run one after another.
class ScanTest : public MailAccountsTest {
protected:
    MailInfo Scan(const std::string& header) {
        std::string path = m_home + "/scan.eml";
        WriteFile(path, header);
        MailInfo info;
        // These two checks run on every call and carry no label. A failure here means the scan
        // itself failed, not one field of a row.
        EXPECT_EQ(theDataMail.ScanHeaders(info, path), 1);
        EXPECT_EQ(info.FilePath, path);
        return info;
    }
};

// The label streamed after each check names the failing row, because all rows run inside a single
// test.
TEST_F(ScanTest, HeaderScanTable) {
    for (const ScanCase& c : kScanCases) {
        MailInfo info = Scan(c.header);
        EXPECT_EQ(info.FromAddress, c.fromAddress) << c.label;
        EXPECT_EQ(info.ToAddress, c.toAddress) << c.label;
        EXPECT_EQ(info.ToNames, c.toNames) << c.label;
    }
}

// Lists longer than the scan looks at are read past, and the record says so; what stands after
// them is still read.
TEST_F(ScanTest, LongListsAreCutAtTheBound) {
    // `lines` continuation lines of one address each, about `lines` * 14 bytes.
    auto folded = [](size_t lines) {
        std::string list = "Ann <a@x.test>,\r\n";
        for (size_t i = 0; i < lines; ++i) list += "\tu" + std::to_string(i % 1000) + "@x.test,\r\n";
        return list + "\tBob <b@x.test>\r\n";
    };
    // At about 14 bytes a line, `within` lines come to roughly 7/8 of kRoutedListBytes and
    // `beyond` lines to roughly 7/4 of it. Two `within` lists together therefore pass the bound,
    // which shows that all To and Cc lines share one budget.
    const size_t within = kRoutedListBytes / 16, beyond = kRoutedListBytes / 8;
    // One unfolded line of 400 named addresses (about 13 KB), Alice first and Bob last.
    std::string unfolded = "Alice <ext@provider.test>", unfoldedNames = "Alice;";
    // Alice, these 398 users and Bob make 400 names. Every address is the same, so only the names
    // tell the entries apart.
    for (int i = 0; i < 398; ++i) {
        unfolded += ", User" + std::to_string(i) + " <ext@provider.test>";
        unfoldedNames += "User" + std::to_string(i) + ";";
    }
    unfolded += ", Bob <ext@provider.test>";
    unfoldedNames += "Bob;";
    // When `cut` is true, `names` is empty: a list that runs past the bound gives no names at all,
    // not a partial list. The "just within" case stays about 17 bytes under the bound.
    struct Case {
        const char* label;
        std::string header;
        bool cut;
        std::string names;
    } cases[] = {
        {"folded To within", "To: " + folded(within), false, "Ann;" + std::string(within, ';') + "Bob;"},
        {"folded To beyond", "To: " + folded(beyond), true, ""},
        {"To and Cc beyond together", "To: " + folded(within) + "Cc: " + folded(within), true, ""},
        {"Cc line longer than the bound after a To",
         "To: a@x.test\r\nCc: " + std::string(kRoutedListBytes + 10, 'c') + "@x.test\r\n", true, ""},
        // A first line is read and decoded whole, up to the bound.
        {"long unfolded To line", "To: " + unfolded + "\r\n", false, unfoldedNames},
        {"encoded name at the end of a long Cc line", "Cc: " + unfolded + ", =?gb2312?B?1cXI/Q==?= <z@x.test>\r\n",
         false, unfoldedNames + "\xE5\xBC\xA0\xE4\xB8\x89;"},
        {"first line cut at the bound", "To: Bob <b@x.test>, " + std::string(2 * kRoutedListBytes, 'x') + "@x.test\r\n",
         true, ""},
        {"first line just within the bound",
         "To: Bob <b@x.test>, " + std::string(kRoutedListBytes - 40, 'x') + "@x.test\r\n", false, "Bob;;"},
        // Every To and Cc line counts, in any order and letter case, folded or not.
        {"Cc then To", "Cc: Bob <b@x.test>\r\nTo: Alice <a@x.test>\r\n", false, "Bob;Alice;"},
        {"To then Cc", "To: Alice <a@x.test>\r\nCc: Bob <b@x.test>\r\n", false, "Alice;Bob;"},
        {"two To lines", "To: Alice <a@x.test>\r\nTo: Bob <b@x.test>\r\n", false, "Alice;Bob;"},
        {"lower-case cc then TO", "cc: Bob <b@x.test>\r\nTO: Alice <a@x.test>\r\n", false, "Bob;Alice;"},
        {"folded Cc then folded To", "Cc: " + folded(2) + "To: " + folded(2), false, "Ann;;;Bob;Ann;;;Bob;"},
        {"encoded name on a To line after a Cc", "Cc: Bob <b@x.test>\r\nTo: =?gb2312?B?1cXI/Q==?= <z@x.test>\r\n",
         false, "Bob;\xE5\xBC\xA0\xE4\xB8\x89;"},
        {"a later To line counts toward the bound", "To: " + folded(within) + "Cc: c@x.test\r\nTo: " + folded(within),
         true, ""},
    };
    // A From and a Subject line follow every header, so each case also checks that a From line
    // placed after a long or cut list is still read.
    for (const Case& c : cases) {
        MailInfo info = Scan(c.header + "From: f@x.test\r\nSubject: s\r\n\r\nbody\r\n");
        EXPECT_EQ(info.ListsCut, c.cut) << c.label;
        EXPECT_EQ(info.FromAddress, "f@x.test") << c.label;
        EXPECT_EQ(info.ToNames, c.names) << c.label;
    }
    // A list inside the bound still leaves only its last address, Bob's, in ToAddress, matching
    // the single-address rows of the scan table.
    EXPECT_EQ(Scan("To: " + folded(within) + "\r\n").ToAddress, "b@x.test;");
}

// A path that does not exist and a path that names a directory both make ScanHeaders return 0 and
// leave the record's fields empty.
TEST_F(ScanTest, MissingOrUnreadableFileFailsAndSetsNothing) {
    for (const std::string& path : {m_home + "/none.eml", m_home + "/mail"}) {  // none, a folder
        MailInfo info;
        EXPECT_EQ(theDataMail.ScanHeaders(info, path), 0) << path;
        EXPECT_TRUE(info.FilePath.empty()) << path;
        EXPECT_TRUE(info.FromAddress.empty()) << path;
    }
}

using DeliveryTest = MailAccountsTest;

// One delivery puts the same bytes into inbox and into archive/inbox. It takes two numbers from
// the account's counter: 1 for the inbox copy and 2 for the archive copy, which gets the "+S"
// suffix. The next delivery goes on with 3 and 4.
TEST_F(DeliveryTest, OneDeliveryTakesTwoNumbersAndLogs) {
    const std::string message = "From: alice@quill.test\r\nTo: bob@quill.test\r\n\r\nhi\r\n";
    std::string source = m_home + "/source.eml";
    WriteFile(source, message);
    MailInfo info;
    // This scan fills FilePath, which DeliverToLocal reads as its source. The sender and the
    // target are set by hand below, not taken from the headers.
    theDataMail.ScanHeaders(info, source);
    info.SenderAddress = "alice@quill.test";
    info.TargetAddress = "bob@quill.test";
    ASSERT_TRUE(theDataMail.DeliverToLocal(info));
    EXPECT_EQ(Names("bob@quill.test", "inbox"), (std::vector<std::string>{"1.eml"}));
    EXPECT_EQ(Names("bob@quill.test", "archive/inbox"), (std::vector<std::string>{"2+S.eml"}));
    EXPECT_EQ(ReadFile(Folder("bob@quill.test", "inbox") + "/1.eml"), message);
    EXPECT_EQ(ReadFile(Folder("bob@quill.test", "archive/inbox") + "/2+S.eml"), message);
    EXPECT_EQ(ReadFile(source), message) << "the source stays";

    // The letter case of the target does not split the account's folders or its counter; an
    // external address, when set, is the log's destination.
    info.TargetAddress = "BOB@Quill.Test";
    // The log row keeps the target exactly as written, mixed case included. An external address,
    // when set, takes the place of the sender in the second column.
    info.ExternalAddress = "ext@provider.test";
    ASSERT_TRUE(theDataMail.DeliverToLocal(info));
    EXPECT_EQ(Names("bob@quill.test", "inbox"), (std::vector<std::string>{"1.eml", "3.eml"}));
    EXPECT_EQ(Names("bob@quill.test", "archive/inbox"), (std::vector<std::string>{"2+S.eml", "4+S.eml"}));
    EXPECT_EQ(LogRows(), (std::vector<std::string>{"bob@quill.test|alice@quill.test|receive",
                                                   "BOB@Quill.Test|ext@provider.test|receive"}));
}

// A target without an account still returns true but places nothing and logs nothing. A disabled
// account is not filtered out here.
TEST_F(DeliveryTest, UnknownTargetGetsNothingDisabledTargetGetsItsCopy) {
    std::string source = m_home + "/source.eml";
    WriteFile(source, "Subject: x\r\n\r\n");
    MailInfo info;
    info.FilePath = source;
    info.TargetAddress = "nobody@quill.test";
    EXPECT_TRUE(theDataMail.DeliverToLocal(info));
    EXPECT_TRUE(LogRows().empty());

    info.TargetAddress = "carol@quill.test";  // disabled: the callers choose the receivers
    EXPECT_TRUE(theDataMail.DeliverToLocal(info));
    EXPECT_EQ(Names("carol@quill.test", "inbox"), (std::vector<std::string>{"1.eml"}));
}

// CStagedDelivery stages every copy first and places them all at Commit. When one placement fails,
// Commit returns false and names that folder in `failed`. Only the accounts whose copies were
// placed get a receive row.
TEST_F(DeliveryTest, StagedCopiesLogReceiveOnlyForTheAccountsWhoseCopiesWerePlaced) {
    std::string source = m_home + "/staged.eml";
    WriteFile(source, "Subject: s\r\n\r\nbody\r\n");
    CStagedDelivery copies(source);
    MailInfo info;
    info.FilePath = source;
    info.SenderAddress = "alice@quill.test";
    for (const char* target : {"bob@quill.test", "dave@quill.test"}) {
        info.TargetAddress = target;
        ASSERT_TRUE(copies.StageLocal(info)) << target;
    }
    // Bob's inbox copy cannot be placed: its staged file went in the meantime.
    const std::string bobInbox = Folder("bob@quill.test", "inbox");
    // Emptying Bob's inbox deletes his staged file before Commit runs, which is what makes that
    // placement fail.
    for (const auto& entry : std::filesystem::directory_iterator(bobInbox)) std::filesystem::remove(entry.path());
    std::string failed;
    EXPECT_FALSE(copies.Commit(failed));
    EXPECT_NE(failed.find(bobInbox), std::string::npos) << failed;
    EXPECT_EQ(LogRows(), (std::vector<std::string>{"dave@quill.test|alice@quill.test|receive"}));
}

TEST_F(DeliveryTest, MissingSourceFailsAndIsNotLoggedAsReceived) {
    MailInfo info;
    info.FilePath = m_home + "/gone.eml";
    info.TargetAddress = "bob@quill.test";
    info.SenderAddress = "alice@quill.test";
    EXPECT_FALSE(theDataMail.DeliverToLocal(info));
    EXPECT_TRUE(Names("bob@quill.test", "inbox").empty());
    EXPECT_TRUE(LogRows().empty());
}

// A delivery that cannot make one of its copies places none of them, and is not logged.
TEST_F(DeliveryTest, ACopyThatCannotBeMadeLeavesNoneBehind) {
    std::string source = m_home + "/source.eml";
    WriteFile(source, "Subject: x\r\n\r\n");
    // Putting a plain file where the archive folder should be means the archive copy cannot be
    // created. The checks then show that the inbox copy made alongside it was removed as well.
    const std::string archive = Folder("bob@quill.test", "archive/inbox");
    std::filesystem::remove_all(archive);
    WriteFile(archive, "not a folder\r\n");
    MailInfo info;
    info.FilePath = source;
    info.TargetAddress = "bob@quill.test";
    info.SenderAddress = "alice@quill.test";
    EXPECT_FALSE(theDataMail.DeliverToLocal(info));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(Folder("bob@quill.test", "inbox")))
        left.push_back(e.path().filename().string());
    // gtest builds the streamed message only when the check fails, so left.front() is evaluated
    // only when `left` is not empty.
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_TRUE(LogRows().empty());
}

}  // namespace
