#pragma once
// The navigation bar's rules without a toolkit: a stack of folder buttons, one of them open and
// showing a column of items (or a window the folder hosts); where everything sits, what a point
// hits, when the scroll buttons show, where a dragged item lands, and what the owner is told.
// Windows and image lists are the owner's handles; the bar only keeps and hands them back.
// Offered: only the bar (console/wx/outlook_bar.h), which no window creates yet, and tests use it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/anchors.h"

// Flag bits the bar acts on.
enum : uint32_t {
    kBarSmallIcons = 0x1,      // small-icon view (else large icons)
    kBarDragItems = 0x80,      // items may be dragged to a new place
    kBarAnimate = 0x100,       // opening a folder slides
    kBarSelHighlight = 0x200,  // the selected item keeps a sunken frame
    kBarDefaultFlags = 0x3FC,
};

// Notification codes sent to the owner.
enum BarCode : int {
    kBarItemClicked = 1,    // index: the item
    kBarItemRenamed = 2,    // index, text; an accepted answer changes the label
    kBarFolderRenamed = 3,  // index, text; an accepted answer changes the name
    kBarItemDropped = 4,    // folder (the open one), item (the dragged one); accepted: moved
    kBarFolderOpened = 5,   // index: the folder
};

// What a point hits.
enum BarHitKind : int { kBarHitNothing = -1, kBarHitFolder = 0, kBarHitItem = 1, kBarHitUp = 2, kBarHitDown = 3 };

// Image list kinds.
enum BarListKind : int { kBarListSmall = 1, kBarListLarge = 2 };

struct BarSize {
    int width = 0;
    int height = 0;
    bool operator==(const BarSize&) const = default;
};

// A rectangle with exclusive right and bottom edges.
using BarRect = Rect;
inline bool RectContains(const BarRect& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

struct BarHit {
    int kind = kBarHitNothing;
    int index = -1;
    bool operator==(const BarHit&) const = default;
};

struct BarNotify {
    int code = 0;
    int index = 0;     // codes 1, 2, 3, 5
    std::string text;  // codes 2, 3
    int folder = 0;    // code 4
    int item = 0;      // code 4
    bool operator==(const BarNotify&) const = default;
};

struct BarItem {
    int image = -1;  // -1: no icon
    std::string label;
    uint32_t data = 0;
};

struct BarFolder {
    std::string name;
    uint32_t data = 0;
    void* smallList = nullptr;
    void* largeList = nullptr;
    void* window = nullptr;  // a hosted window shows instead of items
    std::vector<BarItem> items;
};

// Measurements the toolkit answers: the icon size of an image list and the size of a label in
// the bar's font, on one line or word-wrapped and centred within a width.
class BarMeasure {
public:
    virtual ~BarMeasure() = default;
    virtual BarSize IconSize(const void* imageList) const = 0;
    virtual BarSize LabelSize(const std::string& text, bool oneLine, int wrapWidth) const = 0;
};

class OutBarModel {
public:
    static constexpr int kFolderHeight = 22;
    static constexpr int kSmallLabelOffset = 4;
    static constexpr int kLargeLabelOffset = 3;
    static constexpr int kSmallSpacing = 10;
    static constexpr int kLargeSpacing = 8;
    static constexpr int kMargin = 5;

    // Flags and view.
    uint32_t Flags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    void ChangeFlags(uint32_t clear, uint32_t set) { m_flags = (m_flags & ~clear) | set; }
    bool SmallIcons() const { return (m_flags & kBarSmallIcons) != 0; }
    // Scrolls back to the first item; answers whether the view changed.
    bool UseSmallIcons(bool on);

    // Folders. Every index is checked: an invalid one changes nothing and answers failure
    // (false, -1, 0 or none).
    int AppendFolder(const std::string& name, uint32_t data, void* window = nullptr);
    int FolderCount() const { return static_cast<int>(m_folders.size()); }
    bool IsFolderIndexValid(int folder) const { return folder >= 0 && folder < FolderCount(); }
    // The open folder; -1 when there are none.
    int OpenFolder() const { return m_open; }
    // Opens a folder: first visible item 0, nothing selected. Answers the code-5 notification.
    std::optional<BarNotify> SelectFolder(int folder);
    // Removes a folder and its items and answers the folder to open next (-1: none remain).
    // The open folder stays open when a folder before it goes; when the open folder itself goes,
    // the one before it opens (the first when it was the first).
    std::optional<int> DeleteFolder(int folder);
    // -1 names the open folder.
    uint32_t FolderData(int folder) const;
    void* FolderWindow(int folder) const;
    std::string FolderName(int folder) const;
    bool RenameFolder(int folder, const std::string& name);
    const BarFolder* Folder(int folder) const;

    // Items of the open folder unless a folder is named.
    // An index below 0 or above the count appends; answers the index used, -1 for a bad folder.
    int InsertItem(int folder, int index, const std::string& label, int image, uint32_t data);
    bool DeleteItem(int index);
    int ItemCount() const;
    bool IsItemIndexValid(int index) const { return index >= 0 && index < ItemCount(); }
    std::string ItemText(int index) const;
    bool RenameItem(int index, const std::string& label);
    uint32_t ItemData(int index) const;
    int ItemImage(int index) const;
    uint32_t ChangeItemData(int index, uint32_t data);
    int ChangeItemImage(int index, int image);

    // Image lists: the control-wide ones and a folder's own, which take precedence.
    void* AssignImageList(void* list, int kind);
    void* AssignedImageList(int kind) const;
    void* AssignFolderImageList(int folder, void* list, int kind);
    // The list items of a folder draw from in the current view; none when neither is set.
    void* ViewImageList(int folder) const;

    // Selection and scrolling.
    int FirstVisible() const { return m_firstVisible; }
    int SelectedItem() const { return m_selected; }
    int LastClicked() const { return m_lastClicked; }
    // A press on item `pressed` released on `released`: the same valid item becomes the selected
    // and last clicked one and the owner hears code 1.
    std::optional<BarNotify> ClickItem(int pressed, int released);

    // Geometry for a client area of width x height; the scroll buttons are squares of `scrollSize`.
    void SetClient(int width, int height) { m_width = width, m_height = height; }
    void SetScrollButtonSize(int size) { m_scrollSize = size; }
    BarRect Client() const { return {0, 0, m_width, m_height}; }
    BarRect FolderRect(int folder) const;
    BarRect InsideRect() const;
    bool ShowsItems() const;  // a folder is open and hosts no window
    BarSize ItemSize(int index, const BarMeasure& measure) const;
    BarSize IconSize(int index, const BarMeasure& measure) const;
    BarSize LabelSize(int index, const BarMeasure& measure) const;
    BarRect ItemRect(int index, const BarMeasure& measure) const;
    BarRect IconRect(int index, const BarMeasure& measure) const;
    BarRect LabelRect(int index, const BarMeasure& measure) const;
    BarRect UpButtonRect() const;
    BarRect DownButtonRect() const;
    bool UpShown() const;
    bool DownShown(const BarMeasure& measure) const;
    BarHit HitTest(int x, int y, const BarMeasure& measure) const;
    // One tick (or the release) of a pressed scroll button; false ends the pressing.
    bool ScrollStep(bool down, const BarMeasure& measure);

    // Dragging: the insertion position under a point (the item there, the count below the last
    // item inside the area, -1 elsewhere), the height of its mark, what the owner hears on a
    // drop, and the move itself (before the item dropped on, or to the end).
    int DropPosition(int x, int y, const BarMeasure& measure) const;
    std::optional<int> InsertMarkY(int position, const BarMeasure& measure) const;
    std::optional<BarNotify> DropNotify(int dragged, int position) const;
    bool MoveItem(int dragged, int position);

    // In-place edits: what an ended edit tells the owner (nothing when cancelled or empty), and
    // the rectangles the edits take.
    std::optional<BarNotify> EditOutcome(int code, int index, const std::string& text, bool cancelled) const;
    // Applies an accepted code-2 or code-3 notification.
    bool ApplyRename(const BarNotify& notify);
    BarRect FolderEditRect(int folder) const;
    BarRect ItemEditRect(int index, const BarMeasure& measure) const;

    // The item whose icon gets the hover frame for a point, -1 for none.
    int HoverItem(int x, int y, bool editFocused, bool animating, const BarMeasure& measure) const;

private:
    BarFolder* Writable(int folder);
    BarItem* WritableItem(int index);
    const BarItem* ItemAt(int index) const;
    int Spacing() const { return SmallIcons() ? kSmallSpacing : kLargeSpacing; }
    // The stepping position of an item: inside top plus the heights and spacings of those before.
    int StepY(int index, const BarMeasure& measure) const;
    int ScrollOffset(const BarMeasure& measure) const;
    bool LastItemEndsInside(const BarMeasure& measure) const;

    uint32_t m_flags = kBarDefaultFlags;
    std::vector<BarFolder> m_folders;
    int m_open = -1;
    int m_firstVisible = 0;
    int m_selected = -1;
    int m_lastClicked = 0;
    void* m_smallList = nullptr;
    void* m_largeList = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_scrollSize = 16;
};
