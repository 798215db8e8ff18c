#pragma once
// The resize anchors of the main window's controls: each control keeps some of its edges at a
// fixed distance to its parent's edges (or on them) when the parent's client area changes size.

#include <functional>
#include <vector>

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

enum AnchorFlags : int {
    kAnchorTop = 0x1,         // the top edge keeps its distance to the parent's top
    kAnchorLeft = 0x2,        // the left edge keeps its distance to the parent's left
    kAnchorRight = 0x4,       // the right edge keeps its distance to the parent's right
    kAnchorBottom = 0x8,      // the bottom edge keeps its distance to the parent's bottom
    kAnchorOnTop = 0x100,     // the top edge is set to the parent's client top
    kAnchorOnLeft = 0x200,    // the left edge is set to the parent's client left
    kAnchorOnRight = 0x400,   // the right edge is set to the parent's client right
    kAnchorOnBottom = 0x800,  // the bottom edge is set to the parent's client bottom
};

class CAnchorList {
public:
    using MoveFn = std::function<void(void* control, const Rect& rect)>;

    // Keeps the parent's client rectangle; false for an empty (unreadable) one.
    bool Attach(const Rect& parentClient);
    // Appends a control with its rectangle in the parent's client coordinates; false before Attach.
    bool AddControl(void* control, int flags, const Rect& rect);
    // Moves every control for the parent's new client rectangle (move is called once per control,
    // in the order they were added); false, with nothing moved, before Attach.
    bool Relayout(const Rect& newClient, const MoveFn& move);

private:
    struct AnchorEntry {
        void* control;
        int flags;
        Rect rect;
    };
    bool m_attached = false;
    Rect m_client;
    std::vector<AnchorEntry> m_entries;
};
