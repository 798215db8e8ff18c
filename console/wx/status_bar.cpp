#include "console/wx/status_bar.h"

#include <wx/settings.h>

#include <vector>

#include "console/wx/dialog_units.h"

namespace {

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
        event.Skip();
        CallAfter([this] { LayoutPaneControls(); });
    });
}

CExtStatusControlBar::~CExtStatusControlBar() {
    for (const PaneControl& c : m_model.Controls()) {
        auto* window = static_cast<wxWindow*>(c.window);
        if (!window) continue;
        window->Hide();
        if (c.autoDestroy) window->Destroy();
    }
}

void CExtStatusControlBar::ApplyPanes() {
    const std::vector<StatusPane>& panes = m_model.Panes();
    std::vector<int> widths;
    for (size_t i = 0; i < panes.size(); ++i) {
        bool stretch = (panes[i].style & kPaneStretch) != 0;
        widths.push_back(stretch ? -1 : panes[i].width + 3 * SystemMetrics().edge);
    }
    SetFieldsCount(static_cast<int>(widths.size()), widths.data());
    for (size_t i = 0; i < panes.size(); ++i) SetStatusText(wxString::FromUTF8(panes[i].text), static_cast<int>(i));
}

bool CExtStatusControlBar::InsertPane(unsigned id, int index) {
    if (!m_model.InsertPane(id, index)) return false;
    ApplyPanes();
    LayoutPaneControls();
    return true;
}

bool CExtStatusControlBar::DeletePane(unsigned id) {
    PaneControl removed;
    if (!m_model.DeletePane(id, removed)) return false;
    if (auto* window = static_cast<wxWindow*>(removed.window)) {
        window->Hide();
        if (removed.autoDestroy) window->Destroy();
    }
    ApplyPanes();
    LayoutPaneControls();
    return true;
}

bool CExtStatusControlBar::AttachPaneControl(wxWindow* window, unsigned id, bool autoDestroy) {
    if (!m_model.AttachPaneControl(window, id, autoDestroy)) return false;
    LayoutPaneControls();
    return true;
}

void CExtStatusControlBar::ResizePane(int index, int width) {
    m_model.ResizePane(index, width);
    ApplyPanes();
    LayoutPaneControls();
}

int CExtStatusControlBar::EnablePaneControls(int index, bool enable) {
    StatusPane pane;
    if (m_model.ReadPane(index, pane)) {
        for (const PaneControl& c : m_model.Controls())
            if (c.paneId == pane.id && c.window) static_cast<wxWindow*>(c.window)->Enable(enable);
    }
    return static_cast<int>(m_model.Controls().size());
}

Rect CExtStatusControlBar::ControlRect(int index) const {
    wxRect item;
    if (!GetFieldRect(index, item)) return Rect();
    StatusPane pane;
    m_model.ReadPane(index, pane);
    bool last = index == m_model.Count() - 1;
    return PaneControlRect(ToRect(item), pane, last, GetClientSize().x, HasFlag(wxSTB_SIZEGRIP), SystemMetrics());
}

void CExtStatusControlBar::LayoutPaneControls() {
    for (const PaneControl& c : m_model.Controls()) {
        int index = m_model.IndexOf(c.paneId);
        auto* window = static_cast<wxWindow*>(c.window);
        if (index < 0 || !window) continue;
        window->SetSize(ToWxRect(ControlRect(index)));
        window->Show();
        window->Refresh();
    }
}

wxRect CExtStatusControlBar::PaneControlRectOf(unsigned id) const {
    int index = m_model.IndexOf(id);
    return index < 0 ? wxRect() : ToWxRect(ControlRect(index));
}
