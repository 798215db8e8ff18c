/*
 * Each function builds its dialog on the stack and runs it modally, so the dialog is destroyed on
 * return, and passes on ShowModal's answer.
 */
#include "console/wx/dialog_entry.h"

#include "console/wx/external_account_dialog.h"
#include "console/wx/local_account_dialog.h"
#include "console/wx/options_dialog.h"

int RunExternalAccountDialog(wxWindow* parent, const std::string& editAddress) {
    CDlgExternalAccount dlg(parent, editAddress);
    return dlg.ShowModal();
}

int RunLocalAccountDialog(wxWindow* parent, const std::string& editAddress) {
    CDlgLocalAccount dlg(parent, editAddress);
    return dlg.ShowModal();
}

int RunOptionsDialog(wxWindow* parent) {
    CDlgOptions dlg(parent);
    return dlg.ShowModal();
}
