// The account dialogs and the Options dialog as real windows (under Xvfb): driven through their
// controls with the toolkit's modal hook standing in for the modal loops, against a real
// database, real providers on 127.0.0.1 and a temporary XDG_CONFIG_HOME; and a screenshot of
// each dialog in English and in Chinese.

#include "wx_test_support.h"

#include <sys/socket.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/wx.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "console/account_dialog_templates.h"
#include "console/autostart.h"
#include "console/console_ids.h"
#include "console/wx/external_account_dialog.h"
#include "console/wx/local_account_dialog.h"
#include "console/wx/main_frame.h"
#include "console/wx/options_dialog.h"
#include "loopback.h"
#include "net/job_pool.h"
#include "platform/program_folder.h"
#include "services/imap/service_imap.h"
#include "services/pop3/service_pop3.h"
#include "services/smtp/service_smtp.h"
#include "program_folder.h"

namespace {

// A message box expected next; its text is appended to `seen`, and it is answered with OK.
Expect<wxMessageDialog> MessageBox(std::vector<std::string>& seen, wxWindow* disabledParent = nullptr) {
    return Expect<wxMessageDialog>([&seen, disabledParent](wxMessageDialog* box) {
        seen.push_back(std::string(box->GetMessage().utf8_str()));
        if (disabledParent) {
            EXPECT_FALSE(disabledParent->IsEnabled()) << "input open during a test";
        }
        return wxID_OK;
    });
}

void Toggle(wxWindow* box) {
    auto* check = static_cast<wxCheckBox*>(box);
    check->SetValue(!check->GetValue());
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(check->GetValue() ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(event);
}

// The first line a server sends on 127.0.0.1:port; empty when nothing answers.
std::string Greeting(int port) {
    std::string line;
    int fd = ConnectLoopback(port);
    if (fd < 0) return line;
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[512];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) line.assign(buffer, static_cast<size_t>(n));
    ::close(fd);
    return line;
}

class DialogTest : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        SetLanguage("en_US");
        setenv("XDG_CONFIG_HOME", (m_home + "/config").c_str(), 1);
    }
    void TearDown() override {
        if (m_frame) {
            m_frame->Destroy();
            Pump(40);
        }
        theServiceSMTP.Stop();
        theServicePOP3.Stop();
        theServiceIMAP.Stop();
        theJobPool.Stop();
        DataFolderTest::TearDown();
    }
    CQuillmereDlg* Frame() {
        if (!m_frame) m_frame = new CQuillmereDlg();
        return m_frame;
    }
    static void AddExternal(const std::string& address, int pop3Port = 110, int smtpPort = 25) {
        ExternalAccountInfo a = ExternalAccount(address, "me", "pw", "127.0.0.1", "127.0.0.1");
        a.Pop3Port = pop3Port;
        a.SmtpPort = smtpPort;
        ASSERT_TRUE(theDataExternalAccount.AddAccount(a));
    }
    static std::vector<std::string> ListColumn0(wxListCtrl* list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->GetItemCount(); ++i) out.push_back(std::string(list->GetItemText(i).utf8_str()));
        return out;
    }
    CQuillmereDlg* m_frame = nullptr;
};

TEST_F(DialogTest, ExternalAccountAddedThroughItsDialogAppearsInTheList) {
    GTestModalHook hook;
    // First OK with an empty address: the dialog stays open and nothing is said; then a new
    // address closes it.
    Expect<CDlgExternalAccount> fill([](CDlgExternalAccount* dlg) {
        EXPECT_EQ(dlg->isNew, 1);
        EXPECT_EQ(TextOf(dlg->Control(kExtPop3Port)), "110");
        Click(dlg->Control(kBtnOk));
        EXPECT_NE(dlg->GetReturnCode(), wxID_OK);
        Type(dlg->Control(kExtEmailAddress), "me@provider.test");
        Type(dlg->Control(kExtLoginUsername), "me");
        Type(dlg->Control(kExtLoginPassword), "secret");
        Type(dlg->Control(kExtPop3Server), "127.0.0.1");
        Toggle(dlg->Control(kExtPop3Ssl));
        EXPECT_EQ(TextOf(dlg->Control(kExtPop3Port)), "995");
        Toggle(dlg->Control(kExtSmtpSsl));
        EXPECT_EQ(TextOf(dlg->Control(kExtSmtpPort)), "465");
        Toggle(dlg->Control(kExtSmtpSsl));
        EXPECT_EQ(TextOf(dlg->Control(kExtSmtpPort)), "25");
        Click(dlg->Control(kBtnOk));
        return Result(dlg);
    });
    hook.AddExpectation(fill);
    Frame()->RunCommand(kCmdAddExternal);
    hook.CheckUnmetExpectations();
    EXPECT_EQ(ListColumn0(Frame()->List()), std::vector<std::string>{"me@provider.test"});
    ExternalAccountInfo stored;
    ASSERT_TRUE(theDataExternalAccount.GetAccount("me@provider.test", stored));
    EXPECT_EQ(stored.Pop3Port, 995);
    EXPECT_EQ(stored.Pop3Ssl, 1);
    EXPECT_EQ(stored.SmtpSsl, 0);
    EXPECT_EQ(stored.LoginPassword, "secret");
}

TEST_F(DialogTest, ExternalEditOpensFoldedAndShowsItsLocalAccountsWhenUnfolded) {
    AddExternal("me@provider.test", 2110);
    ASSERT_TRUE(AddLocalAccount("alice@office.test", "pw", "Alice", "ME@provider.test"));

    CDlgExternalAccount dlg(nullptr, "me@provider.test");
    EXPECT_EQ(TextOf(dlg.Control(kExtPop3Port)), "2110");
    auto* list = static_cast<wxListCtrl*>(dlg.Control(kExtRelatedList));
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0), "Alice");
    EXPECT_EQ(list->GetItemText(0, 1), "alice@office.test");
    auto* expand = static_cast<wxButton*>(dlg.Control(kExtExpand));
    wxWindow* label = dlg.Control(kExtRelatedLabel);
    const wxRect listRect = list->GetRect();
    // Folded: nothing of the related part shows (not even the top of its label) and none of it
    // is shown to take the focus.
    const auto folded = [&] {
        EXPECT_EQ(dlg.Expanded(), 0);
        EXPECT_EQ(expand->GetLabel(), ">>");
        EXPECT_LE(dlg.GetClientSize().GetHeight(), label->GetRect().GetTop());
        EXPECT_FALSE(list->IsShown());
        EXPECT_FALSE(label->IsShown());
    };
    folded();
    Click(expand);
    EXPECT_EQ(dlg.Expanded(), 1);
    EXPECT_EQ(expand->GetLabel(), "<<");
    EXPECT_GT(dlg.GetClientSize().GetHeight(), listRect.GetBottom());
    EXPECT_TRUE(list->IsShown());
    EXPECT_TRUE(label->IsShown());
    Click(expand);
    folded();
}

TEST_F(DialogTest, RefusedStoreIsSaidAndKeepsWhatWasTyped) {
    GTestModalHook hook;
    std::vector<std::string> boxes;
    auto box = MessageBox(boxes);
    Expect<CDlgExternalAccount> fill([](CDlgExternalAccount* dlg) {
        Type(dlg->Control(kExtEmailAddress), "bad/name@provider.test");
        Type(dlg->Control(kExtLoginUsername), "typed");
        Click(dlg->Control(kBtnOk));
        EXPECT_EQ(TextOf(dlg->Control(kExtLoginUsername)), "typed");
        return Result(dlg);
    });
    hook.AddExpectation(fill);
    hook.AddExpectation(box);
    EXPECT_EQ(Frame()->List()->GetItemCount(), 0);
    Frame()->RunCommand(kCmdAddExternal);
    hook.CheckUnmetExpectations();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], LoadResourceString(kStrAccountNotStored));
    EXPECT_EQ(Frame()->List()->GetItemCount(), 0);
}

// Shows a dialog and captures it into build/screenshots/<name>.png.
void Screenshot(wxDialog* dlg, const std::string& name) {
    dlg->Show();
    dlg->Raise();
    Pump(800);
    const std::string folder = BuildPath("screenshots");
    MakeFolder(folder);
    SaveScreenshot(dlg, folder + "/" + name + ".png");
    dlg->Hide();
    Pump(200);
}

// A port outside 1 to 65535 is refused by OK and by Test where it was typed: the message names the
// field, the text stays and the cursor is put there; nothing is stored and no test runs.
TEST_F(DialogTest, PortOutsideTheRangeIsRefusedAndTheFieldNamed) {
    for (const char* language : {"en", "zh"}) {
        SetLanguage(std::string(language) == "zh" ? "zh_CN" : "en_US");
        GTestModalHook hook;
        std::vector<std::string> boxes;
        auto box = MessageBox(boxes), box2 = MessageBox(boxes);
        CDlgExternalAccount dlg(nullptr, std::string());
        dlg.Show();
        Type(dlg.Control(kExtEmailAddress), "ports@provider.test");
        Type(dlg.Control(kExtPop3Server), "127.0.0.1");
        Type(dlg.Control(kExtSmtpServer), "127.0.0.1");
        Type(dlg.Control(kExtPop3Port), "85536");
        hook.AddExpectation(box);
        Click(dlg.Control(kBtnOk));
        EXPECT_NE(dlg.GetReturnCode(), wxID_OK);
        EXPECT_EQ(TextOf(dlg.Control(kExtPop3Port)), "85536");
        EXPECT_EQ(wxWindow::FindFocus(), dlg.Control(kExtPop3Port));
        Screenshot(&dlg, std::string("bad-port-dialog-") + language);

        Type(dlg.Control(kExtPop3Port), "65535");
        Type(dlg.Control(kExtSmtpPort), "0");
        hook.AddExpectation(box2);
        Click(dlg.Control(kExtTest));  // only the message: no probe, no "Test Failed"
        hook.CheckUnmetExpectations();
        EXPECT_EQ(TextOf(dlg.Control(kExtSmtpPort)), "0");
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0], LoadResourceString(kStrBadPop3Port));
        EXPECT_EQ(boxes[1], LoadResourceString(kStrBadSmtpPort));
        ExternalAccountInfo stored;
        EXPECT_FALSE(theDataExternalAccount.GetAccount("ports@provider.test", stored));
    }
}

// OK on an account that was deleted while its dialog was open says so (not the store failure's
// folder-name hint) and ends the dialog; the list then shows what is stored.
TEST_F(DialogTest, OkOnAnAccountDeletedMeanwhileSaysItNoLongerExists) {
    for (const char* language : {"en", "zh"}) {
        SetLanguage(std::string(language) == "zh" ? "zh_CN" : "en_US");
        // Each round opens the dialog on a stored account: one already gone at opening shows the
        // empty fields, and OK on an empty address says nothing.
        AddExternal("gone@provider.test");
        GTestModalHook hook;
        std::vector<std::string> boxes;
        auto box = MessageBox(boxes);
        CDlgExternalAccount dlg(nullptr, "gone@provider.test");
        EXPECT_EQ(TextOf(dlg.Control(kExtEmailAddress)), "gone@provider.test");
        ASSERT_TRUE(theDataExternalAccount.DeleteAccount("gone@provider.test"));
        Type(dlg.Control(kExtLoginUsername), "changed");
        hook.AddExpectation(box);
        Click(dlg.Control(kBtnOk));
        hook.CheckUnmetExpectations();
        EXPECT_EQ(dlg.GetReturnCode(), wxID_OK);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], LoadResourceString(kStrAccountGone));
        ExternalAccountInfo stored;
        EXPECT_FALSE(theDataExternalAccount.GetAccount("gone@provider.test", stored));
    }
}

TEST_F(DialogTest, LocalAccountBoundThroughTheCombo) {
    AddExternal("zeta@provider.test");
    AddExternal("Alpha@provider.test");
    GTestModalHook hook;
    Expect<CDlgLocalAccount> fill([](CDlgLocalAccount* dlg) {
        auto* combo = static_cast<wxComboBox*>(dlg->Control(kLocExternalAddress));
        EXPECT_EQ(combo->GetCount(), 2u);
        EXPECT_EQ(combo->GetString(0), "Alpha@provider.test");  // sorted
        EXPECT_EQ(combo->GetValue(), "");                       // unbound until chosen
        Type(dlg->Control(kLocEmailAddress), "bob@office.test");
        Type(dlg->Control(kLocLoginPassword), "bob-pw");
        Type(dlg->Control(kLocUserName), "Bob");
        combo->SetSelection(1);
        Click(dlg->Control(kBtnOk));
        return Result(dlg);
    });
    hook.AddExpectation(fill);
    Frame()->RunCommand(kCmdAddLocal);
    hook.CheckUnmetExpectations();
    LocalAccountInfo bob;
    ASSERT_TRUE(theDataLocalAccount.GetAccount("bob@office.test", bob));
    EXPECT_EQ(bob.ExternalEmailAddress, "zeta@provider.test");
    EXPECT_TRUE(theDataLocalAccount.CheckLogin("bob@office.test", "bob-pw"));
    EXPECT_EQ(ListColumn0(Frame()->List()), std::vector<std::string>{"bob@office.test"});

    // Edit: a stored address that is the beginning of an account's shows that account.
    bob.LoginPassword = "bob-pw";
    bob.ExternalEmailAddress = "alp";
    ASSERT_TRUE(theDataLocalAccount.UpdateAccount("bob@office.test", bob));
    CDlgLocalAccount edit(nullptr, "bob@office.test");
    EXPECT_EQ(static_cast<wxComboBox*>(edit.Control(kLocExternalAddress))->GetValue(), "Alpha@provider.test");
    Click(edit.Control(kBtnOk));
    EXPECT_EQ(edit.GetReturnCode(), wxID_OK);
    ASSERT_TRUE(theDataLocalAccount.GetAccount("bob@office.test", bob));
    EXPECT_EQ(bob.ExternalEmailAddress, "Alpha@provider.test");
    EXPECT_TRUE(theDataLocalAccount.CheckLogin("bob@office.test", "bob-pw"));  // hash kept
}

TEST_F(DialogTest, OptionsMoveSmtpToANewPortAndWriteRewriteAndDeleteTheAutostart) {
    ASSERT_TRUE(theJobPool.Start());
    const int first = FreePort();
    ASSERT_EQ(theServiceSMTP.Start(first), 1);
    ASSERT_EQ(Greeting(first).substr(0, 4), "220 ");
    const int moved = FreePort(), pop3 = FreePort(), imap = FreePort();
    Frame();
    std::vector<LogEntry> before;
    theDataLog.ReadTodayLog(before);

    GTestModalHook hook;
    Expect<CDlgOptions> change([moved, pop3, imap](CDlgOptions* dlg) {
        EXPECT_EQ(TextOf(dlg->Control(kOptSmtpPort)), "25");  // the setting, not the live port
        EXPECT_FALSE(static_cast<wxCheckBox*>(dlg->Control(kOptAutoRun))->GetValue());
        Type(dlg->Control(kOptSmtpPort), std::to_string(moved));
        Type(dlg->Control(kOptPop3Port), std::to_string(pop3));
        Type(dlg->Control(kOptImapPort), std::to_string(imap));
        Toggle(dlg->Control(kOptAutoRun));
        Click(dlg->Control(kBtnOk));
        return Result(dlg);
    });
    hook.AddExpectation(change);
    Frame()->RunCommand(kCmdOptions);
    hook.CheckUnmetExpectations();
    EXPECT_EQ(Greeting(moved).substr(0, 4), "220 ");
    EXPECT_EQ(Greeting(first), "");
    EXPECT_EQ(theDataSystem.GetParam("PortSMTP"), std::to_string(moved));
    std::vector<LogEntry> after;
    theDataLog.ReadTodayLog(after);
    ASSERT_EQ(after.size(), before.size() + 3);
    EXPECT_EQ(after[before.size()].logdest.substr(0, 4), "IMAP");
    EXPECT_EQ(after[before.size() + 1].logdest.substr(0, 4), "POP3");
    EXPECT_EQ(after[before.size() + 2].logdest, theServiceSMTP.GetStatusText());
    const std::string program = ProgramExecutablePath();
    EXPECT_EQ(ReadAutostartExec(), QuoteExecArgument(program) + " -mini");

    // Opening while it is on rewrites it for the present program path, also when cancelled.
    ASSERT_TRUE(WriteAutostart("/somewhere/old/quillmere"));
    Expect<CDlgOptions> cancel([](CDlgOptions* dlg) {
        EXPECT_TRUE(static_cast<wxCheckBox*>(dlg->Control(kOptAutoRun))->GetValue());
        return wxID_CANCEL;
    });
    hook.AddExpectation(cancel);
    Frame()->RunCommand(kCmdOptions);
    EXPECT_EQ(ReadAutostartExec(), QuoteExecArgument(program) + " -mini");

    Expect<CDlgOptions> off([](CDlgOptions* dlg) {
        Toggle(dlg->Control(kOptAutoRun));
        Click(dlg->Control(kBtnOk));
        return Result(dlg);
    });
    hook.AddExpectation(off);
    Frame()->RunCommand(kCmdOptions);
    hook.CheckUnmetExpectations();
    EXPECT_FALSE(PathExists(AutostartPath()));
    EXPECT_EQ(Greeting(moved).substr(0, 4), "220 ");  // OK without change keeps it listening
}

// The providers of the account test: Dovecot and aiosmtpd, run by dialog_peers.py until its
// standard input closes.
class Providers {
public:
    Providers() {
        const std::string tests = getenv("QUILL_TEST_SOURCE") ? getenv("QUILL_TEST_SOURCE") : "tests";
        const std::string script = tests + "/dialogs_wx/dialog_peers.py";
        setenv("PYTHONPATH", (tests + "/peers").c_str(), 1);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string python = "/usr/bin/python3", user = "me", password = "pw";
        char* argv[] = {python.data(), const_cast<char*>(script.c_str()), user.data(), password.data(), nullptr};
        if (posix_spawn(&m_pid, python.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_input = in[1];
        FILE* output = fdopen(out[0], "r");
        char line[1024] = {0};
        if (output && fgets(line, sizeof line, output)) std::sscanf(line, "pop3=%d smtp=%d", &pop3, &smtp);
        if (output) fclose(output);
    }
    ~Providers() {
        if (m_input >= 0) close(m_input);  // its end of input stops it
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    int pop3 = 0, smtp = 0;

private:
    pid_t m_pid = -1;
    int m_input = -1;
};

TEST_F(DialogTest, TestShowsTestOkOrTestFailedAgainstTheLoopbackProviders) {
    Providers providers;
    ASSERT_GT(providers.pop3, 0);
    ASSERT_GT(providers.smtp, 0);
    AddExternal("me@provider.test", providers.pop3, providers.smtp);
    // The SMTP server is not running: the probe does not need it.
    ASSERT_EQ(theServiceSMTP.IsRunning(), 0);

    GTestModalHook hook;
    std::vector<std::string> boxes;
    CDlgExternalAccount dlg(nullptr, "me@provider.test");
    auto* gauge = static_cast<wxGauge*>(dlg.Control(kExtProgress));
    auto ok = MessageBox(boxes);
    hook.AddExpectation(ok);
    Click(dlg.Control(kExtTest));
    hook.CheckUnmetExpectations();
    EXPECT_EQ(boxes, std::vector<std::string>{LoadResourceString(kStrTestOk)});
    EXPECT_EQ(gauge->GetValue(), 15);  // 5 POP3 steps and 10 SMTP steps
    EXPECT_FALSE(gauge->IsShown());
    EXPECT_TRUE(dlg.IsEnabled());

    // A wrong password: the plain probe shows its code while the dialog's input is disabled,
    // then "Test Failed"; the SMTP probe does not run.
    boxes.clear();
    Type(dlg.Control(kExtLoginPassword), "wrong");
    auto code = MessageBox(boxes, &dlg);
    auto failed = MessageBox(boxes);
    hook.AddExpectation(code);
    hook.AddExpectation(failed);
    Click(dlg.Control(kExtTest));
    hook.CheckUnmetExpectations();
    EXPECT_EQ(boxes, (std::vector<std::string>{"-8", LoadResourceString(kStrTestFailed)}));
    EXPECT_EQ(gauge->GetValue(), 4);
    EXPECT_FALSE(gauge->IsShown());
    EXPECT_TRUE(dlg.IsEnabled());
    // Nothing was stored by the tests.
    ExternalAccountInfo stored;
    ASSERT_TRUE(theDataExternalAccount.GetAccount("me@provider.test", stored));
    EXPECT_EQ(stored.LoginPassword, "pw");
}

TEST_F(DialogTest, ScreenshotsOfEachDialogInBothLanguages) {
    // A provider's usual ports over TLS: Quillmere speaks TLS from the first byte, not STARTTLS.
    ExternalAccountInfo group =
        ExternalAccount("group@provider.test", "me", "pw", "pop.provider.test", "smtp.provider.test");
    group.Pop3Port = 995;
    group.Pop3Ssl = 1;
    group.SmtpPort = 465;
    group.SmtpSsl = 1;
    ASSERT_TRUE(theDataExternalAccount.AddAccount(group));
    ASSERT_TRUE(AddLocalAccount("alice@office.test", "pw", "Alice", "group@provider.test"));
    for (const char* language : {"en", "zh"}) {
        SetLanguage(std::string(language) == "zh" ? "zh_CN" : "en_US");
        {
            CDlgExternalAccount dlg(nullptr, "group@provider.test");
            Click(dlg.Control(kExtExpand));  // unfolded: the related list shows
            Screenshot(&dlg, std::string("external-account-") + language);
        }
        {
            CDlgLocalAccount dlg(nullptr, "alice@office.test");
            Screenshot(&dlg, std::string("local-account-") + language);
        }
        {
            CDlgOptions dlg(nullptr);
            Screenshot(&dlg, std::string("options-") + language);
        }
    }
}

}  // namespace
