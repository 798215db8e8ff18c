#pragma once
// The status bar's panes and the controls placed in them, without the window: the bar's window
// shows the panes and moves the controls where PaneControlRect says.

#include <string>
#include <vector>

#include "console/anchors.h"

enum PaneStyle : unsigned {
    kPaneNoBorders = 0x0100,
    kPaneDisabled = 0x04000000,
    kPaneStretch = 0x08000000,
};

// A pane's settings as the bar reads and writes them. A new one has all numbers 0 and no text.
struct StatusPane {
    unsigned id = 0;
    int width = 0;
    unsigned style = 0;
    unsigned flags = 0;
    std::string text;
};

// A control placed in a pane (by the pane's id, not its index).
struct PaneControl {
    void* window = nullptr;
    unsigned paneId = 0;
    bool autoDestroy = false;
};

class StatusPaneModel {
public:
    // Adds a pane with that id at that index (0 to the count); its text is the string of its id.
    // False when the index is out of range or the id exists.
    bool InsertPane(unsigned id, int index);
    // Removes the pane and hands back its control record (window null when it had none); false
    // when no pane has the id or it is the only one.
    bool DeletePane(unsigned id, PaneControl& removed);
    // Places the window into the pane; false when no pane has the id, the pane has a control or
    // the window is in a pane already.
    bool AttachPaneControl(void* window, unsigned id, bool autoDestroy);
    // Reads or sets id, style, width and text of the pane at the index (the flags stay); false
    // when the index is out of range or another pane has the id.
    bool ReadPane(int index, StatusPane& pane) const;
    bool WritePane(int index, const StatusPane& pane);
    void ResizePane(int index, int width);
    // Sets id, style and width of the pane at the index, keeping its text; false as WritePane.
    bool SetPaneInfo(int index, unsigned id, unsigned style, int width);
    // The control's window is gone: its record stays, without a window.
    void ForgetWindow(const void* window);

    int IndexOf(unsigned id) const;  // -1 when none
    int Count() const { return static_cast<int>(m_panes.size()); }
    const std::vector<StatusPane>& Panes() const { return m_panes; }
    const std::vector<PaneControl>& Controls() const { return m_controls; }

private:
    std::vector<StatusPane> m_panes;
    std::vector<PaneControl> m_controls;
};

// The controls of a pane are enabled exactly when its style lacks the disabled bit.
inline bool PaneControlsEnabled(unsigned style) { return (style & kPaneDisabled) == 0; }

// The metrics the placement needs: the edge width and the small icon's width of the system.
struct PaneMetrics {
    int edge = 2;
    int smallIcon = 16;
};

// Where a pane's control goes: item is the pane's rectangle in the bar; a last pane without the
// stretch style is cut to its width plus 3 edges (with it, it reaches the bar's client right, less
// the size grip); then the rectangle shrinks by its border.
Rect PaneControlRect(Rect item, const StatusPane& pane, bool last, int barClientRight, bool sizeGrip,
                     const PaneMetrics& metrics);
