/*
 * Turns dialog templates into toolkit controls. Build sizes the parent from the template, converts
 * each control's dialog-unit rectangle for the given language to pixels, creates a matching
 * control there and records it by template id for Get. BuildDialog creates the dialog window with
 * the resource language's caption before building. The free helpers map template ids to window
 * ids, convert UTF-8, end a dialog whether or not it is modal, and report port faults and
 * account-store results in message boxes.
 */
#include "console/wx/template_controls.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <vector>

#include "console/console_ids.h"
#include "console/wx/artwork.h"
#include "console/wx/dialog_units.h"

namespace {
constexpr int kComboEditHeight = 12;  // a combo box's template height is that of its list
constexpr int kProgressRange = 16;    // the progress bar serves both probes
}  // namespace

// Template ids 1 and 2 become wxID_OK and wxID_CANCEL so that a dialog's standard handling sees
// them. Negative ids become wxID_ANY, and others pass through: 1005 stays 1005.
int WindowIdOf(int templateId) {
    if (templateId == 1) return wxID_OK;
    if (templateId == 2) return wxID_CANCEL;
    return templateId < 0 ? wxID_ANY : templateId;
}

void SetGridLines(wxListCtrl* list) {
    // The rule flags are added to the list's existing style; nothing else is cleared.
    list->SetWindowStyleFlag(list->GetWindowStyleFlag() | wxLC_HRULES | wxLC_VRULES);
}

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

std::string ToUtf8(const wxString& text) { return std::string(text.utf8_str()); }

void TemplateControls::Build(wxWindow* parent, const DialogTemplate& dialog, Language language) {
    parent->SetClientSize(DialogSizeToPixels(parent, dialog));
    // Group boxes first, so that the controls inside them lie above them.
    std::vector<const DialogControl*> order;
    for (const DialogControl& c : dialog.controls)
        if (c.kind == DlgKind::Group) order.push_back(&c);
    for (const DialogControl& c : dialog.controls)
        if (c.kind != DlgKind::Group) order.push_back(&c);
    for (const DialogControl* control : order) {
        const DialogControl& c = *control;
        DlgUnits units = c.RectFor(language);
        // The template height of a combo box is that of its dropped list, so only the edit part's
        // height is used here.
        if (c.kind == DlgKind::ComboBox) units.height = kComboEditHeight;
        const wxRect r = DialogUnitsToPixels(parent, units);
        const wxString text = FromUtf8(c.text.Get(language));
        const int id = WindowIdOf(c.id);
        wxWindow* w = nullptr;
        switch (c.kind) {
        case DlgKind::Text:
            w = new wxStaticText(parent, id, text, r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
            break;
        case DlgKind::Picture:
            w = new wxStaticBitmap(parent, id, ArtIcon(c.iconId, 32), r.GetPosition(), wxSize(32, 32));
            break;
        case DlgKind::Group: w = new wxStaticBox(parent, id, text, r.GetPosition(), r.GetSize()); break;
        case DlgKind::Check: {
            // The toolkit's check mark may be taller than the template's row: centred on it.
            // A label wider than the template's box gets its room (the toolkit cannot lay out
            // a check box smaller than its mark and label).
            auto* check = new wxCheckBox(parent, id, text, r.GetPosition(), r.GetSize());
            const wxSize best = check->GetBestSize();
            const int height = std::max(best.GetHeight(), r.GetHeight());
            // For example, a best height of 20 with a template height of 13 makes the box 20 high,
            // moved up by (20-13)/2 = 3 pixels; the width also grows to the best width when that
            // is wider.
            check->SetSize(r.GetX(), r.GetY() - (height - r.GetHeight()) / 2, std::max(best.GetWidth(), r.GetWidth()),
                           height);
            w = check;
            break;
        }
        case DlgKind::Push:
        case DlgKind::DefaultPush: {
            auto* button = new wxButton(parent, id, text, r.GetPosition(), r.GetSize());
            if (c.kind == DlgKind::DefaultPush) button->SetDefault();
            w = button;
            break;
        }
        case DlgKind::Edit:
        case DlgKind::PasswordEdit:
            w = new wxTextCtrl(parent, id, wxString(), r.GetPosition(), r.GetSize(),
                               c.kind == DlgKind::PasswordEdit ? wxTE_PASSWORD : 0);
            break;
        case DlgKind::ComboBox:
            w = new wxComboBox(parent, id, wxString(), r.GetPosition(), r.GetSize(), 0, nullptr, wxCB_DROPDOWN);
            break;
        case DlgKind::Progress:
            w = new wxGauge(parent, id, kProgressRange, r.GetPosition(), r.GetSize(), wxGA_HORIZONTAL | wxGA_SMOOTH);
            // The gauge starts hidden and is shown by whoever runs a probe.
            w->Hide();
            break;
        case DlgKind::ReportList:
            w = new wxListCtrl(parent, id, r.GetPosition(), r.GetSize(), wxLC_REPORT | wxBORDER_SUNKEN);
            break;
        // A kind not listed creates nothing and leaves no record.
        default: break;
        }
        // Id -1 is never recorded; other negative ids are. A repeated id keeps the control built
        // last, and group boxes are built before all the rest.
        if (w && c.id != -1) m_controls[c.id] = w;
    }
}

void TemplateControls::BuildDialog(wxDialog* dialog, wxWindow* parent, const DialogTemplate& dialogTemplate) {
    const Language language = ResourceLanguage();
    // The caption and the controls both use the resource language read once here.
    dialog->Create(parent, wxID_ANY, FromUtf8(dialogTemplate.caption.Get(language)), wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    Build(dialog, dialogTemplate, language);
}

wxWindow* TemplateControls::Get(int id) const {
    auto it = m_controls.find(id);
    // An id with no recorded control gives nullptr.
    return it == m_controls.end() ? nullptr : it->second;
}

void FinishDialog(wxDialog* dialog, int result) {
    // A modal dialog ends with the result. A modeless one only stores the result as its return
    // code and stays open.
    if (dialog->IsModal()) dialog->EndModal(result);
    else dialog->SetReturnCode(result);
}

void ShowMessage(wxWindow* parent, int stringId, long icon) {
    wxMessageBox(FromUtf8(LoadResourceString(stringId)), "Quillmere", wxOK | icon, parent);
}

bool SayPortFault(wxWindow* parent, const TemplateControls& controls, const std::optional<PortFault>& fault) {
    // No fault: nothing is shown and false is returned.
    if (!fault) return false;
    ShowMessage(parent, fault->message, wxICON_EXCLAMATION);
    // When the fault's control is found as a text field, it gets the focus with its text selected
    // so that the user can type over it.
    if (auto* field = controls.As<wxTextCtrl>(fault->control)) {
        field->SetFocus();
        field->SelectAll();
    }
    return true;
}

void FinishAccountOk(wxDialog* dialog, StoreResult result) {
    // Stored closes with OK, and Refused keeps the dialog open for another try. Any other result,
    // apart from Gone below, does nothing.
    if (result == StoreResult::Stored) FinishDialog(dialog, wxID_OK);
    else if (result == StoreResult::Refused) ShowMessage(dialog, kStrAccountNotStored, wxICON_EXCLAMATION);
    else if (result == StoreResult::Gone) {
        // Nothing is left to store the typing in; the main window's list then shows what is stored.
        ShowMessage(dialog, kStrAccountGone, wxICON_EXCLAMATION);
        FinishDialog(dialog, wxID_OK);
    }
}
