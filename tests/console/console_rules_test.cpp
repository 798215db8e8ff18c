// The console's rules without a window: formats, command line, anchors, status panes, the LED,
// the command decisions and the string table's language choice.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "console/anchors.h"
#include "console/command_line.h"
#include "console/commands.h"
#include "console/console_ids.h"
#include "console/formats.h"
#include "console/led_model.h"
#include "console/menus.h"
#include "console/status_panes.h"
#include "platform/resource_strings.h"

TEST(FormatByteSize, LastMatchingStepWins) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 K"},          {-1, "0 K"},           {INT64_MIN, "0 K"},       {1, "0.1 K"},
        {103, "0.1 K"},      {104, "0.1 K"},        {1024, "1.0 K"},          {102400, "100.0 K"},
        {102401, "100 K"},   {1048576, "1024 K"},   {1048577, "1.0 M"},       {104857600, "100.0 M"},
        {104857601, "100 M"}, {5368709120LL, "5120 M"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

TEST(FormatByteSize, DecimalPointIgnoresTheProcessLocale) {
    // A locale whose decimal point is a comma must not change the text; where no such locale is
    // installed the C locale's answer is checked.
    const char* previous = setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(FormatByteSize(1536), "1.5 K");
    setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FormatLocaleNumber, GroupsByTheLocalesRules) {
    EXPECT_EQ(GroupDigits("0", ",", "\3"), "0");
    EXPECT_EQ(GroupDigits("999", ",", "\3"), "999");
    EXPECT_EQ(GroupDigits("1000", ",", "\3"), "1,000");
    EXPECT_EQ(GroupDigits("1234567", ",", "\3\3"), "1,234,567");
    EXPECT_EQ(GroupDigits("1234567", ".", "\3"), "1.234.567");        // the last size repeats
    EXPECT_EQ(GroupDigits("12345678", ",", "\3\2"), "1,23,45,678");   // Indian grouping
    EXPECT_EQ(GroupDigits("1234567", ",", "\3\x7f"), "1234,567");     // CHAR_MAX: no more groups
    EXPECT_EQ(GroupDigits("1234567", "", "\3"), "1234567");
    EXPECT_EQ(GroupDigits("1234567", ",", ""), "1234567");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(FormatLocaleNumber(0), "0");
    EXPECT_EQ(FormatLocaleNumber(18446744073709551615ull), "18446744073709551615");
    unsetenv("LC_ALL");
}

TEST(CommandLine, WholeTailWithoutCase) {
    const struct {
        const char* tail;
        bool mini;
        bool uninstall;
    } cases[] = {
        {"", false, false},          {"-mini", true, false},        {"-MINI", true, false},
        {"-Uninstall", false, true}, {"-mini x", false, false},     {"mini", false, false},
        {"-mini ", false, false},    {"-uninstall -mini", false, false},
    };
    for (const auto& c : cases) {
        CommandLine line = ParseCommandLine(c.tail);
        EXPECT_EQ(line.mini, c.mini) << c.tail;
        EXPECT_EQ(line.uninstall, c.uninstall) << c.tail;
    }
    char a0[] = "quillmere", a1[] = "-mini", a2[] = "x";
    char* argv[] = {a0, a1, a2};
    EXPECT_EQ(CommandTail(3, argv), "-mini x");
    EXPECT_EQ(CommandTail(1, argv), "");
}

TEST(Anchors, MainWindowGrowsAsItsFlagsSay) {
    // The main window's four controls with their flags, grown by 101 x 51 pixels.
    CAnchorList anchors;
    int toolbar, tree, list, status;
    EXPECT_FALSE(anchors.AddControl(&toolbar, 7, {}));  // nothing before Attach
    EXPECT_FALSE(anchors.Relayout({0, 0, 10, 10}, nullptr));
    ASSERT_TRUE(anchors.Attach({0, 0, 750, 450}));
    ASSERT_TRUE(anchors.AddControl(&toolbar, 7, {2, 0, 749, 46}));
    ASSERT_TRUE(anchors.AddControl(&tree, 11, {0, 46, 165, 426}));
    ASSERT_TRUE(anchors.AddControl(&list, 15, {168, 46, 749, 426}));
    ASSERT_TRUE(anchors.AddControl(&status, 14, {0, 426, 747, 450}));
    std::vector<std::pair<void*, Rect>> moves;
    ASSERT_TRUE(anchors.Relayout({0, 0, 851, 501}, [&](void* c, const Rect& r) { moves.push_back({c, r}); }));
    ASSERT_EQ(moves.size(), 4u);
    EXPECT_EQ(moves[0].first, &toolbar);
    EXPECT_EQ(moves[0].second, (Rect{2, 0, 850, 46}));     // widens only
    EXPECT_EQ(moves[1].second, (Rect{0, 46, 165, 477}));   // heightens only
    EXPECT_EQ(moves[2].second, (Rect{168, 46, 850, 477})); // both
    // Bottom and right anchored, top not: moves down, keeps its height, widens to full width.
    EXPECT_EQ(moves[3].second, (Rect{0, 477, 848, 501}));
    // The next layout starts from the stored size: shrinking back restores every rectangle.
    moves.clear();
    ASSERT_TRUE(anchors.Relayout({0, 0, 750, 450}, [&](void* c, const Rect& r) { moves.push_back({c, r}); }));
    EXPECT_EQ(moves[2].second, (Rect{168, 46, 749, 426}));
    EXPECT_EQ(moves[3].second, (Rect{0, 426, 747, 450}));
}

TEST(Anchors, CentredAndSnappedEdges) {
    const struct {
        int flags;
        Rect before;
        Rect after;  // parent 0,0,101,51 -> 0,0,150,80
    } cases[] = {
        // Neither side anchored: moved by 150/2 - 101/2 = 25 and 80/2 - 51/2 = 15 (halves truncated).
        {0, {10, 10, 20, 20}, {35, 25, 45, 35}},
        {kAnchorLeft | kAnchorTop, {10, 10, 20, 20}, {10, 10, 20, 20}},
        {kAnchorRight | kAnchorBottom, {10, 10, 20, 20}, {59, 39, 69, 49}},
        {kAnchorLeft | kAnchorTop | kAnchorOnRight | kAnchorOnBottom, {10, 10, 20, 20}, {10, 10, 150, 80}},
        {kAnchorOnLeft | kAnchorOnTop | kAnchorLeft | kAnchorTop, {10, 10, 20, 20}, {0, 0, 20, 20}},
    };
    for (const auto& c : cases) {
        CAnchorList anchors;
        int control;
        anchors.Attach({0, 0, 101, 51});
        anchors.AddControl(&control, c.flags, c.before);
        Rect moved;
        anchors.Relayout({0, 0, 150, 80}, [&](void*, const Rect& r) { moved = r; });
        EXPECT_EQ(moved, c.after) << "flags " << c.flags;
    }
}

TEST(StatusPanes, InsertDeleteAttachRefuseWhatTheyCannotDo) {
    StatusPaneModel bar;
    EXPECT_FALSE(bar.InsertPane(100, 1));  // index beyond the count
    EXPECT_FALSE(bar.InsertPane(100, -1));
    ASSERT_TRUE(bar.InsertPane(100, 0));
    EXPECT_FALSE(bar.InsertPane(100, 0));  // the id exists
    PaneControl removed;
    EXPECT_FALSE(bar.DeletePane(100, removed));  // the only pane
    EXPECT_FALSE(bar.AttachPaneControl(&removed, 7, true));  // no such pane
    int led;
    ASSERT_TRUE(bar.AttachPaneControl(&led, 100, true));
    ASSERT_TRUE(bar.InsertPane(148, 0));  // the new pane's text is the string of its id
    ASSERT_EQ(bar.Count(), 2);
    StatusPane pane;
    ASSERT_TRUE(bar.ReadPane(0, pane));
    EXPECT_EQ(pane.id, 148u);
    EXPECT_EQ(pane.text, LoadResourceString(148));
    EXPECT_FALSE(bar.ReadPane(2, pane));
    bar.ResizePane(1, 20);
    ASSERT_TRUE(bar.ReadPane(1, pane));
    EXPECT_EQ(pane.width, 20);
    EXPECT_TRUE(bar.DeletePane(100, removed));
    EXPECT_EQ(removed.window, &led);
    EXPECT_TRUE(removed.autoDestroy);
    EXPECT_TRUE(bar.Controls().empty());
    EXPECT_EQ(bar.IndexOf(100), -1);
}

TEST(StatusPanes, ControlStaysInsideItsPane) {
    const PaneMetrics m{2, 16};
    StatusPane led;
    led.width = 20;
    // A last pane of width 20: from its left edge + edge to its left edge + 20 + 2 x edge.
    EXPECT_EQ(PaneControlRect({5, 0, 300, 24}, led, true, 400, false, m), (Rect{7, 2, 29, 22}));
    // Not the last pane: the item rectangle less the border.
    EXPECT_EQ(PaneControlRect({5, 0, 60, 24}, led, false, 400, false, m), (Rect{7, 2, 58, 22}));
    led.style = kPaneStretch;
    EXPECT_EQ(PaneControlRect({5, 0, 60, 24}, led, true, 400, false, m), (Rect{7, 2, 398, 22}));
    EXPECT_EQ(PaneControlRect({5, 0, 60, 24}, led, true, 400, true, m), (Rect{7, 2, 380, 22}));
    led.style = kPaneStretch | kPaneNoBorders;
    EXPECT_EQ(PaneControlRect({5, 0, 60, 24}, led, true, 400, false, m), (Rect{7, 1, 398, 23}));
}

TEST(Led, CellsAndCentring) {
    EXPECT_EQ(LedCell(kLedGreen, kLedLit, kLedSquare), (LedPoint{0, 80}));
    EXPECT_EQ(LedCell(kLedBlue, kLedGrey, kLedRound), (LedPoint{32, 48}));
    EXPECT_EQ(LedCell(kLedBlue, kLedGrey, kLedSquare), (LedPoint{32, 112}));
    EXPECT_EQ(LedOrigin(22, 20), (LedPoint{3, 2}));
    EXPECT_EQ(LedOrigin(16, 16), (LedPoint{0, 0}));
    EXPECT_EQ(LedOrigin(15, 40), (LedPoint{0, 0}));  // too narrow: the top-left corner
    EXPECT_EQ(LedOrigin(40, 10), (LedPoint{0, 0}));
    EXPECT_EQ(LedOrigin(21, 21), (LedPoint{2, 2}));
}

TEST(Led, BlinkSequence) {
    LedBlinker led;
    EXPECT_EQ(led.State(), kLedDark);
    EXPECT_EQ(led.Colour(), kLedRed);
    led.SetLedState(kLedGreen, kLedDark, kLedRound);
    EXPECT_EQ(led.SetBlink(1000), LedBlinker::Timer::Start);
    EXPECT_EQ(led.State(), kLedLit);
    led.Tick();
    EXPECT_EQ(led.State(), kLedDark);
    // A second SetBlink keeps the running timer and its phase.
    EXPECT_EQ(led.SetBlink(1000), LedBlinker::Timer::Keep);
    EXPECT_EQ(led.State(), kLedDark);
    led.Tick();
    EXPECT_EQ(led.State(), kLedLit);
    EXPECT_EQ(led.SetBlink(0), LedBlinker::Timer::Stop);
    EXPECT_EQ(led.State(), kLedDark);
    EXPECT_FALSE(led.Blinking());
    led.SetLedState(kLedGreen, kLedGrey, kLedRound);
    led.Tick();  // grey turns dark
    EXPECT_EQ(led.State(), kLedDark);
    EXPECT_EQ(led.Cell(), (LedPoint{16, 16}));
}

TEST(Commands, DecisionsPerView) {
    using A = CommandAction;
    const struct {
        int command;
        int view;
        bool selected;
        A action;
    } cases[] = {
        {kCmdAddNew, kViewExternal, false, A::AddInView},  {kCmdAddNew, kViewLocal, true, A::AddInView},
        {kCmdAddNew, kViewLog, false, A::None},            {kCmdAddNew, kViewRoot, false, A::None},
        {kCmdAddNew, kViewNone, false, A::None},           {kCmdEdit, kViewExternal, true, A::EditInView},
        {kCmdEdit, kViewExternal, false, A::None},         {kCmdEdit, kViewLog, true, A::None},
        {kCmdEdit, kViewRoot, true, A::None},              {kCmdDelete, kViewLog, false, A::AskDelete},
        {kCmdDelete, kViewRoot, false, A::AskDelete},      {kCmdDelete, kViewLocal, true, A::AskDelete},
        {kCmdAddExternal, kViewLog, false, A::AddExternal}, {kCmdMenuAddExternal, kViewRoot, false, A::AddExternal},
        {kCmdAddLocal, kViewExternal, false, A::AddLocal},  {kCmdMenuAddLocal, kViewNone, false, A::AddLocal},
        {kCmdAbout, kViewLog, false, A::About},            {kCmdOptions, kViewLog, false, A::Options},
        {kCmdHide, kViewLog, false, A::Hide},              {kCmdHelp, kViewLog, false, A::Help},
        {kCmdHomePage, kViewLog, false, A::HomePage},      {kCmdOk, kViewLog, false, A::AskExit},
        {kCmdCancel, kViewExternal, true, A::AskExit},     {12345, kViewExternal, true, A::Default},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecideCommand(c.command, c.view, c.selected), c.action) << c.command << " in " << c.view;
    EXPECT_EQ(DeleteTargetView(kViewExternal, true), kViewExternal);
    EXPECT_EQ(DeleteTargetView(kViewLocal, true), kViewLocal);
    EXPECT_EQ(DeleteTargetView(kViewLocal, false), kViewNone);
    EXPECT_EQ(DeleteTargetView(kViewLog, true), kViewNone);
    EXPECT_EQ(DeleteTargetView(kViewRoot, true), kViewNone);
    EXPECT_FALSE(RightClickOpensMenu(kViewLog));
    EXPECT_TRUE(RightClickOpensMenu(kViewRoot));
    EXPECT_TRUE(RightClickOpensMenu(kViewExternal));
}

TEST(Strings, LanguageChoiceAndTheTwoTables) {
    const struct {
        const char* language;
        const char* lcAll;
        const char* lang;
        Language expected;
    } cases[] = {
        {"zh_CN:en", "", "en_US.UTF-8", Language::Chinese}, {"", "zh_SG.UTF-8", "en_US", Language::Chinese},
        {"", "", "zh_Hans", Language::Chinese},             {"", "", "zh", Language::Chinese},
        {"", "", "zh_TW.UTF-8", Language::English},         {"", "", "zh_HK", Language::English},
        {"en_US", "zh_CN.UTF-8", "zh_CN", Language::English}, {"", "", "", Language::English},
        {"", "C", "zh_CN.UTF-8", Language::English},
    };
    for (const auto& c : cases) {
        setenv("LANGUAGE", c.language, 1);
        setenv("LC_ALL", c.lcAll, 1);
        unsetenv("LC_MESSAGES");
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(ResourceLanguage(), c.expected) << c.language << "|" << c.lcAll << "|" << c.lang;
    }
    setenv("LANGUAGE", "", 1);
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);
    EXPECT_EQ(ResourceLanguage(), Language::Chinese);
    EXPECT_EQ(LoadResourceString(172), "是否真的退出?");
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");

    EXPECT_EQ(LoadResourceString(172, Language::English), "Are you sure to exit?");
    EXPECT_EQ(LoadResourceString(173, Language::Chinese), "是否真的删除?");
    EXPECT_EQ(LoadResourceString(177, Language::Chinese), "帐号");
    // The toolbar texts are English in both tables.
    EXPECT_EQ(LoadResourceString(102, Language::Chinese), "External|Local|Options|Hide|Help");
    EXPECT_EQ(LoadResourceString(102, Language::English), LoadResourceString(102, Language::Chinese));
    EXPECT_EQ(LoadResourceString(158, Language::English), "");  // no such string
    // Every menu of the bar exists in both languages; the pop-up is the same in both.
    for (const MenuPopup& popup : MainMenuBar())
        for (const MenuItem& item : popup.items) EXPECT_STRNE(item.text.chinese, "") << item.id;
    for (const MenuItem& item : ListPopupMenu().items) EXPECT_STREQ(item.text.english, item.text.chinese);
}
