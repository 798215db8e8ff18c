#pragma once
// CDlgLocalAccount: the local-account dialog (template 108). The rules live in
// CLocalAccountForm; the dialog copies its controls to and from the form's fields.

#include <wx/dialog.h>

#include <string>

#include "console/local_account_form.h"
#include "console/wx/template_controls.h"

class CDlgLocalAccount : public wxDialog, public CLocalAccountForm {
public:
    // Add mode for an empty address, else edit mode of that account.
    CDlgLocalAccount(wxWindow* parent, const std::string& editAddress);

    void FieldsToControls();
    void ControlsToFields();
    void OnOK();
    wxWindow* Control(int id) const { return m_controls.Get(id); }

private:
    TemplateControls m_controls;
};
