// The navigation bar's demonstration as a real window on a virtual display: the mouse (through
// the toolkit's input simulator) opens folders, clicks, drags and scrolls; in-place edits end by
// key; the delete question comes in the chosen language; a screenshot in each language.

#include "wx_test_support.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>

#include "outlook_bar_demo.h"
#include "platform/resource_strings.h"

namespace {

// Integer midpoint of a rectangle, in the bar's client coordinates.
wxPoint Centre(const BarRect& r) { return wxPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// Answers the delete question and checks its text and caption.
class DeleteQuestion : public wxExpectModalBase<wxMessageDialog> {
public:
    explicit DeleteQuestion(int answer) : m_answer(answer) {}

protected:
    // Checks the message and caption against the resource strings for the current language, and
    // returns the preset answer as the dialog's result.
    int OnInvoked(wxMessageDialog* dialog) const override {
        EXPECT_EQ(dialog->GetMessage().utf8_string(), LoadResourceString(kStrDeleteFolderQuestion));
        EXPECT_EQ(dialog->GetTitle().utf8_string(), LoadResourceString(kStrDeleteFolderCaption));
        return m_answer;
    }

private:
    int m_answer;
};

class OutBarWindow : public ::testing::Test {
protected:
    void SetUp() override {
        m_demo = new OutBarDemo();
        m_demo->SetPosition(wxPoint(40, 40));
        m_demo->Show();
        m_demo->Raise();
        // The pump lets the frame appear and lay out before the simulator sends input.
        Pump(300);
        m_bar = m_demo->Bar();
    }
    void TearDown() override {
        // Destroy is deferred to idle time, so the pump lets it happen before the next test.
        m_demo->Destroy();
        Pump(50);
    }

    void MoveTo(const wxPoint& client) {
        // The simulator works in screen coordinates, so client points are converted through the
        // bar.
        m_sim.MouseMove(m_bar->ClientToScreen(client));
        Pump(60);
    }
    // Pumping between press and release lets the bar see two separate events, and the longer pump
    // after the release lets notifications arrive.
    void Click(const wxPoint& client) {
        MoveTo(client);
        m_sim.MouseDown();
        Pump(60);
        m_sim.MouseUp();
        Pump(150);
    }
    // Presses on an item, leaves the items through the gap below it, and releases at `to`.
    void Drag(int item, const wxPoint& to) {
        const BarRect r = m_bar->ItemRect(item);
        MoveTo(Centre(m_bar->IconRect(item)));
        m_sim.MouseDown();
        Pump(60);
        MoveTo(wxPoint(r.left + 10, r.bottom + 2));
        MoveTo(to);
        m_sim.MouseUp();
        Pump(150);
    }
    std::vector<uint32_t> Order() const {
        std::vector<uint32_t> order;
        for (int i = 0; i < m_bar->ItemCount(); ++i) order.push_back(m_bar->ItemData(i));
        return order;
    }
    // The key is sent straight to the editor's event handler rather than through the simulator,
    // and the pump afterwards lets the edit end.
    void Key(int code) {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = code;
        m_bar->Editor()->GetEventHandler()->ProcessEvent(key);
        Pump(100);
    }

    OutBarDemo* m_demo = nullptr;
    CGfxOutBarCtrl* m_bar = nullptr;
    wxUIActionSimulator m_sim;
};

TEST_F(OutBarWindow, FolderButtonsOpenFoldersAndPlaceTheHostedWindow) {
    ASSERT_EQ(m_bar->SelectedFolder(), 0);
    const BarRect tools = m_bar->Model().FolderRect(2);
    EXPECT_EQ(tools.bottom, m_bar->GetClientSize().y) << "later folders stack at the bottom";
    EXPECT_FALSE(m_demo->Hosted()->IsShown());

    Click(Centre(tools));
    EXPECT_EQ(m_bar->SelectedFolder(), 2);
    ASSERT_EQ(m_demo->Heard().size(), 1u);
    EXPECT_EQ(m_demo->Heard()[0], (BarNotify{kBarFolderOpened, 2, "", 0, 0}));
    // Folder 2 now sits right under folders 0 and 1, two button heights below the first button's
    // top of -1.
    EXPECT_EQ(m_bar->Model().FolderRect(2).top, 2 * OutBarModel::kFolderHeight - 1) << "moved up under folder 1";

    Click(Centre(m_bar->Model().FolderRect(1)));
    EXPECT_EQ(m_bar->SelectedFolder(), 1);
    ASSERT_TRUE(m_demo->Hosted()->IsShown());
    const BarRect inside = m_bar->Model().InsideRect();
    // The hosted window fills the inside area exactly.
    EXPECT_EQ(m_demo->Hosted()->GetRect(), wxRect(inside.left, inside.top, inside.Width(), inside.Height()));
    EXPECT_EQ(m_bar->FolderWindow(), m_demo->Hosted());

    // Pressing a folder button and releasing it on the open folder's button changes nothing.
    m_demo->Forget();
    MoveTo(Centre(m_bar->Model().FolderRect(0)));
    m_sim.MouseDown();
    Pump(60);
    // The release lands on folder 1, the open one.
    MoveTo(Centre(m_bar->Model().FolderRect(1)));
    m_sim.MouseUp();
    Pump(150);
    EXPECT_EQ(m_bar->SelectedFolder(), 1);
    EXPECT_TRUE(m_demo->Heard().empty());

    Click(Centre(m_bar->Model().FolderRect(0)));
    EXPECT_EQ(m_bar->SelectedFolder(), 0);
    EXPECT_FALSE(m_demo->Hosted()->IsShown());
}

TEST_F(OutBarWindow, ClickingAnItemSelectsItAndTellsTheOwner) {
    Click(Centre(m_bar->IconRect(1)));
    ASSERT_EQ(m_demo->Heard().size(), 1u);
    EXPECT_EQ(m_demo->Heard()[0], (BarNotify{kBarItemClicked, 1, "", 0, 0}));
    EXPECT_EQ(m_bar->Model().SelectedItem(), 1);

    // Pressed on one item and released on another: nothing.
    m_demo->Forget();
    // Dragging is switched off, so a press on one item and a release on another can only be judged
    // as a click.
    m_bar->ChangeBarFlags(kBarDragItems, 0);
    MoveTo(Centre(m_bar->IconRect(0)));
    m_sim.MouseDown();
    Pump(60);
    MoveTo(Centre(m_bar->IconRect(2)));
    m_sim.MouseUp();
    Pump(150);
    EXPECT_TRUE(m_demo->Heard().empty());
    EXPECT_EQ(m_bar->Model().SelectedItem(), 1);
    // The bar must not keep the mouse captured after the release.
    EXPECT_FALSE(m_bar->HasCapture());
}

TEST_F(OutBarWindow, DraggingMovesAnItemWhenTheOwnerAgrees) {
    const struct {
        bool accept;
        std::vector<uint32_t> order;
    } cases[] = {{false, {100, 101, 102, 103, 104, 105}}, {true, {101, 100, 102, 103, 104, 105}}};
    for (const auto& c : cases) {
        m_demo->Forget();
        m_demo->SetAnswer(c.accept);
        // Item 0 dropped on item 2's icon lands before old item 2, as in the model's move rule.
        // When the owner refuses, the order stays.
        Drag(0, Centre(m_bar->IconRect(2)));
        ASSERT_EQ(m_demo->Heard().size(), 1u) << c.accept;
        EXPECT_EQ(m_demo->Heard()[0], (BarNotify{kBarItemDropped, 0, "", 0, 0}));
        EXPECT_EQ(Order(), c.order) << c.accept;
        EXPECT_EQ(m_bar->DropMark(), -1);
    }
    // Below the last item (all fit in small-icon view): to the end.
    m_bar->ShowSmallIcons();
    Pump(100);
    const BarRect last = m_bar->ItemRect(5);
    // After the accepted move, item 1 holds data 100. Released below the last item, it goes to the
    // end.
    Drag(1, wxPoint(last.left + 10, last.bottom + 20));
    EXPECT_EQ(Order(), (std::vector<uint32_t>{101, 102, 103, 104, 105, 100}));
    // Released on itself or outside the items: nothing heard.
    m_demo->Forget();
    // A folder button lies outside the items, and item 2 dropped onto itself is no move, so
    // neither drop is heard.
    Drag(2, Centre(m_bar->Model().FolderRect(2)));
    Drag(2, Centre(m_bar->IconRect(2)));
    EXPECT_TRUE(m_demo->Heard().empty());
}

TEST_F(OutBarWindow, ScrollButtonsStepThroughTheItems) {
    // At this height the six large items no longer fit.
    m_demo->SetSize(220, 260);
    Pump(200);
    ASSERT_TRUE(m_bar->DownShown()) << "six large items do not fit";
    EXPECT_FALSE(m_bar->UpShown());
    Click(Centre(m_bar->Model().DownButtonRect()));
    EXPECT_EQ(m_bar->Model().FirstVisible(), 1);
    EXPECT_TRUE(m_bar->UpShown());
    EXPECT_EQ(m_bar->HitTestBar(Centre(m_bar->IconRect(1))), (BarHit{kBarHitItem, 1}));

    // Held down, the button repeats every 300 ms until the last item ends inside the area.
    MoveTo(Centre(m_bar->Model().DownButtonRect()));
    m_sim.MouseDown();
    // Held for 1500 ms, the button steps several times and stops once the down button hides.
    Pump(1500);
    m_sim.MouseUp();
    Pump(150);
    EXPECT_GT(m_bar->Model().FirstVisible(), 1);
    EXPECT_FALSE(m_bar->DownShown());
    EXPECT_FALSE(m_bar->HasCapture());

    MoveTo(Centre(m_bar->Model().UpButtonRect()));
    m_sim.MouseDown();
    // 2000 ms is long enough to step all the way back to 0.
    Pump(2000);
    m_sim.MouseUp();
    Pump(150);
    EXPECT_EQ(m_bar->Model().FirstVisible(), 0);
    EXPECT_FALSE(m_bar->UpShown());
}

TEST_F(OutBarWindow, InPlaceEditsAskTheOwner) {
    const struct {
        bool item;
        const char* text;
        int key;
        bool accept;
        bool heard;
        const char* result;
    } cases[] = {
        {false, "Inbox", WXK_RETURN, true, true, "Inbox"},
        {false, "Refused", WXK_RETURN, false, true, "Inbox"},
        {false, "Cancelled", WXK_ESCAPE, true, false, "Inbox"},
        {false, "", WXK_RETURN, true, false, "Inbox"},
        {true, "Renamed 名字", WXK_RETURN, true, true, "Renamed 名字"},
        {true, "Cancelled", WXK_ESCAPE, true, false, "Renamed 名字"},
    };
    // Folder 0 is renamed to "Inbox" and kept. A refusal is heard but keeps the old name. Escape
    // or an empty name ends the edit with no notification. The item rename carries Chinese text
    // through UTF-8.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_demo->Forget();
        m_demo->SetAnswer(c.accept);
        if (c.item) m_bar->EditItemLabel(1);
        else m_bar->EditFolderName(0);
        Pump(100);
        // The editor must be a text control for SetValue to be used.
        auto* edit = dynamic_cast<wxTextCtrl*>(m_bar->Editor());
        ASSERT_NE(edit, nullptr);
        edit->SetValue(wxString::FromUTF8(c.text));
        Key(c.key);
        EXPECT_EQ(m_bar->Editor(), nullptr) << "the edit is destroyed";
        ASSERT_EQ(m_demo->Heard().size(), c.heard ? 1u : 0u);
        if (c.heard) {
            EXPECT_EQ(m_demo->Heard()[0],
                      (BarNotify{c.item ? kBarItemRenamed : kBarFolderRenamed, c.item ? 1 : 0, c.text, 0, 0}));
        }
        EXPECT_EQ((c.item ? m_bar->ItemText(1) : m_bar->FolderName(0)).utf8_string(), c.result);
    }
    // Losing the focus ends the edit too.
    m_demo->Forget();
    m_bar->EditFolderName(2);
    Pump(100);
    ASSERT_NE(m_bar->Editor(), nullptr);
    dynamic_cast<wxTextCtrl*>(m_bar->Editor())->SetValue("Tools 2");
    // Moving the focus to the bar ends the edit, and with the last answer still yes the new name
    // is kept.
    m_bar->SetFocus();
    Pump(150);
    EXPECT_EQ(m_bar->Editor(), nullptr);
    EXPECT_EQ(m_bar->FolderName(2).utf8_string(), "Tools 2");
    // The window closes with an edit still open: the edit ends without reaching the bar.
    m_bar->EditItemLabel(0);
    Pump(50);
    // The edit stays open into TearDown, where Destroy closes the window with it.
    ASSERT_NE(m_bar->Editor(), nullptr);
}

TEST_F(OutBarWindow, DeletingFoldersAsksAndKeepsAFolderOpen) {
    // English comes first, so DeleteQuestion expects the English strings.
    SetLanguage("en");
    Click(Centre(m_bar->Model().FolderRect(2)));
    ASSERT_EQ(m_bar->SelectedFolder(), 2);
    // wxTEST_DIALOG runs the call and answers the message box with No, so nothing is deleted.
    wxTEST_DIALOG(m_bar->DeleteFolder(0), DeleteQuestion(wxID_NO));
    EXPECT_EQ(m_bar->FolderCount(), 3);

    m_demo->Forget();
    // Deleting folder 0 while Tools is open moves Tools to index 1 and keeps it open, and one
    // folder-opened notification is heard.
    wxTEST_DIALOG(m_bar->DeleteFolder(0), DeleteQuestion(wxID_YES));
    EXPECT_EQ(m_bar->FolderCount(), 2);
    EXPECT_EQ(m_bar->SelectedFolder(), 1);
    EXPECT_EQ(m_bar->FolderData(), 3u) << "the open folder stays open";
    ASSERT_EQ(m_demo->Heard().size(), 1u);
    EXPECT_EQ(m_demo->Heard()[0].code, kBarFolderOpened);

    // The same question now comes in Chinese, and DeleteQuestion loads its expected strings in
    // that language.
    SetLanguage("zh_CN.UTF-8");
    // Tools, the open folder, goes, so folder 0, now Accounts, opens and shows its window.
    wxTEST_DIALOG(m_bar->DeleteFolder(1), DeleteQuestion(wxID_YES));
    EXPECT_EQ(m_bar->SelectedFolder(), 0);
    EXPECT_TRUE(m_demo->Hosted()->IsShown()) << "the hosting folder opened";
    SetLanguage("en");

    // The hosting folder goes: its window is hidden and told to close; none is left open.
    m_bar->SetAskDelete(false);
    m_bar->DeleteFolder(0);
    EXPECT_EQ(m_bar->FolderCount(), 0);
    EXPECT_EQ(m_bar->SelectedFolder(), -1);
    EXPECT_FALSE(m_demo->Hosted()->IsShown());
    EXPECT_EQ(m_bar->FolderWindow(), nullptr);
    // A click and a redraw with no folders run input and drawing on the empty bar.
    Click(wxPoint(50, 50));
    m_bar->Refresh();
    Pump(100);
    // Deleting with no folders does nothing, and no item can be inserted.
    m_bar->DeleteFolder(0);
    EXPECT_EQ(m_bar->InsertBarItem(0, -1, "x", 0, 0), -1);
}

// A screenshot of the demonstration in each language, written to the build folder.
class OutBarScreenshot : public OutBarWindow, public ::testing::WithParamInterface<const char*> {
protected:
    // The language is set before the demo is built, since its labels are chosen in its
    // constructor.
    void SetUp() override {
        SetLanguage(GetParam());
        OutBarWindow::SetUp();
    }
};

TEST_P(OutBarScreenshot, DemonstrationIsDrawn) {
    const std::string language = GetParam();
    // The Chinese screenshot also shows the small-icon view.
    const bool small = language == "zh";
    if (small) m_bar->ShowSmallIcons();
    Click(Centre(m_bar->IconRect(1)));
    MoveTo(Centre(m_bar->IconRect(2)));  // a hover frame
    Pump(300);

    EXPECT_EQ(m_bar->FolderName(0).utf8_string(), small ? "邮件" : "Mail");
    SaveScreenshot(m_demo, BuildPath("outlook-bar-" + language + ".png"));
}

// One screenshot test runs per language.
INSTANTIATE_TEST_SUITE_P(Languages, OutBarScreenshot, ::testing::Values("en", "zh"));

}  // namespace
