/*
 * Shows an account probe's progress in a dialog's bar. The constructor disables every window, the
 * dialog too, and shows the bar at zero. Each Step handles only pending UI events and then
 * advances the bar by one, and the destructor enables things again. The object must not outlive
 * the dialog or the gauge, which it keeps as raw pointers.
 */
#include "console/wx/gauge_progress.h"

#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>

CGaugeProgress::CGaugeProgress(wxWindow* dialog, wxGauge* gauge)
    : m_dialog(dialog), m_gauge(gauge), m_disabler(std::make_unique<wxWindowDisabler>()) {
    // The disabler leaves out windows that are not shown; the dialog is disabled in any case.
    m_dialogWasEnabled = m_dialog->IsEnabled();
    // The dialog's earlier state is saved first, so the destructor never enables a dialog that was
    // already disabled.
    m_dialog->Disable();
    m_gauge->SetRange(16);
    m_gauge->SetValue(0);
    m_gauge->Show();
    m_dialog->Update();
}

CGaugeProgress::~CGaugeProgress() {
    // The disabler goes first so that it re-enables the other windows before the dialog itself is
    // enabled.
    m_disabler.reset();
    if (m_dialogWasEnabled) m_dialog->Enable();
}

void CGaugeProgress::Step() {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
    // The bar stops at its range, so a probe with more than 16 steps leaves it full.
    if (m_gauge->GetValue() < m_gauge->GetRange()) m_gauge->SetValue(m_gauge->GetValue() + 1);
    m_gauge->Update();
}

void CGaugeProgress::ShowCode(int code) { wxMessageBox(wxString::Format("%d", code), "Quillmere", wxOK, m_dialog); }
