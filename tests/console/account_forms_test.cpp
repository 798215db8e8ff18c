// The rules of the account dialogs and the Options dialog against a real db.mdb in a temporary
// program folder: what OK stores, the duplicate test, the combo text, the port texts.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include "console/account_dialog_templates.h"
#include "console/autostart.h"
#include "console/console_ids.h"
#include "console/external_account_form.h"
#include "console/local_account_form.h"
#include "console/options_form.h"
#include "platform/resource_strings.h"
#include "platform/text.h"
#include "services/imap/service_imap.h"
#include "services/pop3/service_pop3.h"
#include "services/smtp/service_smtp.h"
#include "program_folder.h"
#include "tests/support/loopback.h"

namespace {

// Both callbacks are empty, so RunTest can be driven in the port test without any progress
// display.
class NoProgress : public CProbeProgress {
public:
    void Step() override {}
    void ShowCode(int) override {}
};

class AccountForms : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        ExternalAccountInfo a;
        a.EmailAddress = "ext@provider.test";
        a.LoginUsername = "ext";
        a.Pop3ServerAddress = "127.0.0.1";
        a.Pop3Port = 2110;
        a.Pop3Ssl = 1;
        ASSERT_TRUE(theDataExternalAccount.AddAccount(a));
        a.EmailAddress = "other@provider.test";
        ASSERT_TRUE(theDataExternalAccount.AddAccount(a));
        AddLocal("carol@office.test", "Carol", "EXT@Provider.Test");
        AddLocal("alice@office.test", "Alice", "ext@provider.test");
        AddLocal("bob@office.test", "Bob", "other@provider.test");
    }
    // ASSERT_TRUE in a void helper returns from the helper only. The calling SetUp goes on, but
    // the test is marked failed.
    static void AddLocal(const std::string& address, const std::string& name, const std::string& external) {
        LocalAccountInfo l;
        l.EmailAddress = address;
        l.LoginPassword = "pw";
        l.UserName = name;
        l.ExternalEmailAddress = external;
        ASSERT_TRUE(theDataLocalAccount.AddAccount(l));
    }
    // The addresses come back in the order GetAllAccounts gives them. The expected lists below are
    // sorted by address: after a rename, other@ comes before renamed@.
    static std::vector<std::string> ExternalAddresses() {
        std::vector<ExternalAccountInfo> list;
        theDataExternalAccount.GetAllAccounts(list);
        std::vector<std::string> out;
        for (auto& a : list) out.push_back(a.EmailAddress);
        return out;
    }
};

// OK of the external dialog in add and edit mode: what ends the dialog and what the table holds.
TEST_F(AccountForms, ExternalOkStoresOrKeepsTheDialogOpen) {
    // The text goes into the login username, so the refusal comes from the field length and not
    // from the address.
    const std::string longText(300, 'x');  // longer than the column
    struct Case {
        const char* name;
        const char* edit;  // null: add mode
        std::string address;
        std::string username;
        StoreResult result;
        std::vector<std::string> after;
    } cases[] = {
        {"add empty", nullptr, "", "u", StoreResult::EmptyAddress, {"ext@provider.test", "other@provider.test"}},
        {"add existing",
         nullptr,
         "ext@provider.test",
         "u",
         StoreResult::Duplicate,
         {"ext@provider.test", "other@provider.test"}},
        {"add existing other case",
         nullptr,
         "EXT@provider.TEST",
         "u",
         StoreResult::Duplicate,
         {"ext@provider.test", "other@provider.test"}},
        {"add new",
         nullptr,
         "new@provider.test",
         "u",
         StoreResult::Stored,
         {"ext@provider.test", "new@provider.test", "other@provider.test"}},
        {"add unsafe address",
         nullptr,
         "a/b@provider.test",
         "u",
         StoreResult::Refused,
         {"ext@provider.test", "other@provider.test"}},
        {"add over-long field",
         nullptr,
         "long@provider.test",
         longText,
         StoreResult::Refused,
         {"ext@provider.test", "other@provider.test"}},
        {"edit letter case",
         "ext@provider.test",
         "Ext@Provider.test",
         "u",
         StoreResult::Stored,
         {"Ext@Provider.test", "other@provider.test"}},
        {"edit to other existing",
         "ext@provider.test",
         "other@provider.test",
         "u",
         StoreResult::Duplicate,
         {"ext@provider.test", "other@provider.test"}},
        {"edit empty",
         "ext@provider.test",
         "",
         "u",
         StoreResult::EmptyAddress,
         {"ext@provider.test", "other@provider.test"}},
        {"edit rename",
         "ext@provider.test",
         "renamed@provider.test",
         "u",
         StoreResult::Stored,
         {"other@provider.test", "renamed@provider.test"}},
        {"edit over-long field",
         "ext@provider.test",
         "ext@provider.test",
         longText,
         StoreResult::Refused,
         {"ext@provider.test", "other@provider.test"}},
        {"edit vanished account",
         "gone@provider.test",
         "gone@provider.test",
         "u",
         StoreResult::Gone,
         {"ext@provider.test", "other@provider.test"}},
    };
    // SCOPED_TRACE names the case in any failure. TearDown then SetUp rebuild the folder, so "add
    // new" or "edit rename" leave nothing behind for the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        CExternalAccountForm form;
        // Edit mode loads the stored record first, so the fields not overwritten below keep their
        // stored values. The result of Load is ignored because in "edit vanished account" Load
        // fails and Store must then report Gone.
        if (c.edit) {
            form.SetEditAddress(c.edit);
            form.Load();
        } else {
            form.SetNewMode();
        }
        // Only the address and the username are changed. Every case whose result is not Stored
        // expects the table to be unchanged afterwards.
        form.fields.EmailAddress = c.address;
        form.fields.LoginUsername = c.username;
        EXPECT_EQ(form.Store(), c.result);
        EXPECT_EQ(ExternalAddresses(), c.after);
    }
}

// The upper-case address still finds the stored account, and the fields show the stored letter
// case. The port texts are strings. The SMTP port was never set in SetUp and shows "25", while Bob
// is bound to another account and is not listed.
TEST_F(AccountForms, ExternalEditShowsTheStoredAccountAndItsLocalAccounts) {
    CExternalAccountForm form;
    form.SetEditAddress("EXT@provider.test");
    ASSERT_TRUE(form.Load());
    EXPECT_EQ(form.fields.EmailAddress, "ext@provider.test");
    EXPECT_EQ(form.fields.Pop3Port, "2110");
    EXPECT_EQ(form.fields.Pop3Ssl, 1);
    EXPECT_EQ(form.fields.SmtpPort, "25");
    // Bound whatever the letter case of the stored external address, in address order.
    ASSERT_EQ(form.related.size(), 2u);
    EXPECT_EQ(form.related[0].EmailAddress, "alice@office.test");
    EXPECT_EQ(form.related[0].UserName, "Alice");
    EXPECT_EQ(form.related[1].EmailAddress, "carol@office.test");

    // In add mode Load succeeds with no related accounts, and the POP3 port text starts at 110.
    CExternalAccountForm added;
    added.SetNewMode();
    ASSERT_TRUE(added.Load());
    EXPECT_TRUE(added.related.empty());
    EXPECT_EQ(added.fields.Pop3Port, "110");

    // For an address that no longer exists, Load returns false and leaves the fields at their
    // defaults: an empty address and SmtpAuth 1.
    CExternalAccountForm gone;
    gone.SetEditAddress("gone@provider.test");
    EXPECT_FALSE(gone.Load());
    EXPECT_EQ(gone.fields.EmailAddress, "");
    EXPECT_EQ(gone.fields.SmtpAuth, 1);
}

// Store rewrites only the external table, so Alice keeps the old address. The renamed account has
// no related accounts because her binding no longer matches it.
TEST_F(AccountForms, RenamingAnExternalAccountLeavesItsLocalAccountsBoundToTheOldAddress) {
    CExternalAccountForm form;
    form.SetEditAddress("ext@provider.test");
    ASSERT_TRUE(form.Load());
    form.fields.EmailAddress = "renamed@provider.test";
    ASSERT_EQ(form.Store(), StoreResult::Stored);
    LocalAccountInfo alice;
    ASSERT_TRUE(theDataLocalAccount.GetAccount("alice@office.test", alice));
    EXPECT_EQ(alice.ExternalEmailAddress, "ext@provider.test");
    CExternalAccountForm renamed;
    renamed.SetEditAddress("renamed@provider.test");
    ASSERT_TRUE(renamed.Load());
    EXPECT_TRUE(renamed.related.empty());
}

// This plain TEST needs no data folder. Each SSL switch sets its port text to the standard value
// for that choice: 995 or 110 for POP3, 465 or 25 for SMTP. A hand-typed value is lost on every
// click.
TEST(ExternalAccountFormRules, SslSwitchesRewriteThePortTexts) {
    CExternalAccountForm form;
    form.fields.Pop3Port = "2110";  // typed by hand: replaced on every click
    form.SetPop3Ssl(1);
    EXPECT_EQ(form.fields.Pop3Port, "995");
    form.SetPop3Ssl(0);
    EXPECT_EQ(form.fields.Pop3Port, "110");
    form.SetSmtpSsl(1);
    EXPECT_EQ(form.fields.SmtpPort, "465");
    EXPECT_EQ(form.fields.SmtpSsl, 1);
    form.SetSmtpSsl(0);
    EXPECT_EQ(form.fields.SmtpPort, "25");
}

// ParseDecimal skips leading blanks, takes one sign and stops at the first non-digit. It gives 0
// when there are no digits and clamps to INT_MAX or INT_MIN. The last case is 4294967296 + 25,
// which must clamp to INT_MAX and never wrap to 25.
TEST(PortTexts, BecomeNumbersLikeTheDecimalConversion) {
    struct Case {
        const char* text;
        int number;
    } cases[] = {
        {"110", 110},
        {"  2525", 2525},
        {"\t+995", 995},
        {"-3", -3},
        {"25abc", 25},
        {"abc", 0},
        {"", 0},
        {" ", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"4294967321", INT_MAX},
    };
    // Each text is checked three ways: directly, through the record that Store would write, and
    // through the SMTP parameters used by Test. All three must agree on the number.
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDecimal(c.text), c.number) << c.text;
        CExternalAccountForm form;
        form.fields.Pop3Port = form.fields.SmtpPort = c.text;
        EXPECT_EQ(form.Record().Pop3Port, c.number) << c.text;
        EXPECT_EQ(form.SmtpParams(nullptr).SmtpPort, c.number) << c.text;
    }
}

// A port text whose number is no port from 1 to 65535 is refused by OK and by Test, whichever
// field holds it; nothing is stored and nothing is sent. A port past 65535 must never reach a
// connection as its low 16 bits: a listener waits on that wrapped port.
TEST_F(AccountForms, PortsOutsideOneTo65535AreRefusedWhereTyped) {
    // ListenLoopback returns the listening descriptor and sets wrapped to its port. For example,
    // if wrapped is 40000, past is "105536", and its low 16 bits are again 40000.
    int wrapped = 0;
    const int listener = ListenLoopback(wrapped);
    ASSERT_GE(listener, 0);
    const std::string past = std::to_string(wrapped + 65536);
    // A case with badControl 0 is the only kind that stores an account. The others name the
    // control id that BadPort must report.
    struct Case {
        const char* pop3;
        std::string smtp;
        int badControl;  // 0: both are ports
    } cases[] = {
        {"65535", "1", 0},
        {"0", "25", kExtPop3Port},
        {"65536", "25", kExtPop3Port},
        {"85536", "25", kExtPop3Port},
        {"abc", "25", kExtPop3Port},
        {"-110", "25", kExtPop3Port},
        {"995x", "25", kExtPop3Port},  // trailing characters make no port of the leading digits
        {"110", "465 7", kExtSmtpPort},
        {"110", "48533.9", kExtSmtpPort},
        {"110", "0", kExtSmtpPort},
        {"110", "85536", kExtSmtpPort},
        {"65536", "0", kExtPop3Port},  // the first bad field is named
    };
    // The account is deleted before each case so the one stored by the first case does not turn a
    // later Store into Duplicate.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pop3) + " / " + c.smtp);
        theDataExternalAccount.DeleteAccount("ports@provider.test");
        CExternalAccountForm form;
        form.SetNewMode();
        form.fields.EmailAddress = "ports@provider.test";
        form.fields.Pop3Port = c.pop3;
        form.fields.SmtpPort = c.smtp;
        // BadPort checks both texts before anything is stored. A fault carries the control to
        // focus and the id of the message to show.
        const std::optional<PortFault> fault = form.BadPort();
        ExternalAccountInfo stored;
        if (c.badControl == 0) {
            EXPECT_FALSE(fault);
            ASSERT_EQ(form.Store(), StoreResult::Stored);
            ASSERT_TRUE(theDataExternalAccount.GetAccount("ports@provider.test", stored));
            // The stored number is the plain conversion of the text: 65535 for the only accepted
            // case.
            EXPECT_EQ(stored.Pop3Port, ParseDecimal(c.pop3));
            continue;
        }
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->control, c.badControl);
        EXPECT_EQ(fault->message, c.badControl == kExtPop3Port ? kStrBadPop3Port : kStrBadSmtpPort);
        // Store returns BadPort, and the account must still be absent from the table.
        EXPECT_EQ(form.Store(), StoreResult::BadPort);
        EXPECT_FALSE(theDataExternalAccount.GetAccount("ports@provider.test", stored));
        EXPECT_EQ(form.fields.Pop3Port, c.pop3);  // the typed text is kept

        // The same form is then aimed at the loopback listener. The bad field holds past, and the
        // good field holds the wrapped port itself. A connection through either field would show
        // up at the listener, so RunTest has to refuse before it connects at all.
        form.fields.Pop3ServerAddress = form.fields.SmtpServerAddress = "127.0.0.1";
        form.fields.Pop3Port = c.badControl == kExtPop3Port ? past : std::to_string(wrapped);
        form.fields.SmtpPort = c.badControl == kExtSmtpPort ? past : std::to_string(wrapped);
        NoProgress progress;
        EXPECT_FALSE(form.RunTest(progress));
    }
    // Nobody knocked at the wrapped port.
    pollfd knock{listener, POLLIN, 0};
    // A zero timeout makes poll report only a connection already waiting in the listen queue,
    // gathered across every case above.
    EXPECT_EQ(poll(&knock, 1, 0), 0);
    close(listener);
}

// The messages name the field by its label in both languages.
TEST(PortMessages, NameTheFieldInBothLanguages) {
    // Each message must contain its field's label in both languages, and the English one must also
    // state the upper bound 65535.
    struct Case {
        int id;
        const char* english;
        const char* chinese;
    } cases[] = {
        {kStrBadPop3Port, "Pop3 Port", "POP3端口"},
        {kStrBadSmtpPort, "Smtp Port", "SMTP端口"},
        {kStrBadImapPort, "Imap Port", "IMAP端口"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(LoadResourceString(c.id, Language::English).find(c.english), std::string::npos);
        EXPECT_NE(LoadResourceString(c.id, Language::English).find("65535"), std::string::npos);
        EXPECT_NE(LoadResourceString(c.id, Language::Chinese).find(c.chinese), std::string::npos);
    }
    // The account-gone message is compared word for word in English; in Chinese it only has to be
    // present.
    EXPECT_EQ(LoadResourceString(kStrAccountGone, Language::English), "The account no longer exists.");
    EXPECT_FALSE(LoadResourceString(kStrAccountGone, Language::Chinese).empty());
}

TEST(ComboTextRule, FirstEntryThatBeginsWithTheTextIgnoringCase) {
    const std::vector<std::string> entries = {"alpha@x.test", "Beta@x.test", "beta2@x.test"};
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"", ""},  // unbound stays unbound, never the first entry
        {"alpha@x.test", "alpha@x.test"},
        {"beta", "Beta@x.test"},
        {"BETA2", "beta2@x.test"},
        {"b", "Beta@x.test"},
        {"gamma@x.test", "gamma@x.test"},
        {"alpha@x.test.longer", "alpha@x.test.longer"},
    };
    for (const Case& c : cases) EXPECT_EQ(ComboText(entries, c.text), c.shown) << c.text;
}

// The local dialog in edit mode shows the combo text by the prefix rule, and OK stores it.
TEST_F(AccountForms, LocalEditShowsAndStoresTheComboText) {
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"ext@provider.test", "ext@provider.test"},
        {"ext@prov", "ext@provider.test"},  // no longer an account, the beginning of one
        {"OTHER@", "other@provider.test"},
        {"elsewhere@nowhere.test", "elsewhere@nowhere.test"},  // the beginning of none
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        LocalAccountInfo dave;
        dave.EmailAddress = "dave@office.test";
        dave.LoginPassword = "dave-pw";
        dave.UserName = "Dave";
        dave.ExternalEmailAddress = c.stored;
        // The fixture is not rebuilt inside this loop, so Dave is deleted before being added
        // again.
        theDataLocalAccount.DeleteAccount(dave.EmailAddress);
        ASSERT_TRUE(theDataLocalAccount.AddAccount(dave));

        CLocalAccountForm form;
        form.SetEditAddress("dave@office.test");
        ASSERT_TRUE(form.Load());
        // The combo lists the external addresses in address order, whatever the stored binding is.
        EXPECT_EQ(form.externalAddresses, (std::vector<std::string>{"ext@provider.test", "other@provider.test"}));
        EXPECT_EQ(form.fields.ExternalEmailAddress, c.shown);
        ASSERT_EQ(form.Store(), StoreResult::Stored);
        LocalAccountInfo stored;
        ASSERT_TRUE(theDataLocalAccount.GetAccount("dave@office.test", stored));
        EXPECT_EQ(stored.ExternalEmailAddress, c.shown);
        // The stored hash came back unchanged: the password still logs in.
        EXPECT_TRUE(theDataLocalAccount.CheckLogin("dave@office.test", "dave-pw"));
    }
}

// As in the external dialog, each case starts from a rebuilt folder. Only Stored cases are read
// back.
TEST_F(AccountForms, LocalOkStoresOrKeepsTheDialogOpen) {
    struct Case {
        const char* name;
        const char* edit;
        const char* address;
        const char* combo;
        StoreResult result;
    } cases[] = {
        {"add empty", nullptr, "", "", StoreResult::EmptyAddress},
        {"add existing", nullptr, "ALICE@office.test", "", StoreResult::Duplicate},
        {"add unbound", nullptr, "erin@office.test", "", StoreResult::Stored},
        {"add bound to no account", nullptr, "erin@office.test", "typed@elsewhere.test", StoreResult::Stored},
        {"add unsafe", nullptr, "..", "", StoreResult::Refused},
        {"edit letter case", "alice@office.test", "Alice@Office.test", "ext@provider.test", StoreResult::Stored},
        {"edit to existing", "alice@office.test", "bob@office.test", "", StoreResult::Duplicate},
        {"edit vanished", "gone@office.test", "gone@office.test", "", StoreResult::Gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        CLocalAccountForm form;
        if (c.edit) {
            form.SetEditAddress(c.edit);
            form.Load();
        } else {
            // Add mode also calls Load and then sets a password before the address and binding are
            // filled in.
            form.SetNewMode();
            form.Load();
            form.fields.LoginPassword = "pw";
        }
        form.fields.EmailAddress = c.address;
        form.fields.ExternalEmailAddress = c.combo;
        EXPECT_EQ(form.Store(), c.result);
        if (c.result == StoreResult::Stored) {
            LocalAccountInfo stored;
            // The account is looked up by the address just stored. In "edit letter case" that is
            // the new spelling of Alice's address.
            ASSERT_TRUE(theDataLocalAccount.GetAccount(c.address, stored));
            EXPECT_EQ(stored.EmailAddress, c.address);  // the new letter case is kept
            EXPECT_EQ(stored.ExternalEmailAddress, c.combo);
        }
    }
}

TEST_F(AccountForms, DeleteNeedsOnlyTheAddress) {
    CExternalAccountForm external;
    external.SetEditAddress("EXT@provider.test");
    EXPECT_TRUE(external.DeleteAccount());
    EXPECT_EQ(ExternalAddresses(), std::vector<std::string>{"other@provider.test"});
    CLocalAccountForm local;
    local.SetEditAddress("bob@office.test");
    EXPECT_TRUE(local.DeleteAccount());
    // Once Bob is deleted, his state reads as unknown.
    EXPECT_EQ(theDataLocalAccount.GetAccountState("bob@office.test"), AccountStateUnknown);
}

// XDG_CONFIG_HOME is pointed into the test folder, so the autostart entry is written under
// m_home/config and not in the user's own configuration. The previous value, or its absence, is
// put back in TearDown.
class OptionsForm : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        if (const char* old = getenv("XDG_CONFIG_HOME")) m_savedXdg = old, m_hadXdg = true;
        setenv("XDG_CONFIG_HOME", (m_home + "/config").c_str(), 1);
    }
    // Apply starts the three listeners, so they are stopped here before the folder is removed.
    void TearDown() override {
        theServiceSMTP.Stop();
        theServicePOP3.Stop();
        theServiceIMAP.Stop();
        if (m_hadXdg) setenv("XDG_CONFIG_HOME", m_savedXdg.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        DataFolderTest::TearDown();
    }
    std::string m_savedXdg;
    bool m_hadXdg = false;
};

// Load reads the port texts from the folder's defaults. If an autostart entry already exists, Load
// rewrites its Exec for the given program path. The path is quoted because it contains a space,
// and -mini is appended.
TEST_F(OptionsForm, OpeningReadsThePortsAndRewritesAnAutostartThatIsOn) {
    COptionsForm form;
    form.Load("/opt/quillmere");
    EXPECT_EQ(form.smtpPort, "25");
    EXPECT_EQ(form.pop3Port, "110");
    EXPECT_EQ(form.imapPort, "143");
    EXPECT_EQ(form.autoRun, 0);
    EXPECT_FALSE(PathExists(AutostartPath()));  // off stays off

    ASSERT_TRUE(WriteAutostart("/old/place/quillmere"));
    form.Load("/new place/quillmere");
    EXPECT_EQ(form.autoRun, 1);
    EXPECT_EQ(ReadAutostartExec(), "\"/new place/quillmere\" -mini");
}

// FreePort supplies three unused ports. Apply moves the three servers onto them and stores each
// text exactly as typed, so the POP3 parameter keeps its leading blank. With the box set, it also
// writes the autostart entry.
TEST_F(OptionsForm, OkMovesTheServersStoresTheTextsAndWritesOrDeletesTheAutostart) {
    const int smtp = FreePort(), pop3 = FreePort(), imap = FreePort();
    COptionsForm form;
    form.smtpPort = std::to_string(smtp);
    form.pop3Port = " " + std::to_string(pop3);  // as the C library reads it
    form.imapPort = std::to_string(imap);
    form.autoRun = 1;
    EXPECT_FALSE(form.BadPort());
    EXPECT_TRUE(form.Apply("/opt/quillmere"));
    EXPECT_EQ(theServiceSMTP.ListeningPort(), smtp);
    EXPECT_EQ(theServicePOP3.ListeningPort(), pop3);
    EXPECT_EQ(theServiceIMAP.ListeningPort(), imap);
    EXPECT_EQ(theDataSystem.GetParam("PortPOP3"), " " + std::to_string(pop3));
    EXPECT_EQ(ReadAutostartExec(), "\"/opt/quillmere\" -mini");

    // A text that is no port from 1 to 65535 is refused, the first bad field named: nothing is
    // restarted, stored or written, and the texts stay as typed.
    struct Case {
        // Each case expects the control of the first bad field, checked in the order SMTP, POP3,
        // IMAP, and its message. In the second case the POP3 text is named even though the IMAP
        // one is bad too.
        const char* smtp;
        const char* pop3;
        const char* imap;
        int control;
        int message;
    } cases[] = {
        {"abc", "110", "143", kOptSmtpPort, kStrBadSmtpPort},
        {"25", "abc", "65536", kOptPop3Port, kStrBadPop3Port},
        {"25", "110", "0", kOptImapPort, kStrBadImapPort},
        {"25", "110", "65536", kOptImapPort, kStrBadImapPort},
        {"25", "", "143", kOptPop3Port, kStrBadPop3Port},
        {"65561", "110", "143", kOptSmtpPort, kStrBadSmtpPort},  // never its low 16 bits (25)
        {"25", "-1", "143", kOptPop3Port, kStrBadPop3Port},
        {"48533.9", "110", "143", kOptSmtpPort, kStrBadSmtpPort},  // never its leading digits
        {"25", "110x", "143", kOptPop3Port, kStrBadPop3Port},
        {"25", "110", "143 7", kOptImapPort, kStrBadImapPort},
        {"25", "110", "+143", kOptImapPort, kStrBadImapPort},
    };
    // Every case clears the box. A refused Apply must therefore leave the autostart entry written
    // above in place, keep the servers on their ports and keep the stored parameters. "+143" is
    // refused here, while the leading blank above was accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.smtp) + " / " + c.pop3 + " / " + c.imap);
        form.smtpPort = c.smtp;
        form.pop3Port = c.pop3;
        form.imapPort = c.imap;
        form.autoRun = 0;
        const std::optional<PortFault> fault = form.BadPort();
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->control, c.control);
        EXPECT_EQ(fault->message, c.message);
        EXPECT_FALSE(form.Apply("/opt/quillmere"));
        EXPECT_EQ(theServiceSMTP.ListeningPort(), smtp);
        EXPECT_EQ(theServicePOP3.ListeningPort(), pop3);
        EXPECT_EQ(theServiceIMAP.ListeningPort(), imap);
        EXPECT_EQ(theDataSystem.GetParam("PortSMTP"), std::to_string(smtp));
        EXPECT_EQ(theDataSystem.GetParam("PortIMAP"), std::to_string(imap));
        EXPECT_TRUE(PathExists(AutostartPath()));
        // The POP3 text is compared after the refusal to show that Apply keeps what was typed.
        EXPECT_EQ(form.pop3Port, c.pop3);
    }

    // The box is still clear from the last case, so this valid Apply deletes the autostart entry.
    form.smtpPort = std::to_string(smtp);
    form.pop3Port = std::to_string(pop3);
    form.imapPort = std::to_string(imap);
    EXPECT_TRUE(form.Apply("/opt/quillmere"));
    EXPECT_FALSE(PathExists(AutostartPath()));

    // An entry with an empty Exec counts as off and is deleted by the next OK with the box clear.
    std::filesystem::create_directories(m_home + "/config/autostart");
    // The entry is written by hand with an empty Exec, which Load reads as off.
    std::ofstream(AutostartPath()) << "[Desktop Entry]\nExec=\n";
    form.Load("/opt/quillmere");
    EXPECT_EQ(form.autoRun, 0);
    // The return value is not checked here; only the deletion of the entry matters.
    form.Apply("/opt/quillmere");
    EXPECT_FALSE(PathExists(AutostartPath()));
}

}  // namespace
