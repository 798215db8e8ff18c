/*
 * Builds the external-account dialog from its template and binds its buttons and checkboxes to the
 * CExternalAccountForm rules it inherits. Every action first copies the controls into the form's
 * fields, lets the form check, change, test or store them, and then copies the fields back when
 * they may have changed. m_testing marks a running probe: while it is set, OK, Test and a vetoable
 * close do nothing. The related-accounts part folds away by shrinking the client height to where
 * it begins.
 */
#include "console/wx/external_account_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "console/account_dialog_templates.h"
#include "console/console_ids.h"
#include "console/wx/gauge_progress.h"

namespace {

constexpr int kRelatedColumnWidth = 200;
constexpr int kFoldMargin = 15;  // pixels between the lower edge and the related list

// The helpers cast without checking, so each id passed must name a text control or a checkbox in
// the template; checks travel as 0 or 1.
void SetText(wxWindow* w, const std::string& text) { static_cast<wxTextCtrl*>(w)->ChangeValue(FromUtf8(text)); }
std::string GetText(wxWindow* w) { return ToUtf8(static_cast<wxTextCtrl*>(w)->GetValue()); }
void SetCheck(wxWindow* w, int on) { static_cast<wxCheckBox*>(w)->SetValue(on != 0); }
int GetCheck(wxWindow* w) { return static_cast<wxCheckBox*>(w)->GetValue() ? 1 : 0; }

}  // namespace

CDlgExternalAccount::CDlgExternalAccount(wxWindow* parent, const std::string& address) {
    m_controls.BuildDialog(this, parent, ExternalAccountDialogTemplate());
    // The mode is set before Load so that Load knows which account, if any, to read.
    if (address.empty()) SetNewMode();
    else SetEditAddress(address);

    auto* list = m_controls.As<wxListCtrl>(kExtRelatedList);
    SetGridLines(list);
    list->InsertColumn(0, FromUtf8(LoadResourceString(kStrUserName)), wxLIST_FORMAT_LEFT, kRelatedColumnWidth);
    list->InsertColumn(1, FromUtf8(LoadResourceString(kStrLocalEmailAddress)), wxLIST_FORMAT_LEFT, kRelatedColumnWidth);
    // The related list is filled only when Load succeeds; the controls get the fields either way.
    if (Load()) {
        for (const RelatedLocalAccount& r : related) {
            long row = list->InsertItem(list->GetItemCount(), FromUtf8(r.UserName));
            list->SetItem(row, 1, FromUtf8(r.EmailAddress));
        }
    }
    FieldsToControls();
    // expanded starts at 1, so this first toggle sets it to 0 and folds the dialog.
    OnExpand();  // opens folded up

    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnTest(); }, kExtTest);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnExpand(); }, kExtExpand);
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnPop3Ssl(); }, kExtPop3Ssl);
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnSmtpSsl(); }, kExtSmtpSsl);
    // No close while a test runs: the probe still uses the dialog's bar.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // A close that cannot be vetoed still goes through while a test runs.
        if (m_testing && event.CanVeto()) event.Veto();
        else event.Skip();
    });
    // Escape and the close box answer wxID_CANCEL, so nothing is stored on those paths.
    SetEscapeId(wxID_CANCEL);
    CentreOnParent();
}

void CDlgExternalAccount::FieldsToControls() {
    SetCheck(Control(kExtEnabled), fields.Enabled);
    SetText(Control(kExtEmailAddress), fields.EmailAddress);
    SetText(Control(kExtLoginUsername), fields.LoginUsername);
    SetText(Control(kExtLoginPassword), fields.LoginPassword);
    SetText(Control(kExtPop3Server), fields.Pop3ServerAddress);
    SetText(Control(kExtPop3Port), fields.Pop3Port);
    SetCheck(Control(kExtPop3Ssl), fields.Pop3Ssl);
    SetText(Control(kExtSmtpServer), fields.SmtpServerAddress);
    SetText(Control(kExtSmtpPort), fields.SmtpPort);
    SetCheck(Control(kExtSmtpSsl), fields.SmtpSsl);
    SetCheck(Control(kExtSmtpAuth), fields.SmtpAuth);
}

void CDlgExternalAccount::ControlsToFields() {
    fields.Enabled = GetCheck(Control(kExtEnabled));
    fields.EmailAddress = GetText(Control(kExtEmailAddress));
    fields.LoginUsername = GetText(Control(kExtLoginUsername));
    fields.LoginPassword = GetText(Control(kExtLoginPassword));
    fields.Pop3ServerAddress = GetText(Control(kExtPop3Server));
    fields.Pop3Port = GetText(Control(kExtPop3Port));
    fields.Pop3Ssl = GetCheck(Control(kExtPop3Ssl));
    fields.SmtpServerAddress = GetText(Control(kExtSmtpServer));
    fields.SmtpPort = GetText(Control(kExtSmtpPort));
    fields.SmtpSsl = GetCheck(Control(kExtSmtpSsl));
    fields.SmtpAuth = GetCheck(Control(kExtSmtpAuth));
}

// Fields are read from the controls before the port check, so the check sees what was typed; a bad
// port keeps the dialog open.
void CDlgExternalAccount::OnOK() {
    if (m_testing) return;
    ControlsToFields();
    if (SayPortFault(this, m_controls, BadPort())) return;
    FinishAccountOk(this, Store());
}

void CDlgExternalAccount::OnTest() {
    if (m_testing) return;
    ControlsToFields();
    if (SayPortFault(this, m_controls, BadPort())) return;
    auto* gauge = m_controls.As<wxGauge>(kExtProgress);
    bool ok;
    m_testing = true;
    {
        // The progress object lives only in this block: its destructor enables the windows again
        // before any message box appears.
        CGaugeProgress progress(this, gauge);
        ok = RunTest(progress);
    }
    m_testing = false;
    // On success the message shows while the bar is still visible; on failure the bar is hidden
    // first.
    if (ok) {
        ShowMessage(this, kStrTestOk, wxICON_INFORMATION);
        gauge->Hide();
    } else {
        gauge->Hide();
        ShowMessage(this, kStrTestFailed, wxICON_EXCLAMATION);
    }
}

// A round trip through the fields, so that whatever SetPop3Ssl changes in the fields shows in the
// controls.
void CDlgExternalAccount::OnPop3Ssl() {
    ControlsToFields();
    SetPop3Ssl(fields.Pop3Ssl);
    FieldsToControls();
}

void CDlgExternalAccount::OnSmtpSsl() {
    ControlsToFields();
    SetSmtpSsl(fields.SmtpSsl);
    FieldsToControls();
}

void CDlgExternalAccount::OnExpand() {
    expanded = expanded ? 0 : 1;
    // Folded, the related part (from its label down) is cut off and hidden, so that nothing of
    // it shows and the keyboard cannot reach it.
    wxWindow* label = Control(kExtRelatedLabel);
    wxWindow* list = Control(kExtRelatedList);
    // GetBottom is the last pixel row, hence the +1: a list ending at 300 gives 300 + 1 + 15 =
    // 316; folded, the height is the label's top, which cuts off label and list.
    const int height = expanded ? list->GetRect().GetBottom() + 1 + kFoldMargin : label->GetRect().GetTop();
    label->Show(expanded != 0);
    list->Show(expanded != 0);
    SetClientSize(GetClientSize().GetWidth(), height);
    static_cast<wxButton*>(Control(kExtExpand))->SetLabel(expanded ? "<<" : ">>");
}
