// The main window as a real window on a virtual display: the views filled from a real database,
// the exit and delete questions answered through the toolkit's modal hook, resizing, the light
// while a session runs, and a screenshot in each language.

#include "wx_test_support.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/generic/msgdlgg.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <functional>
#include <string>
#include <vector>

#include "console/account_dialog_templates.h"
#include "console/app.h"
#include "console/console_ids.h"
#include "console/led_model.h"
#include "console/wx/clipboard.h"
#include "console/wx/external_account_dialog.h"
#include "console/wx/led_window.h"
#include "console/wx/local_account_dialog.h"
#include "console/wx/main_frame.h"
#include "console/wx/status_bar.h"
#include "program_folder.h"
#include "loopback.h"
#include "net/job_pool.h"
#include "platform/resource_strings.h"
#include "services/pop3/service_pop3.h"

// The questions are the toolkit's own message dialogs: the answer, and the text they asked.
template <>
class wxExpectModal<wxGenericMessageDialog> : public wxExpectModalBase<wxGenericMessageDialog> {
public:
    explicit wxExpectModal(int answer, const char* question = nullptr) : m_answer(answer), m_question(question) {}

protected:
    int OnInvoked(wxGenericMessageDialog* dialog) const override {
        if (m_question) {
            EXPECT_EQ(dialog->GetMessage().utf8_string(), m_question);
        }
        return m_answer;
    }

private:
    int m_answer;
    const char* m_question;
};
using Question = wxExpectModal<wxGenericMessageDialog>;

// SIGTERM while a question is open: the shut-down arrives from inside the dialog.
class StopDuringQuestion : public wxExpectModalBase<wxGenericMessageDialog, StopDuringQuestion> {
public:
    explicit StopDuringQuestion(CQuillmereDlg* frame) : m_frame(frame) {}

protected:
    int OnInvoked(wxGenericMessageDialog*) const override {
        m_frame->ShutDown();
        return wxID_YES;  // the user's late Yes changes nothing any more
    }

private:
    CQuillmereDlg* m_frame;
};

namespace {

std::string Cell(wxListCtrl* list, long row, int column) { return list->GetItemText(row, column).utf8_string(); }

// Focuses and selects the row whose first column is text; false when none.
bool SelectRow(wxListCtrl* list, const std::string& text) {
    for (long i = 0; i < list->GetItemCount(); ++i) {
        if (Cell(list, i, 0) != text) continue;
        list->SetItemState(i, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED,
                           wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
        return true;
    }
    return false;
}

void SelectView(wxTreeCtrl* tree, int index) {
    wxTreeItemIdValue cookie;
    wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie);
    for (int i = 0; i < index; ++i) item = tree->GetNextChild(tree->GetRootItem(), cookie);
    tree->SelectItem(item);
}

class ConsoleWindow : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        setenv("QUILLMERE_HOME", m_home.c_str(), 1);
        SetLanguage("en");
        ExternalAccountInfo external =
            ExternalAccount("me@provider.test", "me", "never-shown", "pop.provider.test", "smtp.provider.test");
        external.SmtpPort = 465;
        external.SmtpSsl = 1;
        ASSERT_TRUE(theDataExternalAccount.AddAccount(external));
        external.EmailAddress = "other@provider.test";
        external.Pop3Ssl = 1;
        external.Pop3Port = 995;
        ASSERT_TRUE(theDataExternalAccount.AddAccount(external));
        ASSERT_TRUE(AddLocalAccount("alice@example.test", "pw", "Alice", "me@provider.test"));
    }

    void TearDown() override {
        if (m_frame && !m_frame->ShutDownDone()) {
            m_frame->Hide();
            m_frame->Destroy();
        }
        wxTheApp->ProcessIdle();  // deletes the destroyed window
        Pump(50);
        m_frame = nullptr;
        DataFolderTest::TearDown();
    }

    CQuillmereDlg* Open() {
        m_frame = new CQuillmereDlg;
        m_frame->StartShowing(false);
        Pump(300);
        return m_frame;
    }

    // The real pointer, through the toolkit's input simulator, on a point of the list.
    void PointAt(const wxPoint& inList) {
        m_sim.MouseMove(m_frame->List()->ClientToScreen(inList));
        Pump(100);
    }
    wxPoint RowPoint(long row) const {
        wxRect r;
        EXPECT_TRUE(m_frame->List()->GetItemRect(row, r));
        return wxPoint(r.x + 30, r.y + r.height / 2);
    }
    // Below the last row: no row under the pointer.
    wxPoint EmptyPoint() const {
        const wxPoint last = RowPoint(m_frame->List()->GetItemCount() - 1);
        const wxPoint below(last.x, last.y + 60);
        EXPECT_LT(below.y, m_frame->List()->GetClientSize().y - 40);
        return below;
    }
    void DoubleClick(const wxPoint& inList) {
        PointAt(inList);
        m_sim.MouseDblClick();
        Pump(1000);  // so that the next press is not taken for a third click
    }
    void RightClick(const wxPoint& inList) {
        PointAt(inList);
        m_sim.MouseClick(wxMOUSE_BTN_RIGHT);
        Pump(300);
    }

    wxWeakRef<CQuillmereDlg> m_frame;  // null once the window is deleted
    wxUIActionSimulator m_sim;
};

// Watches the window's pop-up menus: when one opens, its item texts are kept and a moment later
// the keys play the user: Down to the chosen item (1 is the first) and Enter, or Escape for 0.
class PopupPlayer {
public:
    explicit PopupPlayer(wxWindow* owner) : m_owner(owner) {
        m_owner->Bind(wxEVT_MENU_OPEN, &PopupPlayer::OnOpen, this);
        m_keys.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PressKeys(); });
    }
    ~PopupPlayer() { m_owner->Unbind(wxEVT_MENU_OPEN, &PopupPlayer::OnOpen, this); }

    void Choose(int item) {
        m_choice = item;
        opened = 0;
        items.clear();
    }

    int opened = 0;
    std::vector<std::string> items;

private:
    void OnOpen(wxMenuEvent& event) {
        event.Skip();
        if (!event.IsPopup()) return;
        ++opened;
        for (const wxMenuItem* item : event.GetMenu()->GetMenuItems())
            items.push_back(item->GetItemLabelText().utf8_string());
        m_keys.StartOnce(300);  // once the menu holds the keyboard
    }
    void PressKeys() {
        wxUIActionSimulator sim;
        for (int i = 0; i < m_choice; ++i) sim.Char(WXK_DOWN);
        sim.Char(m_choice > 0 ? WXK_RETURN : WXK_ESCAPE);
    }

    wxWindow* m_owner;
    wxTimer m_keys;
    int m_choice = 0;
};

}  // namespace

TEST_F(ConsoleWindow, ViewsAreFilledFromTheDatabase) {
    CQuillmereDlg* frame = Open();
    wxListCtrl* list = frame->List();
    EXPECT_EQ(frame->CurrentView(), kViewExternal);
    ASSERT_EQ(list->GetColumnCount(), 10);
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(Cell(list, 0, 0), "me@provider.test");
    EXPECT_EQ(Cell(list, 0, 4), "110");
    EXPECT_EQ(Cell(list, 0, 7), "465");
    EXPECT_EQ(Cell(list, 0, 8), "Yes");
    EXPECT_EQ(Cell(list, 1, 5), "Yes");
    EXPECT_EQ(Cell(list, 1, 4), "995");
    for (long r = 0; r < list->GetItemCount(); ++r)
        for (int c = 0; c < list->GetColumnCount(); ++c) EXPECT_NE(Cell(list, r, c), "never-shown");

    SelectView(frame->Tree(), 1);
    EXPECT_EQ(frame->CurrentView(), kViewLocal);
    ASSERT_EQ(list->GetColumnCount(), 4);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(Cell(list, 0, 2), "Alice");
    EXPECT_EQ(Cell(list, 0, 3), "me@provider.test");

    // The root keeps what the list showed.
    frame->Tree()->SelectItem(frame->Tree()->GetRootItem());
    EXPECT_EQ(frame->CurrentView(), kViewRoot);
    EXPECT_EQ(list->GetColumnCount(), 4);
    EXPECT_EQ(list->GetItemCount(), 1);

    // The window's opening wrote one "system" start row each for IMAP, POP3 and SMTP.
    SelectView(frame->Tree(), 2);
    ASSERT_EQ(list->GetItemCount(), 3);
    for (long r = 0; r < 3; ++r) {
        EXPECT_EQ(Cell(list, r, 1), "system");
        EXPECT_EQ(Cell(list, r, 2), "start");
    }
    EXPECT_EQ(Cell(list, 0, 3).rfind("IMAP ", 0), 0u);
    EXPECT_EQ(Cell(list, 1, 3).rfind("POP3 ", 0), 0u);
    EXPECT_EQ(Cell(list, 2, 3).rfind("SMTP ", 0), 0u);

    // Tool tips are the strings of the command ids; the button texts come from string 102.
    EXPECT_EQ(frame->ToolBar()->GetToolShortHelp(kCmdAddExternal), "Add External Account");
    EXPECT_EQ(frame->ToolBar()->GetToolShortHelp(kCmdHide), "Hide");
    EXPECT_EQ(frame->ToolBar()->FindById(kCmdHelp)->GetLabel(), "Help");
}

TEST_F(ConsoleWindow, EveryWayOutAsksTheExitQuestion) {
    CQuillmereDlg* frame = Open();
    auto escape = [frame] {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(key);
    };
    auto menuExit = [frame] {
        wxCommandEvent menu(wxEVT_MENU, kCmdCancel);
        frame->GetEventHandler()->ProcessEvent(menu);
    };
    const std::function<void()> ways[] = {
        [frame] { frame->RunCommand(kCmdOk); },
        [frame] { frame->RunCommand(kCmdCancel); },
        escape,
        menuExit,
        [frame] { frame->Close(); },
    };
    for (const auto& way : ways) {
        wxTEST_DIALOG(way(), Question(wxID_NO, "Are you sure to exit?"));
        ASSERT_FALSE(frame->ShutDownDone());
        EXPECT_TRUE(frame->IsShown());
    }
    // The "close" of a later "-uninstall" asks the same; No keeps the program.
    wxTEST_DIALOG(EXPECT_FALSE(frame->AskToClose()), Question(wxID_NO, "Are you sure to exit?"));
    wxTEST_DIALOG(frame->Close(), Question(wxID_YES));
    EXPECT_TRUE(frame->ShutDownDone());
    Pump(100);
}

TEST_F(ConsoleWindow, DeleteAsksThenRemovesTheFocusedSelectedAccount) {
    CQuillmereDlg* frame = Open();
    wxListCtrl* list = frame->List();
    auto deleteKey = [frame] {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_DELETE;
        frame->GetEventHandler()->ProcessEvent(key);
    };
    ASSERT_TRUE(SelectRow(list, "other@provider.test"));
    wxTEST_DIALOG(deleteKey(), Question(wxID_NO, "Are you sure to delete?"));
    EXPECT_EQ(list->GetItemCount(), 2);
    wxTEST_DIALOG(deleteKey(), Question(wxID_YES));
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(Cell(list, 0, 0), "me@provider.test");
    EXPECT_FALSE(theDataExternalAccount.AccountExists("other@provider.test"));

    // Without a selected row the question comes and nothing goes.
    wxTEST_DIALOG(frame->RunCommand(kCmdDelete), Question(wxID_YES));
    EXPECT_EQ(list->GetItemCount(), 1);

    // In the Log view the question comes, and then nothing happens.
    SelectView(frame->Tree(), 2);
    long rows = list->GetItemCount();
    ASSERT_GT(rows, 0);
    list->SetItemState(0, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
    wxTEST_DIALOG(deleteKey(), Question(wxID_YES));
    EXPECT_EQ(list->GetItemCount(), rows);
    EXPECT_TRUE(theDataExternalAccount.AccountExists("me@provider.test"));
    LocalAccountInfo alice;
    EXPECT_TRUE(theDataLocalAccount.GetAccount("alice@example.test", alice));
}

TEST_F(ConsoleWindow, DoubleClickOnARowEditsThatAccount) {
    CQuillmereDlg* frame = Open();
    wxListCtrl* list = frame->List();
    frame->Raise();
    Pump(200);

    // External Account view. Cancel leaves the list as it was, even when the table changed.
    ASSERT_EQ(Cell(list, 1, 0), "other@provider.test");
    wxTEST_DIALOG(DoubleClick(RowPoint(1)), Expect<CDlgExternalAccount>([](CDlgExternalAccount* dlg) {
                      EXPECT_EQ(dlg->isNew, 0);
                      EXPECT_EQ(dlg->editAddress, "other@provider.test");
                      EXPECT_EQ(TextOf(dlg->Control(kExtEmailAddress)), "other@provider.test");
                      EXPECT_TRUE(theDataExternalAccount.DeleteAccount("me@provider.test"));
                      return wxID_CANCEL;
                  }));
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(Cell(list, 0, 0), "me@provider.test");
    // OK rebuilds it: the edit shows, and so does the change made meanwhile.
    wxTEST_DIALOG(DoubleClick(RowPoint(1)), Expect<CDlgExternalAccount>([](CDlgExternalAccount* dlg) {
                      EXPECT_EQ(dlg->editAddress, "other@provider.test");
                      Type(dlg->Control(kExtLoginUsername), "renamed");
                      Click(dlg->Control(kBtnOk));
                      return Result(dlg);
                  }));
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(Cell(list, 0, 0), "other@provider.test");
    EXPECT_EQ(Cell(list, 0, 2), "renamed");

    // Local Account view.
    SelectView(frame->Tree(), 1);
    Pump(100);
    ASSERT_EQ(list->GetItemCount(), 1);
    wxTEST_DIALOG(DoubleClick(RowPoint(0)), Expect<CDlgLocalAccount>([](CDlgLocalAccount* dlg) {
                      EXPECT_EQ(dlg->isNew, 0);
                      EXPECT_EQ(TextOf(dlg->Control(kLocEmailAddress)), "alice@example.test");
                      Type(dlg->Control(kLocUserName), "Typed, then cancelled");
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(Cell(list, 0, 2), "Alice");
    wxTEST_DIALOG(DoubleClick(RowPoint(0)), Expect<CDlgLocalAccount>([](CDlgLocalAccount* dlg) {
                      EXPECT_EQ(dlg->editAddress, "alice@example.test");
                      Type(dlg->Control(kLocUserName), "Alice 李");
                      Click(dlg->Control(kBtnOk));
                      return Result(dlg);
                  }));
    EXPECT_EQ(Cell(list, 0, 2), "Alice 李");

    // No row under the pointer: no dialog, although a row is still selected.
    ASSERT_TRUE(SelectRow(list, "alice@example.test"));
    {
        GTestModalHook noDialog;
        DoubleClick(EmptyPoint());
        noDialog.CheckUnmetExpectations();
    }
    EXPECT_EQ(list->GetItemCount(), 1);
}

TEST_F(ConsoleWindow, RightClickOpensTheListMenuExceptInTheLog) {
    CQuillmereDlg* frame = Open();
    wxListCtrl* list = frame->List();
    frame->Raise();
    Pump(200);
    PopupPlayer menu(frame);
    const std::vector<std::string> items = {"Add New", "Edit", "Delete"};

    // On a row of the External Account view: Delete asks, and Yes deletes that row's account.
    menu.Choose(3);
    wxTEST_DIALOG(RightClick(RowPoint(1)), Question(wxID_YES, "Are you sure to delete?"));
    EXPECT_EQ(menu.opened, 1);
    EXPECT_EQ(menu.items, items);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_FALSE(theDataExternalAccount.AccountExists("other@provider.test"));
    // Edit opens the dialog of the row under the click, Add New one in add mode.
    menu.Choose(2);
    wxTEST_DIALOG(RightClick(RowPoint(0)), Expect<CDlgExternalAccount>([](CDlgExternalAccount* dlg) {
                      EXPECT_EQ(dlg->editAddress, "me@provider.test");
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(menu.opened, 1);
    menu.Choose(1);
    wxTEST_DIALOG(RightClick(EmptyPoint()), Expect<CDlgExternalAccount>([](CDlgExternalAccount* dlg) {
                      EXPECT_EQ(dlg->isNew, 1);
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(menu.opened, 1);
    // Escape closes it and runs nothing.
    menu.Choose(0);
    {
        GTestModalHook noDialog;
        RightClick(RowPoint(0));
        noDialog.CheckUnmetExpectations();
    }
    EXPECT_EQ(menu.opened, 1);

    // In the Local Account view the same menu deletes a local account.
    SelectView(frame->Tree(), 1);
    Pump(100);
    menu.Choose(3);
    wxTEST_DIALOG(RightClick(RowPoint(0)), Question(wxID_YES, "Are you sure to delete?"));
    EXPECT_EQ(menu.items, items);
    EXPECT_EQ(list->GetItemCount(), 0);
    LocalAccountInfo alice;
    EXPECT_FALSE(theDataLocalAccount.GetAccount("alice@example.test", alice));

    // At the root (the list keeps the External Account rows): the menu opens; Add New and Edit
    // do nothing, Delete asks and then does nothing.
    SelectView(frame->Tree(), 0);
    frame->Tree()->SelectItem(frame->Tree()->GetRootItem());
    Pump(100);
    ASSERT_EQ(frame->CurrentView(), kViewRoot);
    ASSERT_EQ(list->GetItemCount(), 1);
    for (int choice : {1, 2}) {
        menu.Choose(choice);
        GTestModalHook noDialog;
        RightClick(RowPoint(0));
        noDialog.CheckUnmetExpectations();
        EXPECT_EQ(menu.opened, 1) << choice;
        EXPECT_EQ(menu.items, items);
    }
    menu.Choose(3);
    wxTEST_DIALOG(RightClick(RowPoint(0)), Question(wxID_YES, "Are you sure to delete?"));
    EXPECT_EQ(menu.opened, 1);
    EXPECT_TRUE(theDataExternalAccount.AccountExists("me@provider.test"));
    EXPECT_EQ(list->GetItemCount(), 1);

    // In the Log view no menu opens.
    SelectView(frame->Tree(), 2);
    Pump(100);
    ASSERT_GT(list->GetItemCount(), 0);
    menu.Choose(3);
    {
        GTestModalHook noDialog;
        RightClick(RowPoint(0));
        RightClick(EmptyPoint());
        noDialog.CheckUnmetExpectations();
    }
    EXPECT_EQ(menu.opened, 0);
}

TEST_F(ConsoleWindow, GrowingMovesEachControlByItsAnchors) {
    CQuillmereDlg* frame = Open();
    wxRect toolbar = frame->ToolBar()->GetRect(), tree = frame->Tree()->GetRect(), list = frame->List()->GetRect();
    wxRect status = frame->StatusBar()->GetRect();
    wxSize client = frame->GetClientSize();
    frame->SetClientSize(client + wxSize(120, 80));
    Pump(300);
    ASSERT_EQ(frame->GetClientSize(), client + wxSize(120, 80));
    EXPECT_EQ(frame->ToolBar()->GetRect(), wxRect(toolbar.GetPosition(), toolbar.GetSize() + wxSize(120, 0)));
    EXPECT_EQ(frame->Tree()->GetRect(), wxRect(tree.GetPosition(), tree.GetSize() + wxSize(0, 80)));
    EXPECT_EQ(frame->List()->GetRect(), wxRect(list.GetPosition(), list.GetSize() + wxSize(120, 80)));
    EXPECT_EQ(frame->StatusBar()->GetRect(),
              wxRect(status.GetPosition() + wxPoint(0, 80), status.GetSize() + wxSize(120, 0)));
    // The light stays in its pane.
    EXPECT_EQ(frame->Led()->GetRect(), frame->StatusBar()->PaneControlRectOf(100));
    EXPECT_TRUE(wxRect(frame->StatusBar()->GetClientSize()).Contains(frame->Led()->GetRect()));
}

TEST_F(ConsoleWindow, LightBlinksWhileASessionRuns) {
    ASSERT_EQ(theJobPool.Start(), 1);
    ASSERT_EQ(theServicePOP3.Start(FreePort()), 1);
    CQuillmereDlg* frame = Open();
    frame->OnTick();
    EXPECT_FALSE(frame->Led()->Model().Blinking());
    EXPECT_EQ(frame->Led()->Model().Cell(), (LedPoint{16, 16}));  // green, dark, round

    ASSERT_GT(theServicePOP3.ListeningPort(), 0);
    int client = ConnectLoopback(theServicePOP3.ListeningPort());
    ASSERT_GE(client, 0);
    char greeting[256];
    ASSERT_GT(recv(client, greeting, sizeof greeting, 0), 0);
    frame->OnTick();
    EXPECT_TRUE(frame->Led()->Model().Blinking());
    EXPECT_EQ(frame->Led()->Model().State(), kLedLit);
    Pump(1200);  // the light's own timer turns it dark after a period
    EXPECT_EQ(frame->Led()->Model().State(), kLedDark);

    send(client, "QUIT\r\n", 6, MSG_NOSIGNAL);
    close(client);
    for (int i = 0; i < 100 && CountBusySessions() > 0; ++i) Pump(50);
    frame->OnTick();
    EXPECT_FALSE(frame->Led()->Model().Blinking());
    EXPECT_EQ(frame->Led()->Model().State(), kLedDark);
    wxTEST_DIALOG(frame->RunCommand(kCmdCancel), Question(wxID_YES));
    EXPECT_TRUE(frame->ShutDownDone());  // the shut-down stopped the services and the pool
    EXPECT_FALSE(theJobPool.IsRunning());
}

TEST_F(ConsoleWindow, StopWhileAQuestionIsOpenEndsBoth) {
    ASSERT_EQ(theJobPool.Start(), 1);
    CQuillmereDlg* frame = Open();
    ASSERT_TRUE(SelectRow(frame->List(), "me@provider.test"));
    wxTEST_DIALOG(frame->RunCommand(kCmdDelete), StopDuringQuestion(frame));
    EXPECT_TRUE(frame->ShutDownDone());
    EXPECT_FALSE(theJobPool.IsRunning());
    // The late Yes deleted nothing.
    EXPECT_TRUE(theDataExternalAccount.AccountExists("me@provider.test"));
    Pump(100);
}

TEST_F(ConsoleWindow, ShowFrontRestoresAHiddenWindow) {
    CQuillmereDlg* frame = Open();
    frame->Hide();
    Pump(100);
    frame->ShowFront();
    Pump(100);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_FALSE(frame->IsIconized());
}

TEST_F(ConsoleWindow, TextGoesToTheClipboard) {
    ASSERT_TRUE(CopyTextToClipboard("alice@example.test 李"));
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    EXPECT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    EXPECT_EQ(data.GetText().utf8_string(), "alice@example.test 李");
}

// A screenshot of the main window in each language, written to the build folder.
class ConsoleScreenshot : public ConsoleWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConsoleScreenshot, MainWindowIsDrawn) {
    const std::string language = GetParam();
    SetLanguage(language == "zh" ? "zh_CN" : "en_US");
    theDataLog.WriteLog("alice@example.test", "bob@example.test", "send");
    CQuillmereDlg* frame = Open();
    EXPECT_EQ(frame->GetTitle().utf8_string(), language == "zh" ? "羽笔邮件服务器 Quillmere" : "Quillmere");
    EXPECT_EQ(frame->Tree()->GetItemText(frame->Tree()->GetSelection()).utf8_string(),
              language == "zh" ? "外部帐号" : "External Account");
    wxListItem heading;
    heading.SetMask(wxLIST_MASK_TEXT);
    frame->List()->GetColumn(0, heading);
    EXPECT_EQ(heading.GetText().utf8_string(), language == "zh" ? "邮件地址" : "Email Address");
    // As wide as the virtual screen, so that the view shows the SMTP port and its SSL column.
    frame->SetSize(1280, frame->GetSize().GetHeight());
    frame->Raise();
    Pump(700);
    SaveScreenshot(frame, BuildPath("console-" + language + ".png"));
    EXPECT_GT(frame->GetSize().GetWidth(), 600);
}

INSTANTIATE_TEST_SUITE_P(Languages, ConsoleScreenshot, ::testing::Values("en", "zh"));
