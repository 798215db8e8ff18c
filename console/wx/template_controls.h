#pragma once
// The controls of a dialog template made as children of a window, placed by their dialog units
// with that window's font. Buttons 1 and 2 become the toolkit's OK and Cancel.

#include <wx/dialog.h>
#include <wx/window.h>

#include <map>
#include <optional>

#include "console/dialog_template.h"
#include "console/dlg_basic.h"
#include "console/port_text.h"

class TemplateControls {
public:
    // Makes every control of the template in `parent` in the given language and sizes the
    // parent's client area to the template.
    void Build(wxWindow* parent, const DialogTemplate& dialog, Language language);
    // Creates `dialog` as a child of `parent` with the template's caption in the program's
    // language, then builds its controls.
    void BuildDialog(wxDialog* dialog, wxWindow* parent, const DialogTemplate& dialogTemplate);
    // The control of a template id (null when it has none or the id is -1).
    wxWindow* Get(int id) const;
    template <typename T>
    T* As(int id) const {
        return dynamic_cast<T*>(Get(id));
    }

private:
    std::map<int, wxWindow*> m_controls;
};

class wxListCtrl;

// The look of every report list: grid lines (rows are selected whole in the toolkit's report view).
void SetGridLines(wxListCtrl* list);

// The toolkit's window id for a template id: 1 and 2 are OK and Cancel, -1 any id.
int WindowIdOf(int templateId);
wxString FromUtf8(const std::string& text);
std::string ToUtf8(const wxString& text);

// Ends a dialog with a result: its modal loop when it runs, else (a test's modal hook stands in
// for the loop) only its return code is set.
void FinishDialog(wxDialog* dialog, int result);
// A message box of the program: the text of a string id with an OK button and the icon.
void ShowMessage(wxWindow* parent, int stringId, long icon);
// A port text that is no port: its message, then the focus in its field with the typed text
// selected. False when there is no fault.
bool SayPortFault(wxWindow* parent, const TemplateControls& controls, const std::optional<PortFault>& fault);
// The end of an account dialog's OK: a stored account ends it with OK; a row the data layer
// refused is said in a message box and the dialog stays open with what was typed; an account
// deleted meanwhile is said and the dialog ends with OK; an empty or taken address keeps it open
// without a word.
void FinishAccountOk(wxDialog* dialog, StoreResult result);
