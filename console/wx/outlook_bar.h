#pragma once
// CGfxOutBarCtrl: a self-drawn navigation bar of folder buttons, the open folder showing large or
// small icon items or a window it hosts; items are clicked, dragged to a new place and renamed in
// place (CGfxGroupEdit). The owner (the parent unless one is set) hears OutBarEvent.
// Offered: no window of the program creates the bar yet; only tests/console_bar does.

#include <cstdint>
#include <memory>
#include <string>

#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/imaglist.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "console/outlook_bar_model.h"

// A notification to the bar's owner. Codes 2, 3 and 4 ask: Accept() lets the change happen.
class OutBarEvent : public wxEvent {
public:
    OutBarEvent(wxEventType type, int id, const BarNotify& notify) : wxEvent(id, type), m_notify(notify) {}
    wxEvent* Clone() const override { return new OutBarEvent(*this); }

    int Code() const { return m_notify.code; }
    int Index() const { return m_notify.index; }
    std::string Text() const { return m_notify.text; }
    int Folder() const { return m_notify.folder; }
    int Item() const { return m_notify.item; }
    void Accept(bool yes = true) { m_accepted = yes; }
    bool Accepted() const { return m_accepted; }

private:
    BarNotify m_notify;
    bool m_accepted = false;
};

wxDECLARE_EVENT(EVT_OUTBAR_NOTIFY, OutBarEvent);

class CGfxOutBarCtrl;

// The in-place editor of a folder name (code 3) or an item label (code 2). Enter ends it, Esc
// cancels it, losing the focus ends it; the bar destroys it afterwards.
class CGfxGroupEdit : public wxTextCtrl {
public:
    CGfxGroupEdit(CGfxOutBarCtrl* bar, int code, int index, const BarRect& rect, const wxString& text, bool oneLine);
    int Code() const { return m_code; }
    // The bar is going away: the edit ends without telling it.
    void Abandon() { m_done = true; }

private:
    void Finish(bool cancelled);
    void FitToText();

    CGfxOutBarCtrl* m_bar;
    int m_code;
    int m_index;
    bool m_oneLine;
    bool m_done = false;
};

class CGfxOutBarCtrl : public wxWindow {
public:
    CGfxOutBarCtrl() = default;
    ~CGfxOutBarCtrl() override;
    // Creates the window as a child of parent with the given flags (kBar* bits).
    bool CreateBar(long style, const wxRect& rect, wxWindow* parent, wxWindowID id, uint32_t flags);
    // The window that hears the notifications; the parent when none is set.
    void SetOwner(wxWindow* owner) { m_owner = owner; }
    // Whether DeleteFolder asks first (it does after creation).
    void SetAskDelete(bool ask) { m_askDelete = ask; }

    // Folders; indexes are checked, -1 names the open folder where a folder is read.
    int AppendFolder(const wxString& name, uint32_t data);
    int AppendFolderWindow(const wxString& name, wxWindow* child, uint32_t data);
    void DeleteFolder(int folder);
    int FolderCount() const { return m_model.FolderCount(); }
    int SelectedFolder() const { return m_model.OpenFolder(); }
    void SelectFolder(int folder);
    uint32_t FolderData(int folder = -1) const { return m_model.FolderData(folder); }
    wxWindow* FolderWindow(int folder = -1) const { return static_cast<wxWindow*>(m_model.FolderWindow(folder)); }
    wxString FolderName(int folder) const { return wxString::FromUTF8(m_model.FolderName(folder)); }
    void RenameFolder(int folder, const wxString& name);

    // Items of the open folder unless a folder is named.
    int InsertBarItem(int folder, int index, const wxString& label, int image, uint32_t data);
    void DeleteBarItem(int index);
    int ItemCount() const { return m_model.ItemCount(); }
    bool IsItemIndexValid(int index) const { return m_model.IsItemIndexValid(index); }
    wxString ItemText(int index) const { return wxString::FromUTF8(m_model.ItemText(index)); }
    void RenameItem(int index, const wxString& label);
    uint32_t ItemData(int index) const { return m_model.ItemData(index); }
    int ItemImage(int index) const { return m_model.ItemImage(index); }
    uint32_t ChangeItemData(int index, uint32_t data) { return m_model.ChangeItemData(index, data); }
    int ChangeItemImage(int index, int image);

    // Image lists stay the caller's; kind is kBarListSmall or kBarListLarge.
    wxImageList* AssignImageList(wxImageList* list, int kind);
    wxImageList* AssignedImageList(int kind) const;
    wxImageList* AssignFolderImageList(int folder, wxImageList* list, int kind);

    void UseSmallIcons(bool on);
    bool UsesSmallIcons() const { return m_model.SmallIcons(); }
    void ShowLargeIcons();
    void ShowSmallIcons();
    // Check marks of the two view commands.
    void OnUpdateSmallIcons(wxUpdateUIEvent& event) { event.Check(UsesSmallIcons()); }
    void OnUpdateLargeIcons(wxUpdateUIEvent& event) { event.Check(!UsesSmallIcons()); }
    uint32_t BarFlags() const { return m_model.Flags(); }
    void ChangeBarFlags(uint32_t clear, uint32_t set);
    void SetAnimationTick(int periodMs);

    void EditFolderName(int folder);
    void EditItemLabel(int index);
    BarHit HitTestBar(const wxPoint& point) const;
    // The element last right-clicked: a folder is deleted or renamed, an item deleted or renamed.
    void DeleteRightClicked();
    void RenameRightClicked();

    const OutBarModel& Model() const { return m_model; }
    BarRect ItemRect(int index) const { return m_model.ItemRect(index, *m_measure); }
    BarRect IconRect(int index) const { return m_model.IconRect(index, *m_measure); }
    bool UpShown() const { return m_model.UpShown(); }
    bool DownShown() const { return m_model.DownShown(*m_measure); }
    wxWindow* Editor() const { return m_edit; }
    int DropMark() const { return m_dropPos; }

private:
    friend class CGfxGroupEdit;
    enum class Press { None, Folder, Item, Up, Down };

    void Render(wxDC& dc, const OutBarModel& model, bool live) const;
    void DrawFolderButton(wxDC& dc, const OutBarModel& model, int folder, bool pressed) const;
    void DrawItem(wxDC& dc, const OutBarModel& model, int index) const;
    void DrawScrollButton(wxDC& dc, const BarRect& rect, bool up, bool pushed) const;
    void DrawInsertMark(wxDC& dc) const;
    void Frame(wxDC& dc, const BarRect& rect, const wxColour& topLeft, const wxColour& bottomRight) const;
    void Slide(int from, int to);
    void PlaceWindows();
    void RefreshInside();
    void RefreshMark(int position);
    bool Notify(const BarNotify& notify);
    void EditEnded(int code, int index, const std::string& text, bool cancelled);
    void EndPress();
    void SetHover(int item);

    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnRightDown(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnTimer(wxTimerEvent& event);

    OutBarModel m_model;
    std::unique_ptr<BarMeasure> m_measure;
    wxWindow* m_owner = nullptr;
    bool m_askDelete = true;
    wxFont m_font;
    wxColour m_background, m_background2, m_text, m_face, m_highlight, m_shadow, m_darkShadow;
    wxCursor m_folderCursor, m_dragCursor, m_noDropCursor;

    Press m_press = Press::None;
    int m_pressIndex = -1;
    bool m_pressOver = false;
    bool m_dragging = false;
    int m_dropPos = -1;
    int m_hover = -1;
    BarHit m_rightClicked;

    wxTimer m_hoverTimer{this, 1};
    wxTimer m_scrollTimer{this, 2};
    wxTimer m_animationTimer{this, 3};
    int m_animationPeriod = 0;
    int m_animationCounter = 0;
    const wxBitmap* m_slideFrame = nullptr;
    CGfxGroupEdit* m_edit = nullptr;

    wxDECLARE_DYNAMIC_CLASS(CGfxOutBarCtrl);
};
