#pragma once
// CDlgExternalAccount: the external-account dialog (template 107). The rules live in
// CExternalAccountForm; the dialog copies its controls to and from the form's fields.

#include <wx/dialog.h>

#include <string>

#include "console/external_account_form.h"
#include "console/wx/template_controls.h"

class CDlgExternalAccount : public wxDialog, public CExternalAccountForm {
public:
    // Add mode for an empty address, else edit mode of that account. Opening reads the account
    // and its local accounts, fills the controls and folds the dialog up.
    CDlgExternalAccount(wxWindow* parent, const std::string& editAddress);

    void FieldsToControls();
    void ControlsToFields();

    void OnOK();
    void OnTest();
    void OnPop3Ssl();
    void OnSmtpSsl();
    void OnExpand();

    int Expanded() const { return expanded; }
    bool Testing() const { return m_testing; }
    wxWindow* Control(int id) const { return m_controls.Get(id); }

private:
    TemplateControls m_controls;
    int expanded = 1;
    bool m_testing = false;
};
