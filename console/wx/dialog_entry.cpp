#include "console/wx/dialog_entry.h"

#include <wx/defs.h>

// The account and Options dialogs are not part of the console yet: their commands open nothing.
int RunExternalAccountDialog(wxWindow*, const std::string&) { return wxID_CANCEL; }
int RunLocalAccountDialog(wxWindow*, const std::string&) { return wxID_CANCEL; }
int RunOptionsDialog(wxWindow*) { return wxID_CANCEL; }
