#pragma once
// CExtStatusControlBar: a status bar whose panes carry child windows, kept in place on resize.

#include <wx/statusbr.h>

#include "console/status_panes.h"

class CExtStatusControlBar : public wxStatusBar {
public:
    CExtStatusControlBar(wxWindow* parent, wxWindowID id);
    ~CExtStatusControlBar() override;

    bool InsertPane(unsigned id, int index);
    bool DeletePane(unsigned id);
    bool AttachPaneControl(wxWindow* window, unsigned id, bool autoDestroy);
    void ResizePane(int index, int width);
    // Enables or disables the controls of the pane; the number of control records.
    int EnablePaneControls(int index, bool enable);
    // Moves every control into its pane.
    void LayoutPaneControls();
    // Where the control of the pane with that id sits in the bar; empty when none.
    wxRect PaneControlRectOf(unsigned id) const;
    const StatusPaneModel& Model() const { return m_model; }

private:
    void ApplyPanes();
    Rect ControlRect(int index) const;

    StatusPaneModel m_model;
};
