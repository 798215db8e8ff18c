#pragma once
// CDlgOptions: the Options dialog (template 106). The rules live in COptionsForm.

#include <wx/dialog.h>

#include "console/options_form.h"
#include "console/wx/template_controls.h"

class CDlgOptions : public wxDialog, public COptionsForm {
public:
    // Opening reads the ports and the automatic start (rewriting an entry that is on).
    explicit CDlgOptions(wxWindow* parent);

    void FieldsToControls();
    void ControlsToFields();
    // Restarts the servers, stores the texts, writes or deletes the automatic start; ends the
    // dialog with OK.
    void OnOK();
    wxWindow* Control(int id) const { return m_controls.Get(id); }

private:
    TemplateControls m_controls;
};
