/*
 * Keeps the status bar's fields and the child windows placed on its panes in step with a
 * StatusPaneModel. Each changing call updates the model first; ApplyPanes then rewrites field
 * widths, styles and texts, and LayoutPaneControls moves each live control into its field. A
 * control is watched for wxEVT_DESTROY so the model forgets a window destroyed elsewhere. Release
 * unbinds and hides a control leaving the bar, and destroys it when it is auto-destroy.
 */
#include "console/wx/status_bar.h"

#include <wx/settings.h>

#include <vector>

#include "console/wx/dialog_units.h"

namespace {

// Starts from the PaneMetrics defaults and takes a system value only when it is positive, since
// GetMetric gives -1 for a metric the platform lacks.
PaneMetrics SystemMetrics() {
    PaneMetrics m;
    int edge = wxSystemSettings::GetMetric(wxSYS_EDGE_X);
    int icon = wxSystemSettings::GetMetric(wxSYS_SMALLICON_X);
    if (edge > 0) m.edge = edge;
    if (icon > 0) m.smallIcon = icon;
    return m;
}

}  // namespace

CExtStatusControlBar::CExtStatusControlBar(wxWindow* parent, wxWindowID id) : wxStatusBar(parent, id, 0) {
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // Skip lets the status bar's own size handling run, which places the fields first.
        event.Skip();
        CallAfter([this] { LayoutPaneControls(); });  // after the toolkit has placed the fields
    });
}

CExtStatusControlBar::~CExtStatusControlBar() {
    // Each record is released, so auto-destroy controls die with the bar and the others are left
    // hidden and unbound.
    for (const PaneControl& c : m_model.Controls()) Release(c);
}

void CExtStatusControlBar::Release(const PaneControl& c) {
    auto* window = static_cast<wxWindow*>(c.window);
    if (!window) return;
    // Unbinding first keeps OnControlDestroy from reaching the model for a window the bar is
    // letting go.
    window->Unbind(wxEVT_DESTROY, &CExtStatusControlBar::OnControlDestroy, this);
    window->Hide();
    if (c.autoDestroy) window->Destroy();
}

void CExtStatusControlBar::OnControlDestroy(wxWindowDestroyEvent& event) {
    event.Skip();
    // Also seen for the control's own children, which hold no record.
    m_model.ForgetWindow(event.GetWindow());
}

void CExtStatusControlBar::ApplyPanes() {
    const std::vector<StatusPane>& panes = m_model.Panes();
    const int edge = SystemMetrics().edge;
    std::vector<int> widths, styles;
    for (const StatusPane& pane : panes) {
        // A stretch pane gets -1, a share of the free width; any other pane gets its width plus
        // three edges. For example, width 60 with edge 2 gives 66 pixels.
        widths.push_back(pane.style & kPaneStretch ? -1 : pane.width + 3 * edge);
        styles.push_back(pane.style & kPaneNoBorders ? wxSB_FLAT : wxSB_NORMAL);
    }
    SetFieldsCount(static_cast<int>(widths.size()), widths.data());
    SetStatusStyles(static_cast<int>(styles.size()), styles.data());
    for (size_t i = 0; i < panes.size(); ++i) {
        // A disabled pane shows no text.
        wxString text = panes[i].style & kPaneDisabled ? wxString() : wxString::FromUTF8(panes[i].text);
        SetStatusText(text, static_cast<int>(i));
    }
}

bool CExtStatusControlBar::InsertPane(unsigned id, int index) {
    if (!m_model.InsertPane(id, index)) return false;
    // A pane that has a string of its id starts as wide as that text.
    StatusPane pane;
    // The model may give a new pane a text from its id; only then is the width measured with the
    // bar's font.
    if (m_model.ReadPane(index, pane) && !pane.text.empty()) {
        pane.width = GetTextExtent(wxString::FromUTF8(pane.text)).x;
        m_model.WritePane(index, pane);
    }
    ApplyPanes();
    LayoutPaneControls();
    return true;
}

bool CExtStatusControlBar::DeletePane(unsigned id) {
    PaneControl removed;
    // The model hands back the removed pane's control record so that its window can be released
    // here.
    if (!m_model.DeletePane(id, removed)) return false;
    Release(removed);
    ApplyPanes();
    LayoutPaneControls();
    return true;
}

bool CExtStatusControlBar::AttachPaneControl(wxWindow* window, unsigned id, bool autoDestroy) {
    if (!m_model.AttachPaneControl(window, id, autoDestroy)) return false;
    // Only a real window is watched; the destroy event keeps the model from holding a window that
    // no longer exists.
    if (window) window->Bind(wxEVT_DESTROY, &CExtStatusControlBar::OnControlDestroy, this);
    LayoutPaneControls();
    return true;
}

bool CExtStatusControlBar::WritePane(int index, const StatusPane& pane) {
    if (!m_model.WritePane(index, pane)) return false;
    ApplyPanes();
    LayoutPaneControls();
    return true;
}

void CExtStatusControlBar::ResizePane(int index, int width) {
    m_model.ResizePane(index, width);
    ApplyPanes();
    LayoutPaneControls();
}

bool CExtStatusControlBar::SetPaneInfo(int index, unsigned id, unsigned style, int width) {
    if (!m_model.SetPaneInfo(index, id, style, width)) return false;
    ApplyPanes();
    LayoutPaneControls();
    EnablePaneControls(index, PaneControlsEnabled(style));
    return true;
}

int CExtStatusControlBar::EnablePaneControls(int index, bool enable) {
    StatusPane pane;
    if (m_model.ReadPane(index, pane)) {
        for (const PaneControl& c : m_model.Controls())
            if (c.paneId == pane.id && c.window) static_cast<wxWindow*>(c.window)->Enable(enable);
    }
    // The count is of every control record in the bar, not only those of this pane.
    return static_cast<int>(m_model.Controls().size());
}

Rect CExtStatusControlBar::ControlRect(int index) const {
    wxRect item;
    // An index outside the fields yields an empty Rect.
    if (!GetFieldRect(index, item)) return Rect();
    StatusPane pane;
    m_model.ReadPane(index, pane);
    // The last pane's control rect also takes the client width and the size grip into account,
    // through PaneControlRect.
    bool last = index == m_model.Count() - 1;
    return PaneControlRect(ToRect(item), pane, last, GetClientSize().x, HasFlag(wxSTB_SIZEGRIP), SystemMetrics());
}

void CExtStatusControlBar::LayoutPaneControls() {
    for (const PaneControl& c : m_model.Controls()) {
        int index = m_model.IndexOf(c.paneId);
        auto* window = static_cast<wxWindow*>(c.window);
        // Records whose pane was deleted or whose window was destroyed are skipped.
        if (index < 0 || !window) continue;
        window->SetSize(ToWxRect(ControlRect(index)));
        window->Show();
        // Refresh followed by Update repaints the control at once, not at the next idle paint.
        window->Refresh();
        window->Update();
    }
}

wxRect CExtStatusControlBar::PaneControlRectOf(unsigned id) const {
    int index = m_model.IndexOf(id);
    return index < 0 ? wxRect() : ToWxRect(ControlRect(index));
}
