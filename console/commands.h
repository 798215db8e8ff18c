#pragma once
// What the main window's commands do in each view, decided without the window.

#include <string>

enum class CommandAction {
    None,         // nothing happens
    Default,      // the toolkit's own handling
    AddInView,    // the view's account dialog in add mode; its OK rebuilds the view
    EditInView,   // the view's account dialog on the selected row; its OK rebuilds the view
    AskDelete,    // the delete question, in every view
    AddExternal,  // the external-account dialog in add mode; OK selects root, then External
    AddLocal,     // the local-account dialog in add mode; OK selects root, then Local
    About,
    Options,  // the Options dialog; OK logs the three status texts again
    Hide,     // minimise, which hides the window
    Help,     // quillmere.pdf beside the program
    HomePage,
    AskExit,  // the exit question
};

// The action of a command in the current view (0 when no tree item is selected).
CommandAction DecideCommand(int command, int viewId, bool hasSelectedRow);
// After Yes to the delete question: which account table loses the selected row; 0 for none.
int DeleteTargetView(int viewId, bool hasSelectedRow);
// Deletes the account of that view (external or local) through that view's account form, in
// edit mode of the address; false when nothing went.
bool DeleteViewAccount(int viewId, const std::string& address);
// Whether a right click on the list opens the pop-up menu (not in the Log view).
bool RightClickOpensMenu(int viewId);
