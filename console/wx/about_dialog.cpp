#include "console/wx/about_dialog.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "console/dialog_template.h"
#include "console/wx/artwork.h"
#include "console/wx/dialog_units.h"

CAboutDlg::CAboutDlg(wxWindow* parent) {
    const DialogTemplate t = AboutDialogTemplate();
    const Language language = ResourceLanguage();
    Create(parent, wxID_ANY, wxString::FromUTF8(t.caption.Get(language)), wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    SetClientSize(DialogSizeToPixels(this, t));
    for (const DialogControl& c : t.controls) {
        wxRect r = DialogUnitsToPixels(this, c.RectFor(language));
        wxString text = wxString::FromUTF8(c.text.Get(language));
        if (c.kind == DlgKind::Picture) {
            new wxStaticBitmap(this, wxID_ANY, ArtIcon(c.iconId, 32), r.GetPosition(), wxSize(32, 32));
        } else if (c.kind == DlgKind::Text) {
            new wxStaticText(this, wxID_ANY, text, r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
        } else if (c.kind == DlgKind::DefaultPush) {
            auto* button = new wxButton(this, c.id, text, r.GetPosition(), r.GetSize());
            button->SetDefault();
            button->Bind(wxEVT_BUTTON, [this, id = c.id](wxCommandEvent&) { EndModal(id); });
        }
    }
    SetEscapeId(t.controls.back().id);
    CentreOnParent();
}
