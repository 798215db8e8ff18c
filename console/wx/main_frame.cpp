/*
 * Builds the main window from the main dialog template: menu bar, toolbar, view tree, list, and a
 * status bar carrying the LED. It routes menus, keys, closing, list activation and the list's
 * right-click menu through RunCommand, and DecideCommand picks the action for the current view and
 * selected row. m_commandDepth and m_shutDown work together, so that a shut-down arriving while a
 * command's dialog is open ends that dialog and destroys the window only after the command
 * returns. A one-second timer keeps the tray icon present, reshows the window when the tray has
 * gone, and blinks the LED while sessions are busy.
 */
#include "console/wx/main_frame.h"

#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/panel.h>
#include <wx/taskbar.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include <vector>

#include "console/app.h"
#include "console/commands.h"
#include "console/console_ids.h"
#include "console/desktop_open.h"
#include "console/dialog_template.h"
#include "console/led_model.h"
#include "console/menus.h"
#include "console/views.h"
#include "console/wx/about_dialog.h"
#include "console/wx/artwork.h"
#include "console/wx/dialog_entry.h"
#include "console/wx/dialog_units.h"
#include "console/wx/led_window.h"
#include "console/wx/status_bar.h"
#include "console/wx/template_controls.h"
#include "platform/resource_strings.h"

namespace {

constexpr int kLedPaneId = 100;
constexpr int kStatusBarId = wxID_ANY;  // 0xE801 and 0xFFFF are beyond the toolkit's id range
constexpr int kLedId = wxID_ANY;
constexpr int kTimerId = 1;

// Menu ids must stay below 0x7FFF: the commands from 0x8000 up travel under ids from 0x6000.
constexpr int kHighCommands = 0x8000;
constexpr int kHighMenuIds = 0x6000;
// A command at or above 0x8000 is shifted down, so 0x8005 travels as menu id 0x6005.
int MenuIdOf(int command) { return command >= kHighCommands ? kHighMenuIds + (command - kHighCommands) : command; }
int CommandOfMenuId(int id) {
    // Only ids in the 0x1000 range above 0x6000 map back: 0x6005 returns 0x8005, and any other id
    // passes unchanged.
    return id >= kHighMenuIds && id < kHighMenuIds + 0x1000 ? id - kHighMenuIds + kHighCommands : id;
}

wxString Text(int stringId) { return wxString::FromUTF8(LoadResourceString(stringId)); }

// The view id a tree item carries.
class ViewData : public wxTreeItemData {
public:
    explicit ViewData(int viewId) : viewId(viewId) {}
    const int viewId;
};

wxMenu* BuildMenu(const MenuPopup& popup, Language language) {
    auto* menu = new wxMenu;
    for (const MenuItem& item : popup.items)
        menu->Append(MenuIdOf(item.id), wxString::FromUTF8(item.text.Get(language)));
    return menu;
}

}  // namespace

// The client size comes from the template before the list and tree are placed, because both are
// positioned in dialog units converted with the client panel's font.
CQuillmereDlg::CQuillmereDlg() : m_timer(this, kTimerId) {
    const DialogTemplate t = MainDialogTemplate();
    const Language language = ResourceLanguage();
    Create(nullptr, wxID_ANY, wxString::FromUTF8(t.caption.Get(language)), wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_FRAME_STYLE, "Quillmere");
    SetIcons(ArtIconBundle(kIconApp));

    auto* bar = new wxMenuBar;
    for (const MenuPopup& popup : MainMenuBar())
        bar->Append(BuildMenu(popup, language), wxString::FromUTF8(popup.title.Get(language)));
    SetMenuBar(bar);

    m_client = new wxPanel(this, wxID_ANY);
    const wxSize clientSize = DialogSizeToPixels(m_client, t);
    SetClientSize(clientSize);
    m_client->SetSize(clientSize);

    const wxRect listRect = DialogUnitsToPixels(m_client, t.Find(kCtlList)->rect);
    m_list =
        new wxListCtrl(m_client, kCtlList, listRect.GetPosition(), listRect.GetSize(), wxLC_REPORT | wxBORDER_SUNKEN);
    const wxRect treeRect = DialogUnitsToPixels(m_client, t.Find(kCtlTree)->rect);
    m_tree = new wxTreeCtrl(m_client, kCtlTree, treeRect.GetPosition(), treeRect.GetSize(),
                            wxTR_HAS_BUTTONS | wxTR_SINGLE | wxBORDER_SUNKEN);

    Bind(wxEVT_MENU, &CQuillmereDlg::OnMenu, this);
    Bind(wxEVT_CLOSE_WINDOW, &CQuillmereDlg::OnClose, this);
    Bind(wxEVT_ICONIZE, &CQuillmereDlg::OnIconize, this);
    Bind(wxEVT_CHAR_HOOK, &CQuillmereDlg::OnCharHook, this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { OnTick(); }, kTimerId);
    m_tree->Bind(wxEVT_TREE_SEL_CHANGED, &CQuillmereDlg::OnTreeSelChanged, this);
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CQuillmereDlg::OnListActivated, this);
    m_list->Bind(wxEVT_CONTEXT_MENU, &CQuillmereDlg::OnListContextMenu, this);

    CreateToolBar();
    SetListStyle();
    InitTree();
    CreateStatusBarPane();
    m_timer.Start(1000);
    AttachAnchors();
    // The size handler is bound only after the anchors hold the template layout, so Relayout never
    // runs without them.
    m_client->Bind(wxEVT_SIZE, &CQuillmereDlg::OnClientSize, this);
    WriteServiceStatus();
    // The external-accounts view is loaded explicitly at the end of construction.
    ShowList(kViewExternal);
}

CQuillmereDlg::~CQuillmereDlg() {
    m_timer.Stop();
    // The tray icon is still here only when ShutDown never ran, because ShutDown removes it and
    // clears the pointer.
    if (m_tray) {
        m_tray->RemoveIcon();
        delete m_tray;
        m_tray = nullptr;
    }
    DestroyChildren();  // the controls go before the image lists they show
}

void CQuillmereDlg::CreateToolBar() {
    const DialogTemplate t = MainDialogTemplate();
    const wxRect r = DialogUnitsToPixels(m_client, t.Find(kCtlToolbarPlace)->rect);
    m_toolbar = new wxToolBar(m_client, 0, r.GetPosition(), r.GetSize(),
                              wxTB_FLAT | wxTB_HORIZONTAL | wxTB_TEXT | wxTB_NODIVIDER);
    m_toolbar->SetToolBitmapSize(wxSize(32, 32));
    // The button texts: string 102, one entry per "|"-separated piece.
    std::vector<wxString> labels;
    const std::string texts = LoadResourceString(kStrToolbarTexts);
    size_t start = 0;
    // Splits at each '|': "A|B|C" gives three labels; the last piece runs to the end, because
    // substr with npos takes the rest.
    for (;;) {
        size_t bar = texts.find('|', start);
        labels.push_back(wxString::FromUTF8(texts.substr(start, bar == std::string::npos ? bar : bar - start)));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    const int buttons[] = {kCmdAddExternal, kCmdAddLocal, 0, kCmdOptions, 0, kCmdHide, kCmdHelp};
    size_t label = 0;
    for (int command : buttons) {
        // A 0 entry is a separator and uses no label, so the five commands take labels 0 to 4; a
        // missing label leaves an empty caption.
        if (command == 0) {
            m_toolbar->AddSeparator();
            continue;
        }
        wxString caption = label < labels.size() ? labels[label] : wxString();
        ++label;
        // Each button shows the icon whose id equals its command, and its tooltip is the string of
        // that same id.
        m_toolbar->AddTool(command, caption, ArtIcon(command, 32), Text(command));
    }
    m_toolbar->Realize();
    // The template rectangle is applied again after Realize, which may have resized the bar.
    m_toolbar->SetSize(r);
}

void CQuillmereDlg::SetListStyle() { SetGridLines(m_list); }

void CQuillmereDlg::InitTree() {
    m_treeImages = std::make_unique<wxImageList>(16, 16, true, 1);
    // Image indexes follow this order: 0 for the root, then 1 to 3 for the three views appended
    // below.
    for (int icon : {kIconApp, kIconExternal, kIconLocal, kIconLog}) m_treeImages->Add(ArtIcon(icon, 16));
    m_tree->SetImageList(m_treeImages.get());
    wxTreeItemId root = m_tree->AddRoot("Quillmere", 0, 0, new ViewData(kViewRoot));
    int image = 1;
    wxTreeItemId first;
    for (int view : {kViewExternal, kViewLocal, kViewLog}) {
        wxTreeItemId item = m_tree->AppendItem(root, Text(view), image, image, new ViewData(view));
        ++image;
        if (!first.IsOk()) first = item;
    }
    m_tree->Expand(root);
    m_tree->SelectItem(first);
}

void CQuillmereDlg::CreateStatusBarPane() {
    const DialogTemplate t = MainDialogTemplate();
    wxRect r = DialogUnitsToPixels(m_client, t.Find(kCtlStatusPlace)->rect);
    // The status bar gets at least 24 pixels of height, whatever the template rectangle says.
    if (r.height < 24) r.height = 24;
    m_statusBar = new CExtStatusControlBar(m_client, kStatusBarId);
    m_statusBar->SetMinHeight(24);
    m_statusBar->SetSize(r);
    m_statusBar->InsertPane(kLedPaneId, 0);
    m_led = new CLed(m_statusBar, kLedId);
    m_led->SetLedState(kLedGreen, kLedDark, kLedRound);
    m_statusBar->ResizePane(0, 20);
    // The LED sits in the 20-pixel pane at index 0, inserted under id 100, and starts as a dark
    // green round light.
    m_statusBar->AttachPaneControl(m_led, kLedPaneId, true);
}

void CQuillmereDlg::AttachAnchors() {
    // The layout was made for the template's client size; every later size moves from there.
    const wxSize size = DialogSizeToPixels(m_client, MainDialogTemplate());
    m_anchors.Attach(Rect{0, 0, size.x, size.y});
    m_anchors.AddControl(m_toolbar, kAnchorTop | kAnchorLeft | kAnchorRight, ToRect(m_toolbar->GetRect()));
    m_anchors.AddControl(m_tree, kAnchorTop | kAnchorLeft | kAnchorBottom, ToRect(m_tree->GetRect()));
    m_anchors.AddControl(m_list, kAnchorTop | kAnchorLeft | kAnchorRight | kAnchorBottom, ToRect(m_list->GetRect()));
    m_anchors.AddControl(m_statusBar, kAnchorLeft | kAnchorRight | kAnchorBottom, ToRect(m_statusBar->GetRect()));
}

void CQuillmereDlg::OnClientSize(wxSizeEvent& event) {
    event.Skip();
    // Skip lets the panel's default size handling run too; each anchored control is then moved to
    // the rectangle Relayout computes for the new client area.
    m_anchors.Relayout(ToRect(m_client->GetClientRect()),
                       [](void* control, const Rect& r) { static_cast<wxWindow*>(control)->SetSize(ToWxRect(r)); });
}

void CQuillmereDlg::StartShowing(bool startHidden) {
    if (!startHidden) {
        Show();
    } else if (!TrayAvailable()) {
        ShowIconified();
    }
    // With a notification area the window stays hidden; its icon comes with the first tick.
}

void CQuillmereDlg::ShowIconified() {
    // Without a notification area a hidden console would be out of reach: a normal window that
    // starts iconified keeps its taskbar entry.
    Iconize(true);
    Show();
}

wxImageList* CQuillmereDlg::ViewImageList(int viewId) {
    // One image list per view, made on first use and kept in the map, because SetImageList leaves
    // ownership with the caller.
    std::unique_ptr<wxImageList>& images = m_viewImages[viewId];
    if (!images) {
        images = std::make_unique<wxImageList>(16, 16, true, 1);
        images->Add(ArtIcon(viewId, 16));
    }
    return images.get();
}

void CQuillmereDlg::ShowList(int viewId) {
    ViewTable table;
    // An id that is not a list view, such as the root, leaves the list exactly as it was.
    if (!LoadView(viewId, table)) return;
    m_list->Freeze();
    // ClearAll removes columns as well as rows, so a view with different columns starts from
    // scratch.
    m_list->ClearAll();
    m_list->SetImageList(ViewImageList(viewId), wxIMAGE_LIST_SMALL);
    for (size_t c = 0; c < table.columns.size(); ++c)
        m_list->InsertColumn(static_cast<long>(c), Text(table.columns[c].headingId), wxLIST_FORMAT_LEFT,
                             table.columns[c].width);
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const std::vector<std::string>& row = table.rows[r];
        // The first cell of each row carries image 0, the view's only icon, and the other cells
        // follow as sub-items.
        long index = m_list->InsertItem(static_cast<long>(r), wxString::FromUTF8(row[0]), 0);
        for (size_t c = 1; c < row.size(); ++c)
            m_list->SetItem(index, static_cast<long>(c), wxString::FromUTF8(row[c]));
    }
    m_list->Thaw();
}

int CQuillmereDlg::CurrentView() const {
    wxTreeItemId item = m_tree->GetSelection();
    // kViewNone is returned when nothing is selected or the item carries no data.
    if (!item.IsOk()) return kViewNone;
    auto* data = static_cast<ViewData*>(m_tree->GetItemData(item));
    return data ? data->viewId : kViewNone;
}

std::string CQuillmereDlg::SelectedAddress() const {
    const int both = wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED;
    // Only a row that is both focused and selected counts; the first such row's first column is
    // the address, and an empty string means none.
    for (long i = 0; i < m_list->GetItemCount(); ++i)
        if (m_list->GetItemState(i, both) == both) return m_list->GetItemText(i, 0).utf8_string();
    return std::string();
}

bool CQuillmereDlg::Ask(int stringId) {
    // The toolkit's own dialog (not the desktop's), so a shut-down can end it like any other.
    wxGenericMessageDialog question(this, Text(stringId), "Quillmere", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    // Without a Cancel button Esc and the close box would take the affirmative answer: both say No.
    question.SetEscapeId(wxID_NO);
    // A Yes that comes back after a shut-down has begun counts as No, so the caller does nothing
    // more.
    return question.ShowModal() == wxID_YES && !m_shutDown;
}

void CQuillmereDlg::FinishShutDown() {
    // Destroy is deferred while any command or question is still on the stack, and m_destroyed
    // keeps it to a single call.
    if (!m_shutDown || m_commandDepth > 0 || m_destroyed) return;
    m_destroyed = true;
    Destroy();
}

void CQuillmereDlg::SelectRootThenChild(int childIndex) {
    // Through the root first, so the list is rebuilt even when the child was selected already.
    wxTreeItemId root = m_tree->GetRootItem();
    m_tree->SelectItem(root);
    wxTreeItemIdValue cookie;
    wxTreeItemId child = m_tree->GetFirstChild(root, cookie);
    // Index 0 is the external view and 1 the local view; an index past the last child leaves the
    // root selected.
    for (int i = 0; i < childIndex && child.IsOk(); ++i) child = m_tree->GetNextChild(root, cookie);
    if (child.IsOk()) m_tree->SelectItem(child);
}

void CQuillmereDlg::RunCommand(int command) {
    if (m_shutDown) return;
    // The depth counter holds off FinishShutDown until CarryOut has returned, even when a dialog
    // inside it triggered the shut-down.
    ++m_commandDepth;
    CarryOut(command);
    --m_commandDepth;
    FinishShutDown();
}

void CQuillmereDlg::CarryOut(int command) {
    const int view = CurrentView();
    const std::string address = SelectedAddress();
    switch (DecideCommand(command, view, !address.empty())) {
    case CommandAction::AddInView:
    case CommandAction::EditInView: {
        // Only Edit passes the selected address; an add gets an empty key, which opens the dialog
        // in add mode.
        const std::string key = command == kCmdEdit ? address : std::string();
        int result = view == kViewExternal ? RunExternalAccountDialog(this, key) : RunLocalAccountDialog(this, key);
        if (result == wxID_OK && !m_shutDown) ShowList(view);
        break;
    }
    case CommandAction::AskDelete: {
        if (!Ask(kStrDeleteQuestion)) break;
        // The view to delete from is worked out by DeleteTargetView, and when there is none
        // nothing is deleted.
        int target = DeleteTargetView(view, !address.empty());
        if (target == kViewNone) break;
        DeleteViewAccount(target, address);
        ShowList(target);
        break;
    }
    case CommandAction::AddExternal:
        // After adding, the tree is led through the root to the right view so the list is rebuilt
        // with the new row.
        if (RunExternalAccountDialog(this, std::string()) == wxID_OK && !m_shutDown) SelectRootThenChild(0);
        break;
    case CommandAction::AddLocal:
        if (RunLocalAccountDialog(this, std::string()) == wxID_OK && !m_shutDown) SelectRootThenChild(1);
        break;
    case CommandAction::About: {
        CAboutDlg about(this);
        about.ShowModal();
        break;
    }
    case CommandAction::Options:
        if (RunOptionsDialog(this) == wxID_OK && !m_shutDown) WriteServiceStatus();
        break;
    case CommandAction::Hide: HideToTray(); break;
    case CommandAction::Help: OpenWithDesktop(HelpFilePath()); break;
    case CommandAction::HomePage: OpenWithDesktop(HomePageAddress()); break;
    case CommandAction::AskExit:
        if (Ask(kStrExitQuestion)) ShutDown();
        break;
    case CommandAction::None:
    case CommandAction::Default: break;
    }
}

// The menu id is mapped back to its command before it runs.
void CQuillmereDlg::OnMenu(wxCommandEvent& event) { RunCommand(CommandOfMenuId(event.GetId())); }

void CQuillmereDlg::OnCharHook(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
        RunCommand(kCmdDelete);  // consumed: passed on, the key would come back to the question
        break;
    case WXK_ESCAPE: RunCommand(kCmdCancel); break;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: RunCommand(kCmdOk); break;
    default: event.Skip();
    }
}

void CQuillmereDlg::OnClose(wxCloseEvent& event) {
    // Once shut down, Skip lets the default handling close the window.
    if (m_shutDown) {
        event.Skip();
        return;
    }
    // A close that cannot be vetoed shuts down at once, without the question.
    if (!event.CanVeto()) {
        ShutDown();
        return;
    }
    event.Veto();
    // A vetoable close runs Cancel, the same command Escape runs.
    RunCommand(kCmdCancel);
}

void CQuillmereDlg::OnTreeSelChanged(wxTreeEvent& event) {
    auto* data = static_cast<ViewData*>(m_tree->GetItemData(event.GetItem()));
    if (data) ShowList(data->viewId);
}

void CQuillmereDlg::OnListActivated(wxListEvent&) { RunCommand(kCmdEdit); }

void CQuillmereDlg::OnListContextMenu(wxContextMenuEvent&) {
    // The toolkit's list reports a right click on a row twice when no row had the focus: once
    // before and once after it selected that row. The menu opens once, after the list has
    // handled the click, so that its commands see the row under the pointer selected.
    if (m_menuPending) return;
    m_menuPending = true;
    CallAfter([this] {
        m_menuPending = false;
        // A shut-down that begins before the deferred call runs means no menu opens.
        if (!m_shutDown) OnRclickList();
    });
}

void CQuillmereDlg::OnRclickList() {
    if (!RightClickOpensMenu(CurrentView())) return;
    const MenuPopup popup = ListPopupMenu();
    // The popup menu is owned here and freed after PopupMenu returns.
    std::unique_ptr<wxMenu> menu(BuildMenu(popup, ResourceLanguage()));
    PopupMenu(menu.get());
}

bool CQuillmereDlg::TrayAvailable() const { return wxTaskBarIcon::IsAvailable(); }

void CQuillmereDlg::EnsureTrayIcon() {
    if (!TrayAvailable()) return;
    // The tray icon is made on first use; a left click brings the window to the front.
    if (!m_tray) {
        m_tray = new wxTaskBarIcon;
        m_tray->Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { ShowFront(); });
    }
    // The icon is set again whenever it is not installed, so the next tick restores a lost icon.
    if (!m_tray->IsIconInstalled()) {
        wxIcon icon;
        icon.CopyFromBitmap(ArtIcon(kIconApp, 16));
        m_tray->SetIcon(icon, "Quillmere");
    }
}

void CQuillmereDlg::HideToTray() {
    // A minimised console lives in the notification area only; hidden straight away, so that no
    // iconify request of the window manager's is still under way when the icon shows it again.
    if (TrayAvailable()) Hide();
    else Iconize(true);
}

void CQuillmereDlg::OnIconize(wxIconizeEvent& event) {
    event.Skip();
    // With a notification area, a minimised window that is still shown is hidden, leaving only the
    // tray icon.
    if (event.IsIconized() && TrayAvailable() && IsShown()) Hide();
}

void CQuillmereDlg::ShowFront() {
    if (m_shutDown) return;
    // Deiconify even when the toolkit no longer reports the window iconified: a window hidden while
    // minimised keeps that state underneath and would be mapped iconified again.
    Iconize(false);
    Show(true);
    Raise();
}

bool CQuillmereDlg::AskToClose() {
    if (m_shutDown) return true;
    ++m_commandDepth;
    // The depth counter keeps FinishShutDown from destroying the window while the question is
    // open.
    bool yes = Ask(kStrExitQuestion);
    --m_commandDepth;
    if (yes) ShutDown();
    FinishShutDown();
    // The answer says whether the window is shutting down, and the channel's handler passes it on.
    return m_shutDown;
}

void CQuillmereDlg::OnTick() {
    EnsureTrayIcon();
    if (!IsShown() && !TrayAvailable()) ShowIconified();  // the notification area went away
    // The LED blinks with a period of 1000 ms while any session is busy; a period of 0 stops it.
    m_led->SetBlink(CountBusySessions() > 0 ? 1000 : 0);
    ReapDesktopOpeners();
}

void CQuillmereDlg::ShutDown() {
    if (m_shutDown) return;
    // The flag is set first, so that a second call, a queued command or a late Yes does nothing
    // more.
    m_shutDown = true;
    m_timer.Stop();
    if (m_tray) {
        m_tray->RemoveIcon();
        delete m_tray;
        m_tray = nullptr;
    }
    StopServices();
    // A dialog still open (a question, an account dialog) ends now; the window goes once the
    // command that opened it has returned.
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        // Each open modal dialog is ended with wxID_CANCEL, so the commands that opened them store
        // nothing and return.
        if (dialog && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    }
    // The window is destroyed here only when no command is running; otherwise RunCommand or
    // AskToClose does it on return.
    FinishShutDown();
}
