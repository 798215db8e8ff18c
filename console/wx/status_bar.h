#pragma once
// CExtStatusControlBar: a status bar whose panes carry child windows, kept in place on resize.
// A control destroyed elsewhere is noticed: its record stays, without a window.

#include <wx/statusbr.h>

#include "console/status_panes.h"

class CExtStatusControlBar : public wxStatusBar {
public:
    CExtStatusControlBar(wxWindow* parent, wxWindowID id);
    ~CExtStatusControlBar() override;

    bool InsertPane(unsigned id, int index);
    bool DeletePane(unsigned id);
    bool AttachPaneControl(wxWindow* window, unsigned id, bool autoDestroy);
    bool ReadPane(int index, StatusPane& pane) const { return m_model.ReadPane(index, pane); }
    bool WritePane(int index, const StatusPane& pane);
    void ResizePane(int index, int width);
    // Sets the pane, then enables its controls exactly when the style lacks kPaneDisabled.
    bool SetPaneInfo(int index, unsigned id, unsigned style, int width);
    // Enables or disables the live controls of the pane; the number of control records.
    int EnablePaneControls(int index, bool enable);
    // Moves every live control into its pane.
    void LayoutPaneControls();
    // Where the control of the pane with that id sits in the bar; empty when none.
    wxRect PaneControlRectOf(unsigned id) const;
    const StatusPaneModel& Model() const { return m_model; }

private:
    void ApplyPanes();
    Rect ControlRect(int index) const;
    void OnControlDestroy(wxWindowDestroyEvent& event);
    // Hides a control that leaves the bar and, with auto-destroy, destroys it.
    void Release(const PaneControl& control);

    StatusPaneModel m_model;
};
