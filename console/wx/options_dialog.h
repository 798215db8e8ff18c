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
    // A port text that is no port is named in a message and keeps the dialog open with the focus
    // in that field, nothing stored or restarted. Otherwise restarts the servers, stores the
    // texts, writes or deletes the automatic start and ends the dialog with OK.
    void OnOK();
    wxWindow* Control(int id) const { return m_controls.Get(id); }

private:
    TemplateControls m_controls;
};
