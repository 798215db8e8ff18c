#pragma once
// The dialogs the main window opens for accounts and options. Each runs modally and answers
// wxID_OK when the user confirmed it (and the change was stored), else wxID_CANCEL.

#include <string>

class wxWindow;

// The external-account dialog: add mode for an empty address, else edit mode of that account.
int RunExternalAccountDialog(wxWindow* parent, const std::string& editAddress);
// The local-account dialog, likewise.
int RunLocalAccountDialog(wxWindow* parent, const std::string& editAddress);
// The Options dialog.
int RunOptionsDialog(wxWindow* parent);
