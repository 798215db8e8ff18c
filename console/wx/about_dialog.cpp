#include "console/wx/about_dialog.h"

#include "console/dialog_template.h"
#include "console/wx/template_controls.h"

CAboutDlg::CAboutDlg(wxWindow* parent) {
    // Close is button 2, the toolkit's Cancel: it and Escape end the box.
    TemplateControls controls;
    controls.BuildDialog(this, parent, AboutDialogTemplate());
    CentreOnParent();
}
