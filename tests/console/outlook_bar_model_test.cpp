// The navigation bar's rules without a display: layout in both views, hit tests, scrolling,
// drag positions and the move rule, the delete rule, index checks and the notifications.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/outlook_bar_model.h"

namespace {

// Only the addresses of these ints matter. They serve as three distinct image-list handles that
// FakeMeasure tells apart, and their values are never read.
int g_smallList, g_largeList, g_folderList;

// Icons 16 x 16 (small list), 32 x 32 (large list), 24 x 24 (a folder's own list); labels 6
// pixels a character and 14 a line, wrapped at the width given.
class FakeMeasure : public BarMeasure {
public:
    // Picks the icon size by which list the bar passes. Any list other than the two named gets 24
    // x 24, which is how g_folderList is told apart.
    BarSize IconSize(const void* list) const override {
        if (list == &g_smallList) return {16, 16};
        if (list == &g_largeList) return {32, 32};
        return {24, 24};
    }
    // Example: "abcd" is 4 x 6 = 24 wide and 14 high. Thirty characters are 180 wide, which at a
    // wrap of 100 takes ceil(180 / 100) = 2 lines, giving {100, 28}. oneLine ignores the wrap
    // width.
    BarSize LabelSize(const std::string& text, bool oneLine, int wrapWidth) const override {
        const int width = 6 * static_cast<int>(text.size());
        if (oneLine || width <= wrapWidth) return {width, 14};
        return {wrapWidth, 14 * ((width + wrapWidth - 1) / wrapWidth)};
    }
};
const FakeMeasure kMeasure;

// A bar of 100 x 300 with the given folders; folder 0 holds `items` items labelled "abcd".
OutBarModel MakeBar(int folders, int items, bool small) {
    OutBarModel bar;
    // Every rectangle expected below is worked out from this 100 x 300 client.
    bar.SetClient(100, 300);
    bar.SetScrollButtonSize(16);
    bar.AssignImageList(&g_smallList, kBarListSmall);
    bar.AssignImageList(&g_largeList, kBarListLarge);
    // Folder i is named "folderi" with data 100 + i, which DeleteRule and the index tests read
    // back.
    for (int i = 0; i < folders; ++i) bar.AppendFolder("folder" + std::to_string(i), 100 + i);
    // Items are appended (position -1) with image i and data 10 + i, so ItemOrder's subtraction
    // recovers each item's insertion order.
    for (int i = 0; i < items; ++i) bar.InsertItem(0, -1, "abcd", i, 10 + i);
    bar.UseSmallIcons(small);
    return bar;
}

// Reads the open folder's items. Data below 10 wraps in the unsigned subtraction: data 9 becomes
// uint32_t(-1) in the index test.
std::vector<uint32_t> ItemOrder(const OutBarModel& bar) {
    std::vector<uint32_t> order;
    for (int i = 0; i < bar.ItemCount(); ++i) order.push_back(bar.ItemData(i) - 10);
    return order;
}

}  // namespace

// Folder buttons are 22 high and start at -1. Buttons up to the open one stack from the top
// (-1..21, 21..43, 43..65), later ones from the bottom (278..300, then 256..278). The inside area
// fills the gap, e.g. 21..256 with folder 0 open.
TEST(OutBarLayout, FolderButtonsStackAroundTheOpenFolder) {
    const struct {
        int open;
        std::vector<BarRect> buttons;
        BarRect inside;
    } cases[] = {
        {0, {{0, -1, 100, 21}, {0, 256, 100, 278}, {0, 278, 100, 300}}, {0, 21, 100, 256}},
        {1, {{0, -1, 100, 21}, {0, 21, 100, 43}, {0, 278, 100, 300}}, {0, 43, 100, 278}},
        {2, {{0, -1, 100, 21}, {0, 21, 100, 43}, {0, 43, 100, 65}}, {0, 65, 100, 300}},
    };
    for (const auto& c : cases) {
        OutBarModel bar = MakeBar(3, 0, false);
        bar.SelectFolder(c.open);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(bar.FolderRect(i), c.buttons[i]) << c.open << " button " << i;
        EXPECT_EQ(bar.InsideRect(), c.inside) << c.open;
        // Index 3 is past the three folders, so the rectangle is empty.
        EXPECT_EQ(bar.FolderRect(3), BarRect{});
    }
    OutBarModel empty = MakeBar(0, 0, false);
    // With no folders the inside area is the whole client.
    EXPECT_EQ(empty.InsideRect(), (BarRect{0, 0, 100, 300}));
}

TEST(OutBarLayout, ItemRectanglesInBothViews) {
    // One folder: inside area 0,21 to 100,300. Item sizes: small 16 + 24 + 4 by 16; large 32 by
    // 32 + 14 + 3 + 8.
    const struct {
        bool small;
        int index;
        BarSize size;
        BarRect item, icon, label, edit;
    } cases[] = {
        {true, 0, {44, 16}, {5, 26, 49, 42}, {7, 26, 23, 42}, {7, 31, 51, 47}, {24, 25, 68, 41}},
        {true, 1, {44, 16}, {5, 52, 49, 68}, {7, 52, 23, 68}, {7, 57, 51, 73}, {24, 51, 68, 67}},
        {false, 0, {32, 57}, {0, 26, 100, 83}, {34, 26, 66, 59}, {34, 62, 66, 76}, {5, 62, 95, 81}},
        {false, 1, {32, 57}, {0, 91, 100, 148}, {34, 91, 66, 124}, {34, 127, 66, 141}, {5, 127, 95, 146}},
    };
    // Worked trace: small item 0 sits at left 5 and top 21 + 5 = 26, 44 wide and 16 high, and item
    // 1 starts 10 lower, at 52. Large items span the full 100 width, with the 32-wide icon centred
    // at (100 - 32) / 2 = 34. Large item 1 starts 8 below item 0's bottom of 83, at 91.
    for (const auto& c : cases) {
        OutBarModel bar = MakeBar(1, 2, c.small);
        SCOPED_TRACE(std::string(c.small ? "small " : "large ") + std::to_string(c.index));
        EXPECT_EQ(bar.ItemSize(c.index, kMeasure), c.size);
        EXPECT_EQ(bar.ItemRect(c.index, kMeasure), c.item);
        EXPECT_EQ(bar.IconRect(c.index, kMeasure), c.icon);
        EXPECT_EQ(bar.LabelRect(c.index, kMeasure), c.label);
        EXPECT_EQ(bar.ItemEditRect(c.index, kMeasure), c.edit);
    }
}

TEST(OutBarLayout, IconSizeComesFromTheViewsList) {
    OutBarModel bar = MakeBar(1, 2, true);
    // Image -1 removes the icon: {28, 14} is the 24-pixel label plus 4, at the label's own height.
    bar.ChangeItemImage(1, -1);
    EXPECT_EQ(bar.ItemSize(1, kMeasure), (BarSize{28, 14})) << "no icon: the label alone";
    // The folder's own list wins over the control-wide one, in its view only.
    EXPECT_EQ(bar.AssignFolderImageList(0, &g_folderList, kBarListSmall), nullptr);
    // 52 = 24 icon + 24 label + 4, and the height is the icon's 24.
    EXPECT_EQ(bar.ItemSize(0, kMeasure), (BarSize{52, 24}));
    bar.UseSmallIcons(false);
    // The folder list was given for the small view only, so the large view falls back to the
    // control's 32 x 32 list.
    EXPECT_EQ(bar.IconSize(0, kMeasure), (BarSize{32, 32}));
    // Without any list for the view, items have no icon.
    EXPECT_EQ(bar.AssignImageList(nullptr, kBarListLarge), &g_largeList);
    EXPECT_EQ(bar.IconSize(0, kMeasure), (BarSize{}));
    // A long label wraps within the inside width in large view, stays on one line in small view.
    bar.RenameItem(0, std::string(30, 'x'));
    // Thirty characters are 180 pixels, wrapped at the inside width of 100 into two 14-pixel
    // lines.
    EXPECT_EQ(bar.LabelSize(0, kMeasure), (BarSize{100, 28}));
    bar.UseSmallIcons(true);
    EXPECT_EQ(bar.LabelSize(0, kMeasure), (BarSize{180, 14}));
}

TEST(OutBarHitTest, PointsAcrossTheBar) {
    // Three folders, folder 0 open with four large items: 26-83, 91-148, 156-213, 221-278, inside
    // area 21 to 256 so the down button (79,235 to 95,251) shows.
    OutBarModel bar = MakeBar(3, 4, false);
    const struct {
        int x, y;
        BarHit hit;
    } cases[] = {
        {50, 0, {kBarHitFolder, 0}},   {50, 20, {kBarHitFolder, 0}},    {50, 21, {kBarHitNothing, -1}},
        {50, 26, {kBarHitItem, 0}},    {50, 87, {kBarHitNothing, -1}},  {1, 100, {kBarHitItem, 1}},
        {50, 230, {kBarHitItem, 3}},   {80, 240, {kBarHitDown, 0}},     {50, 256, {kBarHitFolder, 1}},
        {50, 299, {kBarHitFolder, 2}}, {50, 300, {kBarHitNothing, -1}}, {100, 50, {kBarHitNothing, -1}},
    };
    // Worked cases: y 0 and 20 fall on folder 0's button (-1..21), and y 21 is inside the area but
    // above item 0 at 26. y 87 is the gap between items 0 and 1, while x 1 still hits item 1 since
    // large items span the width. (80, 240) hits the down button, which wins over item 3 beneath
    // it. y 256 and 299 are the buttons of folders 1 and 2, and y 300 and x 100 lie past the
    // client's edges.
    for (const auto& c : cases) EXPECT_EQ(bar.HitTest(c.x, c.y, kMeasure), c.hit) << c.x << "," << c.y;

    // Scrolled by one: the up button (79,26 to 95,42) shows and item 1 is at the top.
    ASSERT_TRUE(bar.ScrollStep(true, kMeasure));
    // The up button covers 79..95 by 26..42, so x 80 hits it while x 50 hits item 1, now at the
    // top.
    EXPECT_EQ(bar.HitTest(80, 30, kMeasure), (BarHit{kBarHitUp, 0}));
    EXPECT_EQ(bar.HitTest(50, 30, kMeasure), (BarHit{kBarHitItem, 1}));

    // A folder hosting a window shows no items and no scroll buttons.
    int window = 0;
    bar.AppendFolder("hosted", 0, &window);
    bar.SelectFolder(3);
    // The insert is accepted, yet the hit test below finds nothing in a hosting folder.
    bar.InsertItem(3, -1, "abcd", 0, 0);
    EXPECT_EQ(bar.HitTest(50, 100, kMeasure), (BarHit{}));
    EXPECT_FALSE(bar.DownShown(kMeasure));
    // Index -1 names the open folder, here the hosting one.
    EXPECT_EQ(bar.FolderWindow(-1), &window);
}

TEST(OutBarScrolling, ButtonsShowOnlyWhileItemsAreHidden) {
    OutBarModel empty = MakeBar(1, 0, false);
    EXPECT_FALSE(empty.UpShown());
    EXPECT_FALSE(empty.DownShown(kMeasure));
    // With no items there is nothing to scroll, so ScrollStep returns false.
    EXPECT_FALSE(empty.ScrollStep(true, kMeasure));

    // Six large items of 65 pixels a step in an inside area of 279: only down at first.
    OutBarModel bar = MakeBar(1, 6, false);
    const struct {
        bool down;
        bool moves;
        int first;
        bool up, downShown;
    } steps[] = {
        {false, false, 0, false, true}, {true, true, 1, true, true},  {true, true, 2, true, false},
        {true, false, 2, true, false},  {false, true, 1, true, true}, {false, true, 0, false, true},
    };
    EXPECT_FALSE(bar.UpShown());
    EXPECT_TRUE(bar.DownShown(kMeasure));
    // Each step is 57 + 8 = 65 pixels. With item 0 at the top the last of six items ends at 26 + 5
    // x 65 + 57 = 408, then at 343, then at 278. Past 300 the down button shows; at 278 it hides
    // and a further down step does nothing. Up steps go back to 0, where the up button hides.
    for (const auto& s : steps) {
        EXPECT_EQ(bar.ScrollStep(s.down, kMeasure), s.moves) << s.first;
        EXPECT_EQ(bar.FirstVisible(), s.first);
        EXPECT_EQ(bar.UpShown(), s.up) << s.first;
        EXPECT_EQ(bar.DownShown(kMeasure), s.downShown) << s.first;
    }
    // Changing the view or opening a folder scrolls back to the first item.
    bar.ScrollStep(true, kMeasure);
    // The view was already large, so even setting the same view again resets FirstVisible to 0.
    bar.UseSmallIcons(false);
    EXPECT_EQ(bar.FirstVisible(), 0);
    // An item taller than the whole area never ends inside, and scrolling stops at the last one.
    bar.RenameItem(5, std::string(500, 'x'));
    for (int i = 0; i < 10; ++i) bar.ScrollStep(true, kMeasure);
    // Scrolling stops with item 5, the last, at the top, though it still does not fit.
    EXPECT_EQ(bar.FirstVisible(), 5);
}

TEST(OutBarDrag, DropPositionsAndMarks) {
    OutBarModel bar = MakeBar(1, 3, false);  // items 26-83, 91-148, 156-213; inside 21 to 300
    const struct {
        int x, y, position;
    } cases[] = {{50, 30, 0}, {50, 150, -1}, {50, 160, 2}, {50, 214, 3}, {50, 299, 3}, {50, 10, -1}, {120, 100, -1}};
    // A point on item 0 gives 0, and y 150, in the gap 148..156, gives -1. y 214, just below the
    // last item, and y 299 give 3, the end of the list. A folder button (y 10) or a point past the
    // right edge gives -1.
    for (const auto& c : cases) EXPECT_EQ(bar.DropPosition(c.x, c.y, kMeasure), c.position) << c.y;

    const struct {
        bool small;
        int position;
        std::optional<int> y;
    } marks[] = {{false, 0, 24}, {false, 1, 78}, {false, 3, 219},         {false, 4, std::nullopt},
                 {true, 1, 47},  {true, 3, 100}, {true, -1, std::nullopt}};
    for (const auto& m : marks) {
        bar.UseSmallIcons(m.small);
        // Positions 0 through the item count (3) get a mark line; 4 and -1 get none.
        EXPECT_EQ(bar.InsertMarkY(m.position, kMeasure), m.y) << m.small << " " << m.position;
    }
}

TEST(OutBarDrag, MoveRule) {
    const struct {
        int dragged, position;
        bool moved;
        std::vector<uint32_t> order;
    } cases[] = {
        {0, 2, true, {1, 0, 2, 3}},  {0, 4, true, {1, 2, 3, 0}},   {3, 0, true, {3, 0, 1, 2}},
        {2, 1, true, {0, 2, 1, 3}},  {1, 2, true, {0, 1, 2, 3}},   {2, 2, false, {0, 1, 2, 3}},
        {1, 5, false, {0, 1, 2, 3}}, {-1, 0, false, {0, 1, 2, 3}}, {4, 0, false, {0, 1, 2, 3}},
    };
    // Position counts in the old order: moving 0 to 2 lands the item before old item 2, giving 1,
    // 0, 2, 3, and position 4, the count, moves it to the end. Position equal to dragged is no
    // move. Position dragged + 1 still counts as a move though the order stays the same. Positions
    // past the count, or a dragged index out of range, do nothing.
    for (const auto& c : cases) {
        OutBarModel bar = MakeBar(2, 4, false);
        // DropNotify and MoveItem must agree on which drops count as moves.
        EXPECT_EQ(bar.DropNotify(c.dragged, c.position).has_value(), c.moved) << c.dragged << "->" << c.position;
        EXPECT_EQ(bar.MoveItem(c.dragged, c.position), c.moved) << c.dragged << "->" << c.position;
        EXPECT_EQ(ItemOrder(bar), c.order) << c.dragged << "->" << c.position;
    }
}

TEST(OutBarFolders, DeleteRule) {
    const struct {
        int folders, open, deleted;
        std::optional<int> next;
        std::string openName;
    } cases[] = {
        {3, 1, 1, 0, "folder0"},
        {3, 2, 2, 1, "folder1"},
        {3, 0, 0, 0, "folder1"},
        {3, 2, 0, 1, "folder2"},
        {3, 0, 2, 0, "folder0"},
        {3, 1, 3, std::nullopt, "folder1"},
        {3, 1, -1, std::nullopt, "folder1"},
        {1, 0, 0, -1, ""},
    };
    for (const auto& c : cases) {
        OutBarModel bar = MakeBar(c.folders, 2, false);
        bar.SelectFolder(c.open);
        // Deleting the open folder opens the one before it, or the new folder 0 if the open one
        // was first. Deleting another folder keeps the same folder open, its index shifting down
        // when an earlier one goes (open 2, delete 0 gives 1). Out-of-range deletes give nullopt
        // and change nothing. Deleting the last folder gives -1 and leaves no name.
        EXPECT_EQ(bar.DeleteFolder(c.deleted), c.next) << c.open << " del " << c.deleted;
        EXPECT_EQ(bar.FolderName(-1), c.openName) << c.open << " del " << c.deleted;
    }
    // The only folder gone: nothing is open and nothing reads a folder.
    OutBarModel bar = MakeBar(1, 3, false);
    // After the only folder goes, each reader below returns its empty value and the inside area is
    // the whole client.
    bar.DeleteFolder(0);
    EXPECT_EQ(bar.OpenFolder(), -1);
    EXPECT_EQ(bar.FolderCount(), 0);
    EXPECT_EQ(bar.ItemCount(), 0);
    EXPECT_EQ(bar.FolderData(-1), 0u);
    EXPECT_EQ(bar.FolderWindow(-1), nullptr);
    EXPECT_EQ(bar.InsideRect(), bar.Client());
    EXPECT_EQ(bar.HitTest(50, 50, kMeasure), BarHit{});
    EXPECT_FALSE(bar.DownShown(kMeasure));
    EXPECT_EQ(bar.InsertItem(0, -1, "x", 0, 0), -1);
    // A new folder opens again.
    EXPECT_EQ(bar.AppendFolder("again", 0), 0);
    EXPECT_EQ(bar.OpenFolder(), 0);
}

TEST(OutBarIndexes, InvalidIndexesDoNothing) {
    OutBarModel bar = MakeBar(2, 2, false);
    // Folder 2 does not exist among two folders, so nothing is inserted.
    EXPECT_EQ(bar.InsertItem(2, 0, "x", 0, 0), -1);
    // A position past the end or below zero appends (index 2, then 3), while 0 inserts at the
    // front and pushes the rest down.
    EXPECT_EQ(bar.InsertItem(0, 99, "x", 0, 12), 2);
    EXPECT_EQ(bar.InsertItem(0, -5, "x", 0, 13), 3);
    EXPECT_EQ(bar.InsertItem(0, 0, "first", 0, 9), 0);
    // Data 9 minus 10 wraps to uint32_t(-1).
    EXPECT_EQ(ItemOrder(bar), (std::vector<uint32_t>{uint32_t(-1), 0, 1, 2, 3}));
    // There are five items now, so 5 is the first index past the end.
    for (int bad : {-1, 5, 1000}) {
        EXPECT_FALSE(bar.IsItemIndexValid(bad));
        EXPECT_EQ(bar.ItemText(bad), "");
        EXPECT_EQ(bar.ItemData(bad), 0u);
        EXPECT_EQ(bar.ItemImage(bad), 0);
        EXPECT_EQ(bar.ChangeItemData(bad, 7), 0u);
        EXPECT_EQ(bar.ChangeItemImage(bad, 7), 0);
        EXPECT_FALSE(bar.RenameItem(bad, "x"));
        EXPECT_FALSE(bar.DeleteItem(bad));
        EXPECT_EQ(bar.ItemRect(bad, kMeasure), BarRect{});
    }
    for (int bad : {-2, 2, 1000}) {  // -1 names the open folder
        EXPECT_EQ(bar.SelectFolder(bad), std::nullopt);
        EXPECT_FALSE(bar.RenameFolder(bad, "x"));
        EXPECT_EQ(bar.FolderData(bad), 0u);
        EXPECT_EQ(bar.FolderName(bad), "");
        EXPECT_EQ(bar.FolderRect(bad), BarRect{});
        EXPECT_EQ(bar.AssignFolderImageList(bad, &g_folderList, kBarListSmall), nullptr);
        EXPECT_EQ(bar.DeleteFolder(bad), std::nullopt);
    }
    EXPECT_EQ(bar.FolderCount(), 2);
    EXPECT_EQ(bar.OpenFolder(), 0);
    EXPECT_EQ(ItemOrder(bar).size(), 5u);
    EXPECT_EQ(bar.ChangeItemData(1, 77), 77u);
    EXPECT_EQ(bar.ItemData(1), 77u);
    EXPECT_TRUE(bar.DeleteItem(0));
    EXPECT_EQ(bar.ItemCount(), 4);
    // 3 names no list kind, so nothing is stored and the query returns null too.
    EXPECT_EQ(bar.AssignImageList(&g_folderList, 3), nullptr);
    EXPECT_EQ(bar.AssignedImageList(3), nullptr);
    EXPECT_EQ(bar.FolderData(1), 101u);
    // The open folder is still 0, so -1 reads its data, 100.
    EXPECT_EQ(bar.FolderData(-1), 100u);
}

TEST(OutBarNotify, Payloads) {
    OutBarModel bar = MakeBar(3, 4, false);
    // ClickItem(pressed, released) on the same item yields the clicked notification and makes that
    // item both selected and last clicked.
    EXPECT_EQ(bar.ClickItem(2, 2), (BarNotify{kBarItemClicked, 2, "", 0, 0}));
    EXPECT_EQ(bar.SelectedItem(), 2);
    EXPECT_EQ(bar.LastClicked(), 2);
    // A release on another item, or an out-of-range item, yields nothing and leaves the selection
    // at 2.
    EXPECT_EQ(bar.ClickItem(1, 3), std::nullopt) << "released on another item";
    EXPECT_EQ(bar.ClickItem(9, 9), std::nullopt);
    EXPECT_EQ(bar.SelectedItem(), 2);

    // Dropping item 3 at position 4 reports 3 in the last field, where item 0 reports 0.
    EXPECT_EQ(bar.DropNotify(0, 2), (BarNotify{kBarItemDropped, 0, "", 0, 0}));
    EXPECT_EQ(bar.DropNotify(3, 4), (BarNotify{kBarItemDropped, 0, "", 0, 3}));
    // Position 1 for item 1 is no move, so there is no notification.
    EXPECT_EQ(bar.DropNotify(1, 1), std::nullopt) << "dropped on itself";

    const struct {
        int code, index;
        const char* text;
        bool cancelled;
        std::optional<BarNotify> notify;
    } edits[] = {
        {kBarItemRenamed, 1, "new", false, BarNotify{kBarItemRenamed, 1, "new", 0, 0}},
        {kBarFolderRenamed, 2, "名字", false, BarNotify{kBarFolderRenamed, 2, "名字", 0, 0}},
        {kBarFolderRenamed, 0, "", false, std::nullopt},
        {kBarItemRenamed, 1, "new", true, std::nullopt},
        {kBarItemRenamed, 4, "new", false, std::nullopt},
        {kBarFolderRenamed, 3, "new", false, std::nullopt},
        {kBarItemClicked, 1, "new", false, std::nullopt},
    };
    // A rename of an existing item (0..3) or folder (0..2) gives a notification carrying the new
    // text. An empty folder name, a cancelled edit, an index out of range or a code that is not a
    // rename gives none.
    for (const auto& e : edits)
        EXPECT_EQ(bar.EditOutcome(e.code, e.index, e.text, e.cancelled), e.notify) << e.code << " " << e.text;
    // ApplyRename carries out a notification made by EditOutcome.
    EXPECT_TRUE(bar.ApplyRename(*bar.EditOutcome(kBarFolderRenamed, 2, "名字", false)));
    EXPECT_EQ(bar.FolderName(2), "名字");
    EXPECT_TRUE(bar.ApplyRename(*bar.EditOutcome(kBarItemRenamed, 1, "new", false)));
    EXPECT_EQ(bar.ItemText(1), "new");

    // Opening a folder: code 5, first item at the top, nothing selected.
    bar.ScrollStep(true, kMeasure);
    EXPECT_EQ(bar.SelectFolder(2), (BarNotify{kBarFolderOpened, 2, "", 0, 0}));
    EXPECT_EQ(bar.FirstVisible(), 0);
    EXPECT_EQ(bar.SelectedItem(), -1);
    // There is no folder 3, so nothing opens and folder 2 stays open.
    EXPECT_EQ(bar.SelectFolder(3), std::nullopt);
    EXPECT_EQ(bar.OpenFolder(), 2);
}

TEST(OutBarHover, FrameRules) {
    OutBarModel bar = MakeBar(1, 3, false);
    bar.SetFlags(0);
    // HoverItem returns the item under the point that gets the hover frame, or -1. With the flags
    // cleared, item 0 at y 30 gets it.
    EXPECT_EQ(bar.HoverItem(50, 30, false, false, kMeasure), 0);
    EXPECT_EQ(bar.HoverItem(50, 30, true, false, kMeasure), -1) << "an edit has the focus";
    EXPECT_EQ(bar.HoverItem(50, 10, false, false, kMeasure), -1) << "folder buttons get no frame";
    bar.ClickItem(0, 0);
    // Without the highlight flag, the selected item still takes the hover frame.
    EXPECT_EQ(bar.HoverItem(50, 30, false, false, kMeasure), 0);
    EXPECT_EQ(bar.HoverItem(50, 30, false, true, kMeasure), -1) << "animation runs";
    // With kBarSelHighlight added, hovering the selected item 0 gives -1, while item 1 (91..148)
    // still gets the frame.
    bar.ChangeFlags(0, kBarSelHighlight);
    EXPECT_EQ(bar.HoverItem(50, 30, false, false, kMeasure), -1) << "the selected item keeps its frame";
    EXPECT_EQ(bar.HoverItem(50, 100, false, false, kMeasure), 1);
}
