/*
 * Draws and drives a vertical bar of folder buttons, each opening a pane of icon items or a child
 * window. OutBarModel (m_model) holds the folders, items, layout and flags, and WindowMeasure
 * gives it text and icon sizes taken from the bar's font. CGfxOutBarCtrl turns wx mouse, timer and
 * paint events into model calls and repaints only the rectangles that changed. It reports outcomes
 * to the owner as EVT_OUTBAR_NOTIFY events, and accepting the event decides whether a rename or a
 * move is applied. A press runs OnLeftDown (capture), then OnMotion (tracking or dragging), then
 * OnLeftUp (act), with EndPress resetting the state. CGfxGroupEdit is an in-place editor that
 * hands its text back to EditEnded later through CallAfter.
 */
#include "console/wx/outlook_bar.h"

#include <algorithm>
#include <vector>

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/msgdlg.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include "platform/resource_strings.h"

wxDEFINE_EVENT(EVT_OUTBAR_NOTIFY, OutBarEvent);
wxIMPLEMENT_DYNAMIC_CLASS(CGfxOutBarCtrl, wxWindow);

namespace {

// OnTimer tells the three timers apart by these ids.
constexpr int kHoverTimer = 1, kScrollTimer = 2, kAnimationTimer = 3;

// Breaks a label into lines no wider than width: at spaces where it can, else between characters
// (Chinese has no spaces).
std::vector<wxString> WrapLabel(const wxWindow* window, const wxFont& font, const wxString& text, int width) {
    std::vector<wxString> lines;
    wxString line;
    // A single character counts as fitting even when it is wider than width, so an over-wide glyph
    // gets a line of its own instead of producing empty lines.
    auto fits = [&](const wxString& s) {
        int w = 0, h = 0;
        window->GetTextExtent(s, &w, &h, nullptr, nullptr, &font);
        return w <= width || s.length() <= 1;
    };
    size_t i = 0;
    while (i < text.length()) {
        // Each pass takes one space-delimited word. Consecutive spaces yield empty words, which
        // join the line as extra spaces, so "a  b" keeps both spaces.
        size_t end = text.find(' ', i);
        if (end == wxString::npos) end = text.length();
        wxString word = text.substr(i, end - i);
        wxString joined = line.empty() ? word : line + " " + word;
        if (fits(joined)) {
            line = joined;
        } else {
            if (!line.empty()) lines.push_back(line);
            line.clear();
            for (wxUniChar c : word) {
                if (!line.empty() && !fits(line + c)) {
                    lines.push_back(line);
                    line.clear();
                }
                line += c;
            }
        }
        // Moves past the space. When no space was found, end is the length, so i goes past the end
        // and the loop stops.
        i = end + 1;
    }
    // An empty label still yields one empty line, so callers measure and draw one line's height
    // for it.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// Answers the model's size questions through the bar window; the model takes image lists only as
// untyped pointers.
class WindowMeasure : public BarMeasure {
public:
    explicit WindowMeasure(const wxWindow* window) : m_window(window) {}
    BarSize IconSize(const void* imageList) const override {
        int w = 0, h = 0;
        // The size of image 0 stands for every image in the list.
        static_cast<const wxImageList*>(imageList)->GetSize(0, w, h);
        return {w, h};
    }
    BarSize LabelSize(const std::string& text, bool oneLine, int wrapWidth) const override {
        const wxString label = wxString::FromUTF8(text);
        if (oneLine) {
            wxSize size = m_window->GetTextExtent(label);
            return {size.x, size.y};
        }
        BarSize size;
        // For wrapped labels, the width is the widest non-empty line and the height is the sum of
        // all line heights. Empty lines are measured as a space, so they still add height.
        for (const wxString& line : WrapLabel(m_window, m_window->GetFont(), label, wrapWidth)) {
            wxSize extent = m_window->GetTextExtent(line.empty() ? wxString(" ") : line);
            size.width = std::max(size.width, line.empty() ? 0 : extent.x);
            size.height += extent.y;
        }
        return size;
    }

private:
    const wxWindow* m_window;
};

wxRect ToWx(const BarRect& r) { return wxRect(r.left, r.top, r.Width(), r.Height()); }

// A negative by shrinks the rectangle, which is how DrawFolderButton steps inward one pixel at a
// time.
BarRect Grown(const BarRect& r, int by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

}  // namespace

// The in-place editor.

CGfxGroupEdit::CGfxGroupEdit(CGfxOutBarCtrl* bar, int code, int index, const BarRect& rect, const wxString& text,
                             bool oneLine)
    : wxTextCtrl(bar, 1, text, wxPoint(rect.left, rect.top), wxSize(rect.Width(), rect.Height()),
                 (oneLine ? 0 : wxTE_MULTILINE | wxTE_CENTRE | wxTE_NO_VSCROLL) | wxBORDER_SUNKEN),
      m_bar(bar),
      m_code(code),
      m_index(index),
      m_oneLine(oneLine) {
    SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    // Enter commits and Escape cancels; every other key goes on to the text control.
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) Finish(false);
        else if (key == WXK_ESCAPE) Finish(true);
        else event.Skip();
    });
    // Only item-label editors resize while the user types; a folder-name editor keeps its
    // rectangle.
    Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        if (m_code == kBarItemRenamed) FitToText();
        event.Skip();
    });
    // Losing focus commits, so clicking elsewhere keeps the typed text.
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        Finish(false);
        event.Skip();
    });
    // Selects all the text, so typing replaces the old label.
    SetSelection(-1, -1);
    SetFocus();
}

void CGfxGroupEdit::Finish(bool cancelled) {
    // Enter and the focus loss that follows it can both reach Finish; m_done lets only the first
    // one count.
    if (m_done) return;
    m_done = true;
    // A cancel reports empty text, with cancelled passed along so the model can tell it apart.
    const std::string text = cancelled ? std::string() : GetValue().utf8_string();
    CGfxOutBarCtrl* bar = m_bar;
    const int code = m_code, index = m_index;
    // Copies everything the callback needs into locals and defers EditEnded with CallAfter.
    // EditEnded destroys this editor, which must not happen inside the editor's own event handler.
    bar->CallAfter([bar, code, index, text, cancelled] { bar->EditEnded(code, index, text, cancelled); });
}

// A label editor follows its text: a one-line one widens to the text (up to the bar's right edge
// less 1), a multi-line one widens to the wrapped text's width, then grows down to its height.
void CGfxGroupEdit::FitToText() {
    const wxSize bar = m_bar->GetClientSize();
    wxRect r = GetRect();
    const wxString text = GetValue();
    if (m_oneLine) {
        // The +8 leaves room beyond the text. The width never shrinks, and it stops one pixel
        // short of the bar's right edge. Example: bar 200 wide, editor at x 20, text 250 wide
        // gives min(max(258, width), 179) = 179.
        const int width = m_bar->GetTextExtent(text).x + 8;
        r.width = std::min(std::max(width, r.width), bar.x - 1 - r.x);
        SetSize(r);
        return;
    }
    WindowMeasure measure(m_bar);
    // Wraps at the bar width less 10, the widest a label is laid out in this editor.
    const BarSize need = measure.LabelSize(text.utf8_string(), false, bar.x - 10);
    // Only one dimension changes per keystroke: the width first, and the height only once the
    // width already fits. Example: bar 300 high, editor at y 100 and 40 high, wrapped text 50
    // high: its bottom 139 plus 50 stays within 300, so the height becomes 56.
    if (need.width + 8 > r.width) {
        r.width = std::min(need.width + 8, bar.x - r.x);
    } else if (need.height + 6 > r.height) {
        r.height = r.GetBottom() + need.height > bar.y ? bar.y - r.y : need.height + 6;
    }
    SetSize(r);
}

// The bar.

CGfxOutBarCtrl::~CGfxOutBarCtrl() {
    if (m_edit) m_edit->Abandon();
    // A capture left by an unfinished press is released, because wx must not destroy a window that
    // holds the mouse.
    if (HasCapture()) ReleaseMouse();
}

bool CGfxOutBarCtrl::CreateBar(long style, const wxRect& rect, wxWindow* parent, wxWindowID id, uint32_t flags) {
    if (!Create(parent, id, rect.GetPosition(), rect.GetSize(), style | wxBORDER_STATIC | wxFULL_REPAINT_ON_RESIZE))
        return false;
    m_model.SetFlags(flags);
    // The measure must exist before any hit test, layout or paint, since those all dereference
    // m_measure.
    m_measure = std::make_unique<WindowMeasure>(this);
    m_font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    SetFont(m_font);
    // The desktop colour has no counterpart in GTK's themes; the classic desktop teal stands in,
    // so the white labels stay readable.
    m_background = wxColour(0, 128, 128);
    m_background2 = m_background;
    m_text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    m_face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    m_highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT);
    m_shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    m_darkShadow = wxSystemSettings::GetColour(wxSYS_COLOUR_3DDKSHADOW);
    m_folderCursor = wxCursor(wxCURSOR_HAND);
    m_dragCursor = wxCursor(wxCURSOR_SIZING);
    m_noDropCursor = wxCursor(wxCURSOR_NO_ENTRY);
    // Scroll buttons take the system scrollbar width, or 16 when that metric is not positive.
    m_model.SetScrollButtonSize(wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) > 0
                                    ? wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this)
                                    : 16);
    const wxSize client = GetClientSize();
    // The model lays out in client coordinates, so it learns the size here and again in every
    // OnSize.
    m_model.SetClient(client.x, client.y);
    SetBackgroundStyle(wxBG_STYLE_PAINT);  // painted whole, never erased
    Bind(wxEVT_PAINT, &CGfxOutBarCtrl::OnPaint, this);
    Bind(wxEVT_SIZE, &CGfxOutBarCtrl::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CGfxOutBarCtrl::OnLeftDown, this);
    // A double click is handled as another press, so quick repeated clicks are not lost.
    Bind(wxEVT_LEFT_DCLICK, &CGfxOutBarCtrl::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CGfxOutBarCtrl::OnLeftUp, this);
    Bind(wxEVT_MOTION, &CGfxOutBarCtrl::OnMotion, this);
    Bind(wxEVT_RIGHT_DOWN, &CGfxOutBarCtrl::OnRightDown, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CGfxOutBarCtrl::OnCaptureLost, this);
    Bind(wxEVT_TIMER, &CGfxOutBarCtrl::OnTimer, this);
    return true;
}

// Folders.

int CGfxOutBarCtrl::AppendFolder(const wxString& name, uint32_t data) {
    return AppendFolderWindow(name, nullptr, data);
}

// Returns the model's index for the new folder. A child window, if given, is shown and sized only
// while its folder is open.
int CGfxOutBarCtrl::AppendFolderWindow(const wxString& name, wxWindow* child, uint32_t data) {
    const int index = m_model.AppendFolder(name.utf8_string(), data, child);
    PlaceWindows();
    Refresh(false);
    return index;
}

void CGfxOutBarCtrl::DeleteFolder(int folder) {
    if (!m_model.IsFolderIndexValid(folder)) return;
    // With m_askDelete set, any answer but Yes leaves the folder in place.
    if (m_askDelete) {
        wxMessageDialog ask(this, wxString::FromUTF8(LoadResourceString(kStrDeleteFolderQuestion)),
                            wxString::FromUTF8(LoadResourceString(kStrDeleteFolderCaption)),
                            wxYES_NO | wxICON_QUESTION);
        if (ask.ShowModal() != wxID_YES) return;
    }
    // Ends any press and clears the hover first, because their indexes may refer to the folder or
    // items about to go.
    EndPress();
    SetHover(-1);
    if (wxWindow* window = FolderWindow(folder)) {
        window->Hide();
        window->Close();
    }
    const std::optional<int> next = m_model.DeleteFolder(folder);
    // The model names the folder to open next. When it gives none, or a negative index, the
    // selection stays as it is and the bar is simply repainted.
    if (next && *next >= 0) SelectFolder(*next);
    else Refresh(false);
}

void CGfxOutBarCtrl::SelectFolder(int folder) {
    if (!m_model.IsFolderIndexValid(folder)) return;
    SetHover(-1);
    const int from = m_model.OpenFolder();
    // Hides the old folder's window first, so it does not cover the slide animation.
    if (wxWindow* window = FolderWindow(from)) window->Hide();
    // Slides only when kBarAnimate is set, the folder really changes, and the old index is valid.
    if ((m_model.Flags() & kBarAnimate) && from != folder && m_model.IsFolderIndexValid(from)) Slide(from, folder);
    const std::optional<BarNotify> notify = m_model.SelectFolder(folder);
    PlaceWindows();
    Notify(*notify);
    Refresh(false);
}

void CGfxOutBarCtrl::RenameFolder(int folder, const wxString& name) {
    // Repaints only the folder's button, and only when the model reports a change.
    if (m_model.RenameFolder(folder, name.utf8_string())) RefreshRect(ToWx(m_model.FolderRect(folder)), false);
}

// Items.

int CGfxOutBarCtrl::InsertBarItem(int folder, int index, const wxString& label, int image, uint32_t data) {
    // Returns the index the model used, negative on failure. The pane repaints only when the item
    // went into the open folder.
    const int used = m_model.InsertItem(folder, index, label.utf8_string(), image, data);
    if (used >= 0 && folder == m_model.OpenFolder()) RefreshInside();
    return used;
}

void CGfxOutBarCtrl::DeleteBarItem(int index) {
    if (!m_model.DeleteItem(index)) return;
    SetHover(-1);
    RefreshInside();
}

void CGfxOutBarCtrl::RenameItem(int index, const wxString& label) {
    if (m_model.RenameItem(index, label.utf8_string())) RefreshInside();
}

int CGfxOutBarCtrl::ChangeItemImage(int index, int image) {
    // Returns whatever the model stored and repaints even if nothing changed.
    const int stored = m_model.ChangeItemImage(index, image);
    RefreshInside();
    return stored;
}

wxImageList* CGfxOutBarCtrl::AssignImageList(wxImageList* list, int kind) {
    // Returns the list that was assigned before; the model keeps image lists as untyped pointers.
    wxImageList* previous = static_cast<wxImageList*>(m_model.AssignImageList(list, kind));
    RefreshInside();
    return previous;
}

wxImageList* CGfxOutBarCtrl::AssignedImageList(int kind) const {
    return static_cast<wxImageList*>(m_model.AssignedImageList(kind));
}

wxImageList* CGfxOutBarCtrl::AssignFolderImageList(int folder, wxImageList* list, int kind) {
    wxImageList* previous = static_cast<wxImageList*>(m_model.AssignFolderImageList(folder, list, kind));
    RefreshInside();
    return previous;
}

void CGfxOutBarCtrl::UseSmallIcons(bool on) {
    // Clears the hover first, because item rectangles change with the icon size.
    SetHover(-1);
    if (m_model.UseSmallIcons(on)) RefreshInside();
}

void CGfxOutBarCtrl::ShowLargeIcons() {
    // Repaints the whole bar, because UseSmallIcons repaints only the inside and only on a change.
    UseSmallIcons(false);
    Refresh(false);
}

void CGfxOutBarCtrl::ShowSmallIcons() {
    UseSmallIcons(true);
    Refresh(false);
}

void CGfxOutBarCtrl::ChangeBarFlags(uint32_t clear, uint32_t set) {
    m_model.ChangeFlags(clear, set);
    Refresh(false);
}

void CGfxOutBarCtrl::SetAnimationTick(int periodMs) {
    // A positive period starts the animation timer, and zero or a negative value stops it.
    // OnMotion treats only a positive period as animating.
    m_animationPeriod = periodMs;
    if (periodMs > 0) m_animationTimer.Start(periodMs);
    else m_animationTimer.Stop();
}

BarHit CGfxOutBarCtrl::HitTestBar(const wxPoint& point) const { return m_model.HitTest(point.x, point.y, *m_measure); }

// Acts on the target saved by the last right click and then forgets it, so a second call does
// nothing.
void CGfxOutBarCtrl::DeleteRightClicked() {
    if (m_rightClicked.kind == kBarHitFolder) DeleteFolder(m_rightClicked.index);
    else if (m_rightClicked.kind == kBarHitItem) DeleteBarItem(m_rightClicked.index);
    m_rightClicked = {};
}

void CGfxOutBarCtrl::RenameRightClicked() {
    // Unlike DeleteRightClicked, this keeps the right-click target afterwards.
    if (m_rightClicked.kind == kBarHitFolder) EditFolderName(m_rightClicked.index);
    else if (m_rightClicked.kind == kBarHitItem) EditItemLabel(m_rightClicked.index);
}

// In-place edits.

void CGfxOutBarCtrl::EditFolderName(int folder) {
    // One editor at a time: a request while an editor is open is ignored.
    if (m_edit || !m_model.IsFolderIndexValid(folder)) return;
    SetHover(-1);
    // Folder names are edited in a multi-line, centred box over FolderEditRect.
    m_edit =
        new CGfxGroupEdit(this, kBarFolderRenamed, folder, m_model.FolderEditRect(folder), FolderName(folder), false);
}

void CGfxOutBarCtrl::EditItemLabel(int index) {
    if (m_edit || !m_model.IsItemIndexValid(index)) return;
    SetHover(-1);
    // Item labels are edited on one line in small-icon view and wrapped in large-icon view.
    m_edit = new CGfxGroupEdit(this, kBarItemRenamed, index, m_model.ItemEditRect(index, *m_measure), ItemText(index),
                               m_model.SmallIcons());
}

void CGfxOutBarCtrl::EditEnded(int code, int index, const std::string& text, bool cancelled) {
    if (m_edit) {
        // Focus returns to the bar only if the editor had it, so a click into another window
        // leaves that window focused.
        const bool focused = wxWindow::FindFocus() == m_edit;
        m_edit->Destroy();
        m_edit = nullptr;
        if (focused) SetFocus();
    }
    // No outcome from the model, or an owner that does not accept the notification, ends things
    // here. Only an accepted rename is written into the model.
    const std::optional<BarNotify> notify = m_model.EditOutcome(code, index, text, cancelled);
    if (!notify || !Notify(*notify)) return;
    m_model.ApplyRename(*notify);
    // Repaints just the folder button for a folder rename, or the inside for an item rename.
    if (code == kBarFolderRenamed) RefreshRect(ToWx(m_model.FolderRect(index)), false);
    else RefreshInside();
}

bool CGfxOutBarCtrl::Notify(const BarNotify& notify) {
    // Sent synchronously to m_owner, or else to the parent. The result is the event's Accepted
    // state after the handlers have run.
    OutBarEvent event(EVT_OUTBAR_NOTIFY, GetId(), notify);
    event.SetEventObject(this);
    wxWindow* owner = m_owner ? m_owner : GetParent();
    if (owner) owner->GetEventHandler()->ProcessEvent(event);
    return event.Accepted();
}

// Windows and repainting.

void CGfxOutBarCtrl::PlaceWindows() {
    // Shows only the open folder's window, sized to the inside rectangle, and hides every other
    // folder window.
    const BarRect inside = m_model.InsideRect();
    for (int i = 0; i < m_model.FolderCount(); ++i) {
        wxWindow* window = FolderWindow(i);
        if (!window) continue;
        if (i == m_model.OpenFolder()) {
            window->SetSize(ToWx(inside));
            window->Show();
        } else {
            window->Hide();
        }
    }
}

void CGfxOutBarCtrl::RefreshInside() { RefreshRect(ToWx(m_model.InsideRect()), false); }

void CGfxOutBarCtrl::RefreshMark(int position) {
    const std::optional<int> y = m_model.InsertMarkY(position, *m_measure);
    // Repaints a 10-pixel band from 4 above the mark, which covers the line and its wedge rows
    // above and below it. No mark position means nothing is repainted.
    if (y) RefreshRect(wxRect(0, *y - 4, GetClientSize().x, 10), false);
}

void CGfxOutBarCtrl::SetHover(int item) {
    if (item == m_hover) return;
    // Repaints both the old and the new icon areas, grown by 2 to cover the frame drawn one pixel
    // outside the icon.
    for (int i : {m_hover, item})
        if (m_model.IsItemIndexValid(i)) RefreshRect(ToWx(Grown(IconRect(i), 2)), false);
    m_hover = item;
    // While something is hovered, the timer polls every 100 ms. No leave-window event is bound, so
    // this polling is what clears the hover.
    if (item >= 0) m_hoverTimer.Start(100);
    else m_hoverTimer.Stop();
}

void CGfxOutBarCtrl::OnSize(wxSizeEvent& event) {
    const wxSize client = GetClientSize();
    m_model.SetClient(client.x, client.y);
    PlaceWindows();
    Refresh(false);
    // Skip lets the default size handling run as well.
    event.Skip();
}

// Painting.

void CGfxOutBarCtrl::Frame(wxDC& dc, const BarRect& r, const wxColour& topLeft, const wxColour& bottomRight) const {
    // Draws a one-pixel bevel inside r: the left and top edges in topLeft, the right and bottom in
    // bottomRight. wx lines stop one pixel short of their end point, so each line starts where the
    // previous one left off.
    dc.SetPen(wxPen(topLeft));
    dc.DrawLine(r.left, r.bottom - 1, r.left, r.top);
    dc.DrawLine(r.left, r.top, r.right - 1, r.top);
    dc.SetPen(wxPen(bottomRight));
    dc.DrawLine(r.right - 1, r.top, r.right - 1, r.bottom - 1);
    dc.DrawLine(r.right - 1, r.bottom - 1, r.left - 1, r.bottom - 1);
}

void CGfxOutBarCtrl::DrawFolderButton(wxDC& dc, const OutBarModel& model, int folder, bool pressed) const {
    BarRect r = model.FolderRect(folder);
    // A pressed button looks sunk: a dark-shadow/highlight outer frame, a background/face inner
    // frame, and shadow fill two pixels in. A raised button gets a background2 line on top, then a
    // highlight/background frame and face fill.
    if (pressed) {
        Frame(dc, r, m_darkShadow, m_highlight);
        r = Grown(r, -1);
        Frame(dc, r, m_background, m_face);
        r = Grown(r, -1);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(m_shadow));
    } else {
        dc.SetPen(wxPen(m_background2));
        dc.DrawLine(r.left, r.top, r.right, r.top);
        r.top += 1;
        Frame(dc, r, m_highlight, m_background);
        r = Grown(r, -1);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(m_face));
    }
    dc.DrawRectangle(ToWx(r));
    dc.SetFont(m_font);
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // The label is centred over the fill rectangle, not the whole button.
    dc.DrawLabel(wxString::FromUTF8(model.FolderName(folder)), ToWx(r), wxALIGN_CENTRE);
}

void CGfxOutBarCtrl::DrawScrollButton(wxDC& dc, const BarRect& r, bool up, bool pushed) const {
    wxRendererNative::Get().DrawPushButton(const_cast<CGfxOutBarCtrl*>(this), dc, ToWx(r),
                                           pushed ? int{wxCONTROL_PRESSED} : 0);
    // a is a quarter of the button width, at least 2. For a 16-wide button a is 4, so the triangle
    // is 8 wide and 5 high around the centre, and it moves 1 down while pushed.
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2 + (pushed ? 1 : 0),
              a = std::max(2, r.Width() / 4);
    const wxPoint arrow[] = {up ? wxPoint(cx - a, cy + a / 2) : wxPoint(cx - a, cy - a / 2),
                             up ? wxPoint(cx + a, cy + a / 2) : wxPoint(cx + a, cy - a / 2),
                             up ? wxPoint(cx, cy - a / 2 - 1) : wxPoint(cx, cy + a / 2 + 1)};
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)));
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)));
    dc.DrawPolygon(3, arrow);
}

void CGfxOutBarCtrl::DrawItem(wxDC& dc, const OutBarModel& model, int index) const {
    // Uses the model's image list for the current view (-1). Without one, nothing of the item is
    // drawn, not even the label.
    wxImageList* list = static_cast<wxImageList*>(model.ViewImageList(-1));
    if (!list) return;
    const BarRect r = model.ItemRect(index, *m_measure);
    const BarSize icon = model.IconSize(index, *m_measure);
    const int image = model.ItemImage(index);
    const wxString label = wxString::FromUTF8(model.ItemText(index));
    dc.SetFont(m_font);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    if (model.SmallIcons()) {
        // An image number out of range skips the icon but still draws the label.
        if (image >= 0 && image < list->GetImageCount())
            list->Draw(image, dc, r.left + 2, r.top + (r.Height() - icon.height) / 2, wxIMAGELIST_DRAW_TRANSPARENT);
        dc.SetTextForeground(m_text);
        dc.DrawText(label, r.left + icon.width + OutBarModel::kSmallLabelOffset, r.top);
    } else {
        if (image >= 0 && image < list->GetImageCount())
            list->Draw(image, dc, r.left + (r.Width() - icon.width) / 2, r.top, wxIMAGELIST_DRAW_TRANSPARENT);
        // In large-icon view, only the last clicked item's label uses the text colour; every other
        // label uses a fixed colour.
        dc.SetTextForeground(index == model.LastClicked() ? m_text : wxColour(0x80, 0x80, 0xC0));
        // Wrapped lines are centred one under another below the icon, each as high as the DC
        // measures it, with empty lines measured as a space.
        int y = r.top + icon.height + OutBarModel::kLargeLabelOffset;
        for (const wxString& line : WrapLabel(this, m_font, label, r.Width())) {
            const wxSize extent = dc.GetTextExtent(line.empty() ? wxString(" ") : line);
            dc.DrawText(line, r.left + (r.Width() - extent.x) / 2, y);
            y += extent.y;
        }
    }
    // With kBarSelHighlight, the selected item gets a frame one pixel outside its icon.
    if ((model.Flags() & kBarSelHighlight) && index == model.SelectedItem())
        Frame(dc, Grown(model.IconRect(index, *m_measure), 1), m_darkShadow, m_face);
}

void CGfxOutBarCtrl::DrawInsertMark(wxDC& dc) const {
    // A line across the inside, inset 2 on the left and 3 on the right, with wedges of shrinking
    // rows at both ends. The wedges go below the line unless the drop is after the last item, and
    // above it unless the drop is before the first, so an end position gets wedges on one side
    // only.
    const std::optional<int> mark = m_model.InsertMarkY(m_dropPos, *m_measure);
    if (!mark) return;
    const BarRect inside = m_model.InsideRect();
    const int y = *mark, left = inside.left + 2, right = inside.right - 3;
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawLine(left, y, right + 1, y);
    const int count = m_model.ItemCount();
    if (m_dropPos != count) {
        for (int row = 0; row < 4; ++row) dc.DrawLine(left, y + 1 + row, left + 7 - 2 * row, y + 1 + row);
        for (int row = 0; row < 3; ++row) dc.DrawLine(right - 6 + 2 * row + 1, y + 1 + row, right + 1, y + 1 + row);
    }
    if (m_dropPos != 0) {
        for (int row = 0; row < 4; ++row) {
            dc.DrawLine(left, y - 1 - row, left + 7 - 2 * row, y - 1 - row);
            dc.DrawLine(right - 7 + 2 * row + 1, y - 1 - row, right + 1, y - 1 - row);
        }
    }
}

// Paints any model, not only m_model, so Slide can render off-screen copies. With live false, no
// press, hover, drag or pushed-button state is drawn.
void CGfxOutBarCtrl::Render(wxDC& dc, const OutBarModel& model, bool live) const {
    const BarRect inside = model.InsideRect();
    const bool items = model.ShowsItems();
    // The inside background is filled when items show, or always when rendering off-screen;
    // otherwise live painting leaves it alone.
    if (items || !live) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(m_background));
        dc.DrawRectangle(ToWx(inside));
    }
    for (int i = 0; i < model.FolderCount(); ++i)
        DrawFolderButton(dc, model, i, live && m_press == Press::Folder && m_pressIndex == i && m_pressOver);
    if (!items) return;
    // Clips to the inside, so partly visible items do not paint over the folder buttons.
    wxDCClipper clip(dc, ToWx(inside));
    for (int i = model.FirstVisible(); i < model.ItemCount(); ++i) {
        const BarRect r = model.ItemRect(i, *m_measure);
        // Stops at the first item whose top lies at or below the inside bottom, taking later items
        // to lie lower still.
        if (r.top >= inside.bottom) break;
        DrawItem(dc, model, i);
    }
    if (live) {
        // A pressed item looks sunk while the pointer is over it and raised once the pointer
        // leaves. During a drag, only the insert mark shows.
        if (m_press == Press::Item && !m_dragging)
            Frame(dc, Grown(model.IconRect(m_pressIndex, *m_measure), 1), m_pressOver ? m_darkShadow : m_face,
                  m_pressOver ? m_face : m_darkShadow);
        else if (m_press == Press::None && m_hover >= 0)
            Frame(dc, Grown(model.IconRect(m_hover, *m_measure), 1), m_face, m_darkShadow);
        if (m_dragging) DrawInsertMark(dc);
    }
    if (model.UpShown()) DrawScrollButton(dc, model.UpButtonRect(), true, live && m_press == Press::Up && m_pressOver);
    if (model.DownShown(*m_measure))
        DrawScrollButton(dc, model.DownButtonRect(), false, live && m_press == Press::Down && m_pressOver);
}

void CGfxOutBarCtrl::OnPaint(wxPaintEvent&) {
    wxBufferedPaintDC dc(this);
    // During Slide, m_slideFrame points to the frame being shown, and it is painted as is.
    if (m_slideFrame) {
        dc.DrawBitmap(*m_slideFrame, 0, 0);
        return;
    }
    Render(dc, m_model, true);
}

// The new folder's button and content move over the old one a folder height a step: up when the
// new folder lies below the old one, down otherwise.
void CGfxOutBarCtrl::Slide(int from, int to) {
    const wxSize client = GetClientSize();
    if (client.x <= 0 || client.y <= 0) return;
    // Copies of the model, each with one folder open, give the two end pictures. m_model itself
    // changes only in SelectFolder afterwards.
    OutBarModel before = m_model, after = m_model;
    before.SelectFolder(from);
    after.SelectFolder(to);
    wxBitmap a(client), b(client), frame(client);
    {
        wxMemoryDC dc(a);
        Render(dc, before, false);
    }
    {
        wxMemoryDC dc(b);
        Render(dc, after, false);
    }
    const int h = OutBarModel::kFolderHeight;
    const BarRect insideAfter = after.InsideRect();
    // Moving up: the new folder's button goes from its old place to its new one, h per frame. Each
    // frame pastes the new picture, from that button down, over the old one. With start 200, end
    // 40 and h 20, there are 8 frames, with top at 180, 160, and so on down to 40.
    if (to > from) {
        const int start = before.FolderRect(to).top, end = after.FolderRect(to).top;
        for (int y = start - h; y > end - h; y -= h) {
            const int top = std::max(y, end);
            wxMemoryDC dc(frame);
            dc.DrawBitmap(a, 0, 0);
            const int height = std::min(insideAfter.bottom - end, insideAfter.bottom - top);
            wxMemoryDC src(b);
            dc.Blit(0, top, client.x, height, &src, 0, end);
            // Releases the bitmap from the DC before OnPaint draws it, since a bitmap still
            // selected into a memory DC cannot be drawn elsewhere.
            dc.SelectObject(wxNullBitmap);
            m_slideFrame = &frame;
            Refresh(false);
            // Update paints at once, and the 10 ms sleep paces the frames; the event loop does not
            // run in between.
            Update();
            wxMilliSleep(10);
        }
    } else {
        // Moving down: the button after the new folder, to+1, goes from its top place to its lower
        // new one. The old picture from that button down is pasted at top over the new picture, so
        // the old content slides down out of view.
        const int start = before.FolderRect(to + 1).top, end = after.FolderRect(to + 1).top;
        const BarRect insideBefore = before.InsideRect();
        for (int y = start + h; y < end + h; y += h) {
            const int top = std::min(y, end);
            wxMemoryDC dc(frame);
            dc.DrawBitmap(b, 0, 0);
            wxMemoryDC src(a);
            dc.Blit(0, top, client.x, std::max(0, insideBefore.bottom - start - (top - start)), &src, 0, start);
            dc.SelectObject(wxNullBitmap);
            m_slideFrame = &frame;
            Refresh(false);
            Update();
            wxMilliSleep(10);
        }
    }
    // Must be cleared before frame goes out of scope, because OnPaint would otherwise draw a
    // destroyed bitmap.
    m_slideFrame = nullptr;
}

// The mouse.

void CGfxOutBarCtrl::OnLeftDown(wxMouseEvent& event) {
    // Moving focus to the bar also commits an open editor through its focus-loss handler.
    SetFocus();
    // A press already under way ignores further downs, including the double-click event.
    if (m_press != Press::None) return;
    const BarHit hit = HitTestBar(event.GetPosition());
    switch (hit.kind) {
    case kBarHitFolder: m_press = Press::Folder; break;
    case kBarHitItem: m_press = Press::Item; break;
    case kBarHitUp: m_press = Press::Up; break;
    case kBarHitDown: m_press = Press::Down; break;
    default: return;
    }
    SetHover(-1);
    m_pressIndex = hit.index;
    m_pressOver = true;
    m_dragging = false;
    m_dropPos = -1;
    // Scroll buttons repeat every 300 ms while held, and OnLeftUp adds one more step on release.
    if (m_press == Press::Up || m_press == Press::Down) m_scrollTimer.Start(300);
    // Capture keeps motion and release events coming even while the pointer is outside the bar.
    CaptureMouse();
    Refresh(false);
}

void CGfxOutBarCtrl::OnMotion(wxMouseEvent& event) {
    const wxPoint p = event.GetPosition();
    const BarHit hit = HitTestBar(p);
    switch (m_press) {
    case Press::None: {
        SetCursor(hit.kind == kBarHitFolder ? m_folderCursor : wxNullCursor);
        const bool editFocused = m_edit && wxWindow::FindFocus() == m_edit;
        // The model decides the hover, also weighing whether an editor has focus and whether the
        // selected item is animating.
        const bool animating = m_animationPeriod > 0 && m_model.SelectedItem() >= 0;
        SetHover(m_model.HoverItem(p.x, p.y, editFocused, animating, *m_measure));
        return;
    }
    case Press::Folder: {
        const bool over = hit.kind == kBarHitFolder && hit.index == m_pressIndex;
        if (over != m_pressOver) {
            m_pressOver = over;
            RefreshRect(ToWx(m_model.FolderRect(m_pressIndex)), false);
        }
        return;
    }
    case Press::Item: {
        if (!m_dragging) {
            const bool over = hit.kind == kBarHitItem && hit.index == m_pressIndex;
            if (over != m_pressOver) {
                m_pressOver = over;
                RefreshRect(ToWx(Grown(IconRect(m_pressIndex), 2)), false);
            }
            // A drag starts only with kBarDragItems set, and only once the pointer leaves the
            // pressed item for somewhere that is not another item. Until then, moving just
            // switches the pressed look on and off.
            if (over || hit.kind == kBarHitItem || !(m_model.Flags() & kBarDragItems)) return;
            m_dragging = true;
            RefreshRect(ToWx(Grown(IconRect(m_pressIndex), 2)), false);
        }
        // A negative drop position means nothing can be dropped there, so the no-entry cursor
        // shows.
        const int position = m_model.DropPosition(p.x, p.y, *m_measure);
        SetCursor(position >= 0 ? m_dragCursor : m_noDropCursor);
        if (position != m_dropPos) {
            RefreshMark(m_dropPos);
            m_dropPos = position;
            RefreshMark(m_dropPos);
            // Update repaints the mark now, so it follows the pointer without waiting for idle
            // time.
            Update();
        }
        return;
    }
    case Press::Up:
    case Press::Down: {
        const BarRect button = m_press == Press::Up ? m_model.UpButtonRect() : m_model.DownButtonRect();
        const bool over = RectContains(button, p.x, p.y);
        if (over != m_pressOver) {
            m_pressOver = over;
            RefreshRect(ToWx(button), false);
        }
        return;
    }
    }
}

void CGfxOutBarCtrl::OnLeftUp(wxMouseEvent& event) {
    if (m_press == Press::None) return;
    const wxPoint p = event.GetPosition();
    const BarHit hit = HitTestBar(p);
    // The press state is copied before EndPress clears it, and the actions below use these copies.
    const Press press = m_press;
    const int pressed = m_pressIndex;
    const bool dragging = m_dragging, over = m_pressOver;
    EndPress();
    switch (press) {
    case Press::Folder:
        // A folder opens on release over any folder button except the open one, not only over the
        // button that was pressed.
        if (hit.kind == kBarHitFolder && hit.index != m_model.OpenFolder()) SelectFolder(hit.index);
        break;
    case Press::Item:
        if (dragging) {
            const int position = m_model.DropPosition(p.x, p.y, *m_measure);
            const std::optional<BarNotify> notify = m_model.DropNotify(pressed, position);
            // The owner must accept the drop notification before the model moves the item.
            if (notify && Notify(*notify)) m_model.MoveItem(pressed, position);
        } else if (hit.kind == kBarHitItem) {
            // A click counts only when released over an item. ClickItem gets both the pressed and
            // the released index and may return nothing.
            if (const std::optional<BarNotify> notify = m_model.ClickItem(pressed, hit.index)) {
                Refresh(false);
                Notify(*notify);
            }
        }
        break;
    case Press::Up:
    case Press::Down:
        // Releasing over the scroll button adds one step; releasing off it does nothing.
        if (over) m_model.ScrollStep(press == Press::Down, *m_measure);
        break;
    case Press::None: break;
    }
    Refresh(false);
}

void CGfxOutBarCtrl::EndPress() {
    // Clears every press and drag field, the cursor and the repeat scrolling, and releases the
    // capture. OnCaptureLost and DeleteFolder use it as well.
    m_scrollTimer.Stop();
    m_press = Press::None;
    m_pressIndex = -1;
    m_pressOver = false;
    m_dragging = false;
    m_dropPos = -1;
    SetCursor(wxNullCursor);
    if (HasCapture()) ReleaseMouse();
    Refresh(false);
}

void CGfxOutBarCtrl::OnCaptureLost(wxMouseCaptureLostEvent&) { EndPress(); }

void CGfxOutBarCtrl::OnRightDown(wxMouseEvent& event) {
    m_rightClicked = HitTestBar(event.GetPosition());
    // Keeps only folder or item hits as the target for DeleteRightClicked and RenameRightClicked.
    // Skip lets the event go on to other handlers.
    if (m_rightClicked.kind != kBarHitFolder && m_rightClicked.kind != kBarHitItem) m_rightClicked = {};
    event.Skip();
}

void CGfxOutBarCtrl::OnTimer(wxTimerEvent& event) {
    switch (event.GetId()) {
    case kHoverTimer: {
        const wxPoint p = ScreenToClient(wxGetMousePosition());
        // Clears the hover once the pointer has left the client area.
        if (!GetClientRect().Contains(p)) SetHover(-1);
        break;
    }
    case kScrollTimer:
        if ((m_press == Press::Up || m_press == Press::Down) && m_pressOver) {
            // Repeat scrolling ends the press as soon as the model can scroll no further.
            if (!m_model.ScrollStep(m_press == Press::Down, *m_measure)) EndPress();
            RefreshInside();
        }
        break;
    case kAnimationTimer:
        // While an item is selected, the counter cycles through -1, 0, and up to 10, then back to
        // -1; nothing here repaints.
        if (m_model.SelectedItem() >= 0) m_animationCounter = m_animationCounter >= 10 ? -1 : m_animationCounter + 1;
        break;
    }
}
