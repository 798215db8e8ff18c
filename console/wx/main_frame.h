#pragma once
// CQuillmereDlg: the main window (template 102): toolbar, tree of views, report list, status bar
// with the activity light, menu bar, notification icon and the once-a-second timer.

#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/timer.h>

#include <map>
#include <memory>
#include <string>

#include "console/anchors.h"

class wxContextMenuEvent;
class wxListCtrl;
class wxListEvent;
class wxPanel;
class wxTaskBarIcon;
class wxToolBar;
class wxTreeCtrl;
class wxTreeEvent;
class CExtStatusControlBar;
class CLed;

class CQuillmereDlg : public wxFrame {
public:
    CQuillmereDlg();
    ~CQuillmereDlg() override;

    // Shows the window as the start asks: hidden in the notification area for "-mini" (iconified
    // where there is no notification area).
    void StartShowing(bool startHidden);
    // Fills the list with a view; other ids leave it unchanged.
    void ShowList(int viewId);
    // Runs a command as the menus, toolbar and keys do.
    void RunCommand(int command);
    // "show" from a later start: restored, shown and raised.
    void ShowFront();
    // "close" from "-uninstall": the exit question; true when the user answered Yes.
    bool AskToClose();
    // SIGTERM or SIGINT: the exit's shut-down without a question.
    void ShutDown();
    // One tick of timer 1: the notification icon, the light.
    void OnTick();
    // The right click on the list: the pop-up menu, except in the Log view.
    void OnRclickList();

    int CurrentView() const;
    // Column 0 of the first row that is both focused and selected; empty when none.
    std::string SelectedAddress() const;
    wxTreeCtrl* Tree() const { return m_tree; }
    wxListCtrl* List() const { return m_list; }
    wxToolBar* ToolBar() const { return m_toolbar; }
    CLed* Led() const { return m_led; }
    CExtStatusControlBar* StatusBar() const { return m_statusBar; }
    bool TrayAvailable() const;
    wxTaskBarIcon* Tray() const { return m_tray; }
    bool ShutDownDone() const { return m_shutDown; }

private:
    void CreateToolBar();
    void SetListStyle();
    void InitTree();
    void CreateStatusBarPane();
    void AttachAnchors();
    void SelectRootThenChild(int childIndex);
    void EnsureTrayIcon();
    void HideToTray();
    void ShowIconified();
    bool Ask(int stringId);
    void CarryOut(int command);
    // Destroys the window once shut down and no command is running any more.
    void FinishShutDown();
    wxImageList* ViewImageList(int viewId);

    void OnMenu(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnIconize(wxIconizeEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnTreeSelChanged(wxTreeEvent& event);
    void OnListActivated(wxListEvent& event);
    void OnListContextMenu(wxContextMenuEvent& event);
    void OnClientSize(wxSizeEvent& event);

    wxPanel* m_client = nullptr;
    wxToolBar* m_toolbar = nullptr;
    CExtStatusControlBar* m_statusBar = nullptr;
    CLed* m_led = nullptr;
    CAnchorList m_anchors;
    wxListCtrl* m_list = nullptr;
    wxTreeCtrl* m_tree = nullptr;
    wxTaskBarIcon* m_tray = nullptr;
    wxTimer m_timer;
    std::unique_ptr<wxImageList> m_treeImages;
    std::map<int, std::unique_ptr<wxImageList>> m_viewImages;
    bool m_shutDown = false;
    bool m_destroyed = false;
    int m_commandDepth = 0;      // commands running (each may hold a modal dialog)
    bool m_menuPending = false;  // a right click's pop-up menu is about to open
};
