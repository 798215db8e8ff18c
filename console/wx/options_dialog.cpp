/*
 * Builds the Options dialog from its template and moves the form's fields between the controls and
 * the form. The constructor loads the form for the program's path before filling the controls.
 * OnOK copies the controls back before the port check and Apply run, so both see what the user
 * typed.
 */
#include "console/wx/options_dialog.h"

#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include "console/account_dialog_templates.h"
#include "platform/program_folder.h"

CDlgOptions::CDlgOptions(wxWindow* parent) {
    m_controls.BuildDialog(this, parent, OptionsDialogTemplate());
    Load(ProgramExecutablePath());
    FieldsToControls();
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
    SetEscapeId(wxID_CANCEL);
    CentreOnParent();
}

void CDlgOptions::FieldsToControls() {
    m_controls.As<wxTextCtrl>(kOptSmtpPort)->ChangeValue(FromUtf8(smtpPort));
    m_controls.As<wxTextCtrl>(kOptPop3Port)->ChangeValue(FromUtf8(pop3Port));
    m_controls.As<wxTextCtrl>(kOptImapPort)->ChangeValue(FromUtf8(imapPort));
    // autoRun is an int, so any non-zero value ticks the box; ControlsToFields writes back only 0
    // or 1.
    m_controls.As<wxCheckBox>(kOptAutoRun)->SetValue(autoRun != 0);
}

void CDlgOptions::ControlsToFields() {
    smtpPort = ToUtf8(m_controls.As<wxTextCtrl>(kOptSmtpPort)->GetValue());
    pop3Port = ToUtf8(m_controls.As<wxTextCtrl>(kOptPop3Port)->GetValue());
    imapPort = ToUtf8(m_controls.As<wxTextCtrl>(kOptImapPort)->GetValue());
    autoRun = m_controls.As<wxCheckBox>(kOptAutoRun)->GetValue() ? 1 : 0;
}

void CDlgOptions::OnOK() {
    ControlsToFields();
    if (SayPortFault(this, m_controls, BadPort())) return;
    Apply(ProgramExecutablePath());
    FinishDialog(this, wxID_OK);
}
