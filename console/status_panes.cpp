/*
 * Keeps the status bar's panes in order, along with the controls placed in them, which are linked
 * to their pane by id rather than index, so ids stay unique. ResizePane and SetPaneInfo read a
 * pane with ReadPane, change it and store it back through WritePane.
 */
#include "console/status_panes.h"

#include <algorithm>

#include "platform/resource_strings.h"

bool StatusPaneModel::InsertPane(unsigned id, int index) {
    // The index may equal Count to append. A duplicate id is refused so that IndexOf's first match
    // is the only one.
    if (index < 0 || index > Count() || IndexOf(id) >= 0) return false;
    StatusPane pane;
    pane.id = id;
    pane.text = LoadResourceString(static_cast<int>(id));
    m_panes.insert(m_panes.begin() + index, pane);
    return true;
}

bool StatusPaneModel::DeletePane(unsigned id, PaneControl& removed) {
    int index = IndexOf(id);
    if (index < 0 || Count() == 1) return false;
    m_panes.erase(m_panes.begin() + index);
    // Reset first so that a pane without a control hands back a record whose window is null.
    removed = PaneControl();
    auto it = std::find_if(m_controls.begin(), m_controls.end(), [id](const PaneControl& c) { return c.paneId == id; });
    if (it != m_controls.end()) {
        removed = *it;
        m_controls.erase(it);
    }
    return true;
}

bool StatusPaneModel::AttachPaneControl(void* window, unsigned id, bool autoDestroy) {
    if (IndexOf(id) < 0) return false;
    // A null window is never compared, so several records may hold no window.
    for (const PaneControl& c : m_controls)
        if (c.paneId == id || (window && c.window == window))
            return false;  // one control per pane, one pane per control
    m_controls.push_back({window, id, autoDestroy});
    return true;
}

bool StatusPaneModel::ReadPane(int index, StatusPane& pane) const {
    if (index < 0 || index >= Count()) return false;
    pane = m_panes[index];
    return true;
}

bool StatusPaneModel::WritePane(int index, const StatusPane& pane) {
    if (index < 0 || index >= Count()) return false;
    int holder = IndexOf(pane.id);
    if (holder >= 0 && holder != index) return false;  // two panes with one id could not be told apart
    StatusPane& target = m_panes[index];
    target.id = pane.id;
    target.style = pane.style;
    target.width = pane.width;
    target.text = pane.text;
    return true;
}

void StatusPaneModel::ResizePane(int index, int width) {
    StatusPane pane;
    // The pane keeps its own id, so WritePane's check against other pane ids passes and its result
    // can be ignored.
    if (!ReadPane(index, pane)) return;
    pane.width = width;
    WritePane(index, pane);
}

bool StatusPaneModel::SetPaneInfo(int index, unsigned id, unsigned style, int width) {
    StatusPane pane;
    if (!ReadPane(index, pane)) return false;
    // A new id already held by another pane makes WritePane fail, and so this call fails with
    // nothing changed.
    pane.id = id;
    pane.style = style;
    pane.width = width;
    return WritePane(index, pane);
}

void StatusPaneModel::ForgetWindow(const void* window) {
    if (!window) return;
    for (PaneControl& c : m_controls)
        if (c.window == window) c.window = nullptr;
}

int StatusPaneModel::IndexOf(unsigned id) const {
    for (int i = 0; i < Count(); ++i)
        if (m_panes[i].id == id) return i;
    return -1;
}

Rect PaneControlRect(Rect r, const StatusPane& pane, bool last, int barClientRight, bool sizeGrip,
                     const PaneMetrics& m) {
    // Example with edge 2 and smallIcon 16: a last fixed pane at left 10 with width 50 ends at 66
    // and shrinks to 12..64. A stretched one with a grip and client right 400 ends at 382, then
    // 380. Borderless panes lose only 1 pixel at top and bottom.
    if (last) {
        if (pane.style & kPaneStretch) r.right = barClientRight - (sizeGrip ? m.smallIcon + m.edge : 0);
        else r.right = r.left + pane.width + 3 * m.edge;
    }
    if (pane.style & kPaneNoBorders) {
        r.left += m.edge;
        r.right -= m.edge;
        r.top += 1;
        r.bottom -= 1;
    } else {
        r.left += m.edge;
        r.right -= m.edge;
        r.top += m.edge;
        r.bottom -= m.edge;
    }
    return r;
}
