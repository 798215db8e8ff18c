/*
 * Builds the local-account dialog from its template on top of CLocalAccountForm. The external
 * addresses that Load reads fill the combo box's list. FieldsToControls and ControlsToFields copy
 * between the form's fields and the controls. OK copies the controls into the fields and passes
 * Store's outcome to FinishAccountOk, which decides whether the dialog ends. Escape and the close
 * box end it with wxID_CANCEL and store nothing.
 */
#include "console/wx/local_account_dialog.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "console/account_dialog_templates.h"
#include "console/console_ids.h"

CDlgLocalAccount::CDlgLocalAccount(wxWindow* parent, const std::string& address) {
    m_controls.BuildDialog(this, parent, LocalAccountDialogTemplate());
    if (address.empty()) SetNewMode();
    else SetEditAddress(address);
    // Load runs before the combo is filled and before the fields reach the controls, because both
    // use what it reads.
    Load();
    auto* combo = m_controls.As<wxComboBox>(kLocExternalAddress);
    for (const std::string& entry : externalAddresses) combo->Append(FromUtf8(entry));
    FieldsToControls();
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
    SetEscapeId(wxID_CANCEL);
    CentreOnParent();
}

void CDlgLocalAccount::FieldsToControls() {
    m_controls.As<wxCheckBox>(kLocEnabled)->SetValue(fields.Enabled != 0);
    m_controls.As<wxTextCtrl>(kLocEmailAddress)->ChangeValue(FromUtf8(fields.EmailAddress));
    m_controls.As<wxTextCtrl>(kLocLoginPassword)->ChangeValue(FromUtf8(fields.LoginPassword));
    m_controls.As<wxTextCtrl>(kLocUserName)->ChangeValue(FromUtf8(fields.UserName));
    // The form has already chosen the entry the text selects (or kept the text).
    auto* combo = m_controls.As<wxComboBox>(kLocExternalAddress);
    // The search is case-sensitive, so text that differs from an entry only in case does not
    // select that entry.
    const int entry = combo->FindString(FromUtf8(fields.ExternalEmailAddress), true);
    // An empty address never selects an entry; text that matches no entry stays in the combo as
    // typed, and ChangeValue sends no change event.
    if (entry != wxNOT_FOUND && !fields.ExternalEmailAddress.empty()) combo->SetSelection(entry);
    else combo->ChangeValue(FromUtf8(fields.ExternalEmailAddress));
}

void CDlgLocalAccount::ControlsToFields() {
    fields.Enabled = m_controls.As<wxCheckBox>(kLocEnabled)->GetValue() ? 1 : 0;
    fields.EmailAddress = ToUtf8(m_controls.As<wxTextCtrl>(kLocEmailAddress)->GetValue());
    fields.LoginPassword = ToUtf8(m_controls.As<wxTextCtrl>(kLocLoginPassword)->GetValue());
    fields.UserName = ToUtf8(m_controls.As<wxTextCtrl>(kLocUserName)->GetValue());
    // The combo's value is its text, whether the user picked an entry or typed the address.
    fields.ExternalEmailAddress = ToUtf8(m_controls.As<wxComboBox>(kLocExternalAddress)->GetValue());
}

void CDlgLocalAccount::OnOK() {
    ControlsToFields();
    FinishAccountOk(this, Store());
}
