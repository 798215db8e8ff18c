/*
 * Opens, clears, sets and closes the clipboard; Close runs even when SetData fails, whose result
 * is returned.
 */
#include "console/wx/clipboard.h"

#include <wx/clipbrd.h>

bool CopyTextToClipboard(const std::string& text) {
    if (!wxTheClipboard->Open()) return false;
    wxTheClipboard->Clear();
    bool done = wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    wxTheClipboard->Close();
    return done;
}
