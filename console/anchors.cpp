/*
 * Moves controls when their parent's client area changes size. Attach records the first client
 * rectangle and AddControl stores each control with its flags and rectangle. Relayout shifts every
 * rectangle axis by axis through MoveAxis, then applies the flags that put edges on the parent's
 * edges, reports each rectangle through move, and keeps the new client rectangle as the base for
 * the next call.
 */
#include "console/anchors.h"

namespace {

// One axis of the layout: low and high edge of the control, the old and new parent edges.
void MoveAxis(int& low, int& high, bool keepLow, bool keepHigh, int oldLow, int oldHigh, int newLow, int newHigh) {
    // With both edges kept the control stretches: an old right edge of 100 moving to 120 takes a
    // control's right edge from 90 to 110; with only the low edge kept, nothing moves.
    if (keepLow && keepHigh) {
        high += newHigh - oldHigh;
    } else if (keepHigh) {
        low += newHigh - oldHigh;
        high += newHigh - oldHigh;
    } else if (!keepLow) {
        // Centred: each half is divided on its own, truncating toward zero.
        int shift = (newHigh - newLow) / 2 - (oldHigh - oldLow) / 2;
        low += shift;
        high += shift;
    }
}

}  // namespace

bool CAnchorList::Attach(const Rect& parentClient) {
    if (parentClient.Width() < 0 || parentClient.Height() < 0) return false;
    m_client = parentClient;
    m_attached = true;
    return true;
}

bool CAnchorList::AddControl(void* control, int flags, const Rect& rect) {
    if (!m_attached || !control) return false;
    m_entries.push_back({control, flags, rect});
    return true;
}

bool CAnchorList::Relayout(const Rect& n, const MoveFn& move) {
    if (!m_attached || n.Width() < 0 || n.Height() < 0) return false;
    const Rect o = m_client;
    for (AnchorEntry& e : m_entries) {
        Rect& r = e.rect;
        MoveAxis(r.left, r.right, e.flags & kAnchorLeft, e.flags & kAnchorRight, o.left, o.right, n.left, n.right);
        MoveAxis(r.top, r.bottom, e.flags & kAnchorTop, e.flags & kAnchorBottom, o.top, o.bottom, n.top, n.bottom);
        // These flags apply after the shift, so they override what MoveAxis computed for that
        // edge.
        if (e.flags & kAnchorOnTop) r.top = n.top;
        if (e.flags & kAnchorOnLeft) r.left = n.left;
        if (e.flags & kAnchorOnRight) r.right = n.right;
        if (e.flags & kAnchorOnBottom) r.bottom = n.bottom;
        if (move) move(e.control, r);
    }
    m_client = n;
    return true;
}
