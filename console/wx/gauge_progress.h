#pragma once
// The progress of an account probe in a dialog: after every step only the waiting paint and
// layout events are handled (never input, timers or sockets), then the bar advances by one.
// While it lives, every window of the program is disabled, so that no second Test, OK or close
// can act on the dialog under the running probe.

#include <wx/utils.h>

#include <memory>

#include "services/account_probe.h"

class wxGauge;
class wxWindow;

class CGaugeProgress : public CProbeProgress {
public:
    // Shows the bar with the range 0 to 16 at 0.
    CGaugeProgress(wxWindow* dialog, wxGauge* gauge);
    ~CGaugeProgress() override;
    void Step() override;
    // The code as a message box with an OK button.
    void ShowCode(int code) override;

private:
    wxWindow* m_dialog;
    wxGauge* m_gauge;
    std::unique_ptr<wxWindowDisabler> m_disabler;
    bool m_dialogWasEnabled = true;
};
