// The status bar with a real light in its pane: SetPaneInfo's enabling, and controls destroyed
// behind the bar's back (skipped when placing, enabling and destroying; their records stay).

#include "wx_test_support.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include "console/led_model.h"
#include "console/wx/led_window.h"
#include "console/wx/status_bar.h"
#include "platform/resource_strings.h"

namespace {

class StatusBarWindow : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "status bar", wxDefaultPosition, wxSize(420, 160));
        m_bar = new CExtStatusControlBar(m_frame, wxID_ANY);
        m_bar->SetSize(0, 100, 400, 24);
        ASSERT_TRUE(m_bar->InsertPane(100, 0));
        m_led = new CLed(m_bar, wxID_ANY);
        m_led->SetLedState(kLedGreen, kLedDark, kLedRound);
        m_bar->ResizePane(0, 20);
        ASSERT_TRUE(m_bar->AttachPaneControl(m_led, 100, true));
        m_frame->Show();
        Pump(200);
    }

    void TearDown() override {
        if (m_frame) m_frame->Destroy();
        wxTheApp->ProcessIdle();
        Pump(50);
    }

    wxWeakRef<wxFrame> m_frame;
    wxWeakRef<CExtStatusControlBar> m_bar;
    wxWeakRef<CLed> m_led;
};

}  // namespace

TEST_F(StatusBarWindow, SetPaneInfoEnablesTheLightUnlessTheStyleIsDisabled) {
    const struct {
        unsigned style;
        bool enabled;
    } cases[] = {
        {kPaneDisabled, false},
        {0, true},
        {kPaneNoBorders | kPaneDisabled, false},
        {kPaneStretch, true},
        {kPaneStretch | kPaneDisabled, false},
        {kPaneNoBorders, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_bar->SetPaneInfo(0, 100, c.style, 20));
        EXPECT_EQ(m_led->IsEnabled(), c.enabled) << std::hex << c.style;
        EXPECT_EQ(m_led->GetRect(), m_bar->PaneControlRectOf(100)) << std::hex << c.style;
    }
    // A refused setting touches nothing; another pane's style leaves the light alone.
    EXPECT_FALSE(m_bar->SetPaneInfo(1, 100, kPaneDisabled, 20));
    EXPECT_TRUE(m_led->IsEnabled());
    ASSERT_TRUE(m_bar->InsertPane(101, 0));
    ASSERT_TRUE(m_bar->SetPaneInfo(0, 101, kPaneDisabled, 30));
    EXPECT_TRUE(m_led->IsEnabled());
    EXPECT_FALSE(m_bar->SetPaneInfo(0, 100, 0, 30));  // pane 1 has that id

    // A new pane whose id has a string shows that text and starts as wide as it.
    ASSERT_TRUE(m_bar->InsertPane(148, 2));
    StatusPane pane;
    ASSERT_TRUE(m_bar->ReadPane(2, pane));
    EXPECT_EQ(pane.text, LoadResourceString(148));
    EXPECT_EQ(pane.width, m_bar->GetTextExtent(wxString::FromUTF8(pane.text)).x);
    EXPECT_GT(pane.width, 0);
    EXPECT_EQ(m_bar->GetStatusText(2).utf8_string(), pane.text);

    // WritePane shows the text of an enabled pane only.
    ASSERT_TRUE(m_bar->ReadPane(0, pane));
    pane.text = "ready";
    pane.style = 0;
    ASSERT_TRUE(m_bar->WritePane(0, pane));
    EXPECT_EQ(m_bar->GetStatusText(0), "ready");
    pane.style = kPaneDisabled;
    ASSERT_TRUE(m_bar->WritePane(0, pane));
    EXPECT_EQ(m_bar->GetStatusText(0), "");
    EXPECT_FALSE(m_bar->WritePane(3, pane));
    Pump(100);
    EXPECT_EQ(m_led->GetRect(), m_bar->PaneControlRectOf(100));
}

TEST_F(StatusBarWindow, ADestroyedControlIsSkippedAndItsRecordStays) {
    // Pane 101 holds a window of the frame that the bar must not destroy; pane 102 one that goes
    // by delete rather than Destroy.
    ASSERT_TRUE(m_bar->InsertPane(101, 1));
    ASSERT_TRUE(m_bar->InsertPane(102, 2));
    wxWeakRef<wxWindow> outside = new wxWindow(m_frame, wxID_ANY);
    auto* deleted = new wxWindow(m_bar, wxID_ANY);
    ASSERT_TRUE(m_bar->AttachPaneControl(outside, 101, false));
    ASSERT_TRUE(m_bar->AttachPaneControl(deleted, 102, true));

    m_led->Destroy();
    delete deleted;
    ASSERT_FALSE(m_led);
    ASSERT_EQ(m_bar->Model().Controls().size(), 3u);
    EXPECT_EQ(m_bar->Model().Controls()[0].window, nullptr);
    EXPECT_EQ(m_bar->Model().Controls()[0].paneId, 100u);
    EXPECT_EQ(m_bar->Model().Controls()[2].window, nullptr);

    // Placing and enabling skip the dead controls and count every record.
    m_bar->SetSize(0, 100, 360, 24);
    Pump(150);
    m_bar->LayoutPaneControls();
    EXPECT_EQ(outside->GetRect(), m_bar->PaneControlRectOf(101));
    EXPECT_EQ(m_bar->EnablePaneControls(0, false), 3);
    EXPECT_EQ(m_bar->SetPaneInfo(2, 102, kPaneDisabled, 20), true);
    EXPECT_FALSE(m_bar->AttachPaneControl(new wxWindow(m_bar, wxID_ANY), 100, true));  // the record stays

    // Deleting the pane frees the record without touching the window that went.
    ASSERT_TRUE(m_bar->DeletePane(100));
    EXPECT_EQ(m_bar->Model().Controls().size(), 2u);

    // Destroying the bar hides the window it does not own and leaves it alive; deleting that
    // window afterwards must not reach the bar that is gone.
    m_bar->Destroy();
    ASSERT_FALSE(m_bar);
    ASSERT_TRUE(outside);
    EXPECT_FALSE(outside->IsShown());
    outside->Destroy();
    EXPECT_FALSE(outside);
}
