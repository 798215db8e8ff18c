/*
 * Maps each console command to an action from the current view and row selection, without touching
 * any window. Deleting an account goes through the view's account form, which is given the address
 * and deletes the row directly.
 */
#include "console/commands.h"

#include "console/console_ids.h"
#include "console/external_account_form.h"
#include "console/local_account_form.h"

namespace {

bool IsAccountView(int viewId) { return viewId == kViewExternal || viewId == kViewLocal; }

}  // namespace

CommandAction DecideCommand(int command, int viewId, bool hasSelectedRow) {
    switch (command) {
    // Add works only in the External and Local views; elsewhere, such as Root or Log, it does
    // nothing.
    case kCmdAddNew: return IsAccountView(viewId) ? CommandAction::AddInView : CommandAction::None;
    // Edit also needs a selected row, so Edit in the Local view with no selection gives None.
    case kCmdEdit: return IsAccountView(viewId) && hasSelectedRow ? CommandAction::EditInView : CommandAction::None;
    // Delete always asks, even in views where DeleteTargetView later finds nothing to delete.
    case kCmdDelete: return CommandAction::AskDelete;
    case kCmdAddExternal:
    case kCmdMenuAddExternal: return CommandAction::AddExternal;
    case kCmdAddLocal:
    case kCmdMenuAddLocal: return CommandAction::AddLocal;
    case kCmdAbout: return CommandAction::About;
    case kCmdOptions: return CommandAction::Options;
    case kCmdHide: return CommandAction::Hide;
    case kCmdHelp: return CommandAction::Help;
    case kCmdHomePage: return CommandAction::HomePage;
    case kCmdOk:
    case kCmdCancel: return CommandAction::AskExit;
    default: return CommandAction::Default;
    }
}

int DeleteTargetView(int viewId, bool hasSelectedRow) {
    // Example: the Local view (157) with a selected row returns 157. The Log view (132), or no
    // selected row, returns kViewNone (0).
    return IsAccountView(viewId) && hasSelectedRow ? viewId : kViewNone;
}

// The view's account form, which the dialog is built on, is given the address and deletes; it
// needs no window, so none is opened.
template <typename Form>
bool DeleteThroughForm(const std::string& address) {
    Form form;
    form.SetEditAddress(address);
    return form.DeleteAccount();
}

bool DeleteViewAccount(int viewId, const std::string& address) {
    if (viewId == kViewExternal) return DeleteThroughForm<CExternalAccountForm>(address);
    if (viewId == kViewLocal) return DeleteThroughForm<CLocalAccountForm>(address);
    // Any other view, including kViewNone, deletes nothing.
    return false;
}

bool RightClickOpensMenu(int viewId) { return viewId != kViewLog; }
