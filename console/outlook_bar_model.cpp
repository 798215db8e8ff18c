/*
 * Holds the state of a sidebar of folders, free of drawing. Each folder either lists items or
 * shows a window of its own. Folders, items and image lists are changed through index-checked
 * methods. Most item methods act on the open folder, m_open, which is -1 when there are no
 * folders; Folder(-1) stands for that open folder. The geometry methods work out each rectangle
 * from the bar's size, the open folder, m_firstVisible and a BarMeasure that sizes icons and
 * labels. Hit testing, scrolling, dropping and hover are built on that geometry. Actions the
 * window must report come back as a BarNotify, which the caller then applies, as with ApplyRename.
 */
#include "console/outlook_bar_model.h"

#include <algorithm>
#include <utility>

bool OutBarModel::UseSmallIcons(bool on) {
    // The scroll position is reset even when the size does not change, so every call scrolls back
    // to the top.
    m_firstVisible = 0;
    if (on == SmallIcons()) return false;
    m_flags = on ? (m_flags | kBarSmallIcons) : (m_flags & ~uint32_t{kBarSmallIcons});
    return true;
}

// Folders.

int OutBarModel::AppendFolder(const std::string& name, uint32_t data, void* window) {
    BarFolder folder;
    folder.name = name;
    folder.data = data;
    folder.window = window;
    m_folders.push_back(std::move(folder));
    // The first folder added becomes the open one. Later additions leave the open folder
    // unchanged.
    if (m_open < 0) m_open = 0;
    return FolderCount() - 1;
}

std::optional<BarNotify> OutBarModel::SelectFolder(int folder) {
    if (!IsFolderIndexValid(folder)) return std::nullopt;
    m_open = folder;
    m_firstVisible = 0;
    // The selection is cleared because it was an index into the previous folder's items.
    m_selected = -1;
    BarNotify notify;
    notify.code = kBarFolderOpened;
    notify.index = folder;
    return notify;
}

std::optional<int> OutBarModel::DeleteFolder(int folder) {
    if (!IsFolderIndexValid(folder)) return std::nullopt;
    m_folders.erase(m_folders.begin() + folder);
    m_firstVisible = 0;
    m_selected = -1;
    if (m_folders.empty()) {
        m_open = -1;
    } else if (folder < m_open) {
        m_open -= 1;
    } else if (folder == m_open) {
        m_open = std::max(folder - 1, 0);
    }
    return m_open;
}

const BarFolder* OutBarModel::Folder(int folder) const {
    // -1 names the open folder, and the other lookups pass that value through.
    if (folder == -1) folder = m_open;
    return IsFolderIndexValid(folder) ? &m_folders[folder] : nullptr;
}

// Reuses the const lookup. The object itself is not const here, so the returned folder may be
// changed.
BarFolder* OutBarModel::Writable(int folder) { return const_cast<BarFolder*>(Folder(folder)); }

uint32_t OutBarModel::FolderData(int folder) const {
    const BarFolder* f = Folder(folder);
    return f ? f->data : 0;
}

void* OutBarModel::FolderWindow(int folder) const {
    const BarFolder* f = Folder(folder);
    return f ? f->window : nullptr;
}

std::string OutBarModel::FolderName(int folder) const {
    const BarFolder* f = Folder(folder);
    return f ? f->name : std::string();
}

bool OutBarModel::RenameFolder(int folder, const std::string& name) {
    BarFolder* f = Writable(folder);
    if (!f) return false;
    f->name = name;
    return true;
}

// Items.

const BarItem* OutBarModel::ItemAt(int index) const {
    const BarFolder* f = Folder(-1);
    if (!f || index < 0 || index >= static_cast<int>(f->items.size())) return nullptr;
    return &f->items[index];
}

BarItem* OutBarModel::WritableItem(int index) { return const_cast<BarItem*>(ItemAt(index)); }

int OutBarModel::InsertItem(int folder, int index, const std::string& label, int image, uint32_t data) {
    if (!IsFolderIndexValid(folder)) return -1;
    std::vector<BarItem>& items = m_folders[folder].items;
    // An index out of range, including -1, appends the item at the end. The returned index says
    // where the item went.
    if (index < 0 || index > static_cast<int>(items.size())) index = static_cast<int>(items.size());
    items.insert(items.begin() + index, BarItem{image, label, data});
    return index;
}

bool OutBarModel::DeleteItem(int index) {
    if (!IsItemIndexValid(index)) return false;
    std::vector<BarItem>& items = m_folders[m_open].items;
    items.erase(items.begin() + index);
    return true;
}

int OutBarModel::ItemCount() const {
    const BarFolder* f = Folder(-1);
    return f ? static_cast<int>(f->items.size()) : 0;
}

std::string OutBarModel::ItemText(int index) const {
    const BarItem* item = ItemAt(index);
    return item ? item->label : std::string();
}

bool OutBarModel::RenameItem(int index, const std::string& label) {
    BarItem* item = WritableItem(index);
    if (!item) return false;
    item->label = label;
    return true;
}

uint32_t OutBarModel::ItemData(int index) const {
    const BarItem* item = ItemAt(index);
    return item ? item->data : 0;
}

int OutBarModel::ItemImage(int index) const {
    const BarItem* item = ItemAt(index);
    return item ? item->image : 0;
}

uint32_t OutBarModel::ChangeItemData(int index, uint32_t data) {
    BarItem* item = WritableItem(index);
    if (!item) return 0;
    // Returns the new value. An invalid index also returns 0, so a result of 0 does not tell
    // failure apart from storing 0.
    return item->data = data;
}

int OutBarModel::ChangeItemImage(int index, int image) {
    BarItem* item = WritableItem(index);
    if (!item) return 0;
    return item->image = image;
}

// Image lists.

void* OutBarModel::AssignImageList(void* list, int kind) {
    void** slot = kind == kBarListSmall ? &m_smallList : kind == kBarListLarge ? &m_largeList : nullptr;
    if (!slot) return nullptr;
    // Returns the list that was there before. An unknown kind changes neither slot and returns
    // null.
    return std::exchange(*slot, list);
}

void* OutBarModel::AssignedImageList(int kind) const {
    return kind == kBarListSmall ? m_smallList : kind == kBarListLarge ? m_largeList : nullptr;
}

void* OutBarModel::AssignFolderImageList(int folder, void* list, int kind) {
    BarFolder* f = IsFolderIndexValid(folder) ? &m_folders[folder] : nullptr;
    if (!f) return nullptr;
    void** slot = kind == kBarListSmall ? &f->smallList : kind == kBarListLarge ? &f->largeList : nullptr;
    if (!slot) return nullptr;
    return std::exchange(*slot, list);
}

void* OutBarModel::ViewImageList(int folder) const {
    const BarFolder* f = Folder(folder);
    // The folder's own list for the current icon size wins. Otherwise the bar-wide list for that
    // size is used.
    void* own = f ? (SmallIcons() ? f->smallList : f->largeList) : nullptr;
    return own ? own : (SmallIcons() ? m_smallList : m_largeList);
}

std::optional<BarNotify> OutBarModel::ClickItem(int pressed, int released) {
    // A click counts only when press and release land on the same valid item. That item becomes
    // both selected and last clicked.
    if (pressed != released || !IsItemIndexValid(pressed)) return std::nullopt;
    m_selected = m_lastClicked = pressed;
    BarNotify notify;
    notify.code = kBarItemClicked;
    notify.index = pressed;
    return notify;
}

// Geometry.

BarRect OutBarModel::FolderRect(int folder) const {
    if (!IsFolderIndexValid(folder)) return {};
    const int h = kFolderHeight, n = FolderCount();
    // Folder buttons up to the open one stack from the top, and the rest from the bottom. With n =
    // 3, height H, button height h and folder 0 open, folder 0 spans -1 to h-1, folder 1 spans
    // H-2h to H-h and folder 2 spans H-h to H.
    if (folder <= m_open) return {0, folder * h - 1, m_width, (folder + 1) * h - 1};
    return {0, m_height - (n - folder) * h, m_width, m_height - (n - folder - 1) * h};
}

BarRect OutBarModel::InsideRect() const {
    if (m_folders.empty()) return Client();
    const int h = kFolderHeight, n = FolderCount();
    // The inside area is the space between the open folder's button and the first button stacked
    // below it.
    return {0, (m_open + 1) * h - 1, m_width, m_height - (n - m_open - 1) * h};
}

bool OutBarModel::ShowsItems() const {
    const BarFolder* f = Folder(-1);
    // A folder with a window shows that window, so it has no item geometry, scroll buttons or item
    // hits.
    return f && !f->window;
}

BarSize OutBarModel::IconSize(int index, const BarMeasure& measure) const {
    const BarItem* item = ItemAt(index);
    void* list = ViewImageList(-1);
    // An item with a negative image, or a view with no list, has a zero icon. Its size then comes
    // from the label alone.
    if (!item || item->image < 0 || !list) return {};
    return measure.IconSize(list);
}

BarSize OutBarModel::LabelSize(int index, const BarMeasure& measure) const {
    const BarItem* item = ItemAt(index);
    if (!item) return {};
    return measure.LabelSize(item->label, SmallIcons(), InsideRect().Width());
}

BarSize OutBarModel::ItemSize(int index, const BarMeasure& measure) const {
    if (!IsItemIndexValid(index)) return {};
    BarSize icon = IconSize(index, measure), label = LabelSize(index, measure);
    // Small icons put the icon and label side by side. Large icons stack them, with the offset and
    // spacing added to the height.
    if (SmallIcons()) return {icon.width + label.width + kSmallLabelOffset, std::max(icon.height, label.height)};
    return {std::max(icon.width, label.width), icon.height + label.height + kLargeLabelOffset + kLargeSpacing};
}

int OutBarModel::StepY(int index, const BarMeasure& measure) const {
    int y = InsideRect().top;
    // The step is the sum of the heights of all earlier items, each plus Spacing(), before any
    // scrolling is applied.
    for (int i = 0; i < index; ++i) y += ItemSize(i, measure).height + Spacing();
    return y;
}

int OutBarModel::ScrollOffset(const BarMeasure& measure) const {
    // For example, with m_firstVisible 2, item heights of 40 and spacing 4, the offset is 88.
    return StepY(m_firstVisible, measure) - InsideRect().top;
}

BarRect OutBarModel::ItemRect(int index, const BarMeasure& measure) const {
    if (!IsItemIndexValid(index)) return {};
    const BarRect inside = InsideRect();
    const BarSize size = ItemSize(index, measure);
    // Moves the item up by the scroll offset, so items before m_firstVisible get tops above the
    // inside area.
    const int top = StepY(index, measure) - ScrollOffset(measure) + kMargin;
    if (SmallIcons()) return {inside.left + kMargin, top, inside.left + kMargin + size.width, top + size.height};
    return {inside.left, top, inside.right, top + size.height};
}

BarRect OutBarModel::IconRect(int index, const BarMeasure& measure) const {
    if (!IsItemIndexValid(index)) return {};
    const BarRect inside = InsideRect();
    const BarSize icon = IconSize(index, measure);
    if (SmallIcons()) {
        const int top = ItemRect(index, measure).top;
        return {inside.left + 7, top, inside.left + 7 + icon.width, top + icon.height};
    }
    const int y = StepY(index, measure) + Spacing() - ScrollOffset(measure);
    const int left = inside.left + (inside.Width() - icon.width) / 2;
    // A large icon is centred across the inside width, placed 3 pixels above the spaced step.
    return {left, y - 3, left + icon.width, y + icon.height - 2};
}

BarRect OutBarModel::LabelRect(int index, const BarMeasure& measure) const {
    if (!IsItemIndexValid(index)) return {};
    const BarRect inside = InsideRect();
    const BarSize size = ItemSize(index, measure);
    const int y = StepY(index, measure) + Spacing() - ScrollOffset(measure);
    if (SmallIcons()) return {inside.left + 7, y, inside.left + 7 + size.width, y + size.height};
    const int left = inside.left + (inside.Width() - size.width) / 2;
    // A large label ends 10 pixels above the item's bottom, and its top comes from its own
    // measured height.
    const int bottom = y + size.height - 10;
    return {left, bottom - LabelSize(index, measure).height, left + size.width, bottom};
}

BarRect OutBarModel::UpButtonRect() const {
    const BarRect inside = InsideRect();
    // The up button is an m_scrollSize square in the inside area's top-right corner, inset by
    // kMargin.
    const int right = inside.right - kMargin, top = inside.top + kMargin;
    return {right - m_scrollSize, top, right, top + m_scrollSize};
}

BarRect OutBarModel::DownButtonRect() const {
    const BarRect inside = InsideRect();
    const int right = inside.right - kMargin, bottom = inside.bottom - kMargin;
    return {right - m_scrollSize, bottom - m_scrollSize, right, bottom};
}

bool OutBarModel::LastItemEndsInside(const BarMeasure& measure) const {
    const int count = ItemCount();
    // An empty folder counts as fitting, so it never shows a down button.
    return count == 0 || ItemRect(count - 1, measure).bottom <= InsideRect().bottom;
}

bool OutBarModel::UpShown() const { return ShowsItems() && m_firstVisible > 0; }

bool OutBarModel::DownShown(const BarMeasure& measure) const { return ShowsItems() && !LastItemEndsInside(measure); }

BarHit OutBarModel::HitTest(int x, int y, const BarMeasure& measure) const {
    // The tests run in order: scroll buttons lie over the items, so they are tested first, then
    // folder buttons, then items.
    if (UpShown() && RectContains(UpButtonRect(), x, y)) return {kBarHitUp, 0};
    if (DownShown(measure) && RectContains(DownButtonRect(), x, y)) return {kBarHitDown, 0};
    for (int i = 0; i < FolderCount(); ++i)
        if (RectContains(FolderRect(i), x, y)) return {kBarHitFolder, i};
    if (ShowsItems()) {
        const int bottom = InsideRect().bottom;
        for (int i = m_firstVisible; i < ItemCount(); ++i) {
            const BarRect r = ItemRect(i, measure);
            // The search stops at the first item that starts below the inside area. Items above
            // m_firstVisible are never hit.
            if (r.top >= bottom) break;
            if (RectContains(r, x, y)) return {kBarHitItem, i};
        }
    }
    return {};
}

bool OutBarModel::ScrollStep(bool down, const BarMeasure& measure) {
    if (down) {
        // Scrolling down stops once the last item fits, and it always leaves at least the last
        // item as the first visible one.
        if (LastItemEndsInside(measure) || m_firstVisible + 1 >= ItemCount()) return false;
        ++m_firstVisible;
        return true;
    }
    if (m_firstVisible <= 0) return false;
    --m_firstVisible;
    return true;
}

// Dragging.

int OutBarModel::DropPosition(int x, int y, const BarMeasure& measure) const {
    if (!ShowsItems() || !RectContains(InsideRect(), x, y)) return -1;
    const BarHit hit = HitTest(x, y, measure);
    if (hit.kind == kBarHitItem) return hit.index;
    const int count = ItemCount();
    // A point below the last item, inside the area, drops at the end and returns count. Other
    // empty spots give -1.
    if (hit.kind == kBarHitNothing && count > 0 && y >= ItemRect(count - 1, measure).bottom) return count;
    return -1;
}

std::optional<int> OutBarModel::InsertMarkY(int position, const BarMeasure& measure) const {
    const int count = ItemCount();
    if (position < 0 || position > count || count == 0) return std::nullopt;
    if (position == 0) return ItemRect(0, measure).top - 2;
    if (position == count) return ItemRect(count - 1, measure).bottom + 6;
    // Between two items, the mark sits above the item at that position: 5 pixels higher with small
    // icons, 13 with large ones.
    return ItemRect(position, measure).top - (SmallIcons() ? 5 : 13);
}

std::optional<BarNotify> OutBarModel::DropNotify(int dragged, int position) const {
    if (!IsItemIndexValid(dragged) || position < 0 || position > ItemCount() || position == dragged)
        return std::nullopt;
    BarNotify notify;
    notify.code = kBarItemDropped;
    notify.folder = m_open;
    notify.item = dragged;
    return notify;
}

bool OutBarModel::MoveItem(int dragged, int position) {
    if (!DropNotify(dragged, position)) return false;
    std::vector<BarItem>& items = m_folders[m_open].items;
    BarItem item = std::move(items[dragged]);
    items.erase(items.begin() + dragged);
    // Removing the item shifts later positions down by one. For example, dragging item 1 to
    // position 4 inserts it at 3, just before the item that was at 4.
    const int to = position > dragged ? position - 1 : position;
    items.insert(items.begin() + to, std::move(item));
    return true;
}

// In-place edits and hover.

std::optional<BarNotify> OutBarModel::EditOutcome(int code, int index, const std::string& text, bool cancelled) const {
    if (cancelled || text.empty()) return std::nullopt;
    // A rename needs a valid item index for an item, or a valid folder index for a folder. Any
    // other code is refused, and so is a cancelled or empty text.
    if (code == kBarItemRenamed ? !IsItemIndexValid(index) : code != kBarFolderRenamed || !IsFolderIndexValid(index))
        return std::nullopt;
    BarNotify notify;
    notify.code = code;
    notify.index = index;
    notify.text = text;
    return notify;
}

bool OutBarModel::ApplyRename(const BarNotify& notify) {
    if (notify.code == kBarItemRenamed) return RenameItem(notify.index, notify.text);
    if (notify.code == kBarFolderRenamed) return RenameFolder(notify.index, notify.text);
    return false;
}

BarRect OutBarModel::FolderEditRect(int folder) const {
    if (!IsFolderIndexValid(folder)) return {};
    BarRect r = FolderRect(folder);
    return {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
}

BarRect OutBarModel::ItemEditRect(int index, const BarMeasure& measure) const {
    if (!IsItemIndexValid(index)) return {};
    const BarRect label = LabelRect(index, measure);
    if (SmallIcons()) {
        const int dx = IconSize(index, measure).width + 1;
        // With small icons, the edit box is moved right past the icon and up by 6 pixels.
        return {label.left + dx, label.top - 6, label.right + dx, label.bottom - 6};
    }
    const BarRect inside = InsideRect();
    return {inside.left + 5, label.top, inside.right - 5, label.bottom + 5};
}

int OutBarModel::HoverItem(int x, int y, bool editFocused, bool animating, const BarMeasure& measure) const {
    if (editFocused) return -1;
    const BarHit hit = HitTest(x, y, measure);
    if (hit.kind != kBarHitItem) return -1;
    // The selected item gets no hover while selection highlighting or an animation is already
    // showing it.
    if (hit.index == m_selected && ((m_flags & kBarSelHighlight) || animating)) return -1;
    return hit.index;
}
