// The console's rules without a window: formats, command line, anchors, status panes, the LED,
// the command decisions and the string table's language choice.

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <string>

#include "console/anchors.h"
#include "console/command_line.h"
#include "console/commands.h"
#include "console/console_ids.h"
#include "console/formats.h"
#include "console/led_model.h"
#include "console/menus.h"
#include "console/startup_texts.h"
#include "console/status_panes.h"
#include "platform/resource_strings.h"

namespace {

// Byte counts and their texts, shared by both loops of the next test. Up to 102400 the result is
// kilobytes with one decimal, so 1536 gives 1.5 K. Above that comes whole K up to 1048576 (1024
// K), then megabytes with one decimal up to 100 M, then whole M: 5368709120 gives 5120 M. Zero and
// negative counts give 0 K.
const struct {
    int64_t bytes;
    const char* text;
} kByteSizes[] = {
    {0, "0 K"},           {-1, "0 K"},
    {INT64_MIN, "0 K"},   {1, "0.1 K"},
    {103, "0.1 K"},       {104, "0.1 K"},
    {1024, "1.0 K"},      {102400, "100.0 K"},
    {102401, "100 K"},    {1048576, "1024 K"},
    {1048577, "1.0 M"},   {104857600, "100.0 M"},
    {104857601, "100 M"}, {5368709120LL, "5120 M"},
    {1536, "1.5 K"},
};

// Sets (or with null removes) an environment variable for one scope, then puts back what was there.
class ScopedEnv {
public:
    // The name pointer is stored, not copied, so it must outlive the object. Every caller here
    // passes a string literal.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Putting the old value back, or unsetting a variable that was absent, keeps later tests
    // independent of the order scopes ran in. Nested ScopedEnv objects undo in reverse order.
    ~ScopedEnv() {
        if (m_had) setenv(m_name, m_old.c_str(), 1);
        else unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

// The locales "./quillmere.sh test" generates.
::testing::AssertionResult LocaleInstalled(const char* name) {
    // newlocale asks whether the locale can load without changing the process locale. The handle
    // is freed straight away.
    locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (!l) return ::testing::AssertionFailure() << name << " is not installed (./quillmere.sh test generates it)";
    freelocale(l);
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(FormatByteSize, LastMatchingStepWinsWhateverTheProcessLocale) {
    for (const auto& c : kByteSizes) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
    // German writes a decimal comma, Indian English groups by 3 then 2: neither reaches the text.
    const std::string saved = setlocale(LC_ALL, nullptr);
    // Each locale is asserted installed first, so a missing locale shows up as that failure, not
    // as a wrong text.
    for (const char* name : {"de_DE.UTF-8", "en_IN.UTF-8"}) {
        ASSERT_TRUE(LocaleInstalled(name));
        // setlocale changes the whole process. The saved name was copied into a string first
        // because the pointer setlocale returns may be overwritten by the next call.
        ASSERT_NE(setlocale(LC_ALL, name), nullptr) << name;
        for (const auto& c : kByteSizes) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes << " in " << name;
    }
    setlocale(LC_ALL, saved.c_str());
}

// Each case sets LC_ALL in the environment. FormatLocaleNumber reads the grouping from there, so
// an unloadable locale falls back to plain digits, as "C" does.
TEST(FormatLocaleNumber, GroupsAsTheUsersLocaleSays) {
    const struct {
        const char* locale;  // LC_ALL of the environment
        uint64_t number;
        const char* text;
    } cases[] = {
        {"en_US.UTF-8", 0, "0"},
        {"en_US.UTF-8", 999, "999"},
        {"en_US.UTF-8", 1000, "1,000"},
        {"en_US.UTF-8", 1234567, "1,234,567"},
        {"en_US.UTF-8", UINT64_MAX, "18,446,744,073,709,551,615"},
        {"de_DE.UTF-8", 1000, "1.000"},
        {"de_DE.UTF-8", 1234567, "1.234.567"},
        {"en_IN.UTF-8", 12345678, "1,23,45,678"},
        {"en_IN.UTF-8", 999, "999"},
        {"C", 1234567, "1234567"},  // no separator and no grouping
        {"C", UINT64_MAX, "18446744073709551615"},
        {"xx_NOWHERE.UTF-8", 1234567, "1234567"},  // a locale that cannot be loaded: the plain digits
    };
    // The check comes before the loop so that a missing locale fails with its cause, not with a
    // grouping mismatch.
    for (const char* name : {"en_US.UTF-8", "de_DE.UTF-8", "en_IN.UTF-8"}) ASSERT_TRUE(LocaleInstalled(name));
    for (const auto& c : cases) {
        // The variable is set for one iteration only and restored when the loop body ends.
        ScopedEnv all("LC_ALL", c.locale);
        EXPECT_EQ(FormatLocaleNumber(c.number), c.text) << c.number << " in " << c.locale;
    }
    // The numeric category of the environment decides, not the process locale or the language.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv numeric("LC_NUMERIC", "de_DE.UTF-8");
    ScopedEnv lang("LANG", "en_US.UTF-8");
    const std::string saved = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "en_IN.UTF-8"), nullptr);
    EXPECT_EQ(FormatLocaleNumber(1234567), "1.234.567");
    // This restores the process locale; the three ScopedEnv objects restore the environment when
    // the test ends.
    setlocale(LC_ALL, saved.c_str());
}

// The grouping string's bytes are group sizes counted from the right; the last size repeats and
// CHAR_MAX stops grouping. With sizes 3 then 2, 12345678 gives 678, then 45, 23 and 1, which is
// 1,23,45,678. An empty separator or an empty grouping leaves the digits unchanged.
TEST(FormatLocaleNumber, GroupDigitsFollowsTheGroupingItem) {
    EXPECT_EQ(GroupDigits("0", ",", "\3"), "0");
    EXPECT_EQ(GroupDigits("1234567", ".", "\3"), "1.234.567");       // the last size repeats
    EXPECT_EQ(GroupDigits("12345678", ",", "\3\2"), "1,23,45,678");  // Indian grouping
    EXPECT_EQ(GroupDigits("1234567", ",", "\3\x7f"), "1234,567");    // CHAR_MAX: no more groups
    EXPECT_EQ(GroupDigits("1234567", ",", "\x7f"), "1234567");
    EXPECT_EQ(GroupDigits("1234567", "", "\3"), "1234567");
    EXPECT_EQ(GroupDigits("1234567", ",", ""), "1234567");
    // U+202F takes three bytes in UTF-8, and all three are inserted whole at each break.
    EXPECT_EQ(GroupDigits("1234567", "\u202f", "\3"), "1\u202f234\u202f567");  // a separator of several bytes
}

// Only a whole tail equal to -mini or -uninstall, in any case, sets a flag. A trailing space, an
// extra word or both switches together set neither.
TEST(CommandLine, WholeTailWithoutCase) {
    const struct {
        const char* tail;
        bool mini;
        bool uninstall;
    } cases[] = {
        {"", false, false},        {"-mini", true, false}, {"-MINI", true, false},   {"-Uninstall", false, true},
        {"-mini x", false, false}, {"mini", false, false}, {"-mini ", false, false}, {"-uninstall -mini", false, false},
    };
    for (const auto& c : cases) {
        CommandLine line = ParseCommandLine(c.tail);
        EXPECT_EQ(line.mini, c.mini) << c.tail;
        EXPECT_EQ(line.uninstall, c.uninstall) << c.tail;
    }
    // Writable char arrays, because CommandTail takes char* argv as main receives it. It joins
    // argv[1] onward with single spaces and gives an empty string when argc is 1.
    char a0[] = "quillmere", a1[] = "-mini", a2[] = "x";
    char* argv[] = {a0, a1, a2};
    EXPECT_EQ(CommandTail(3, argv), "-mini x");
    EXPECT_EQ(CommandTail(1, argv), "");
}

TEST(Anchors, MainWindowGrowsAsItsFlagsSay) {
    // The main window's four controls with their flags, grown by 101 x 51 pixels.
    CAnchorList anchors;
    int toolbar, tree, list, status;
    // Before Attach there is no parent size to measure from, so both AddControl and Relayout
    // refuse.
    EXPECT_FALSE(anchors.AddControl(&toolbar, 7, {}));  // nothing before Attach
    EXPECT_FALSE(anchors.Relayout({0, 0, 10, 10}, nullptr));
    ASSERT_TRUE(anchors.Attach({0, 0, 750, 450}));
    ASSERT_TRUE(anchors.AddControl(&toolbar, 7, {2, 0, 749, 46}));
    ASSERT_TRUE(anchors.AddControl(&tree, 11, {0, 46, 165, 426}));
    ASSERT_TRUE(anchors.AddControl(&list, 15, {168, 46, 749, 426}));
    ASSERT_TRUE(anchors.AddControl(&status, 14, {0, 426, 747, 450}));
    // The callback gets each control's pointer and new rectangle, in the order the controls were
    // added.
    std::vector<std::pair<void*, Rect>> moves;
    ASSERT_TRUE(anchors.Relayout({0, 0, 851, 501}, [&](void* c, const Rect& r) { moves.push_back({c, r}); }));
    ASSERT_EQ(moves.size(), 4u);
    EXPECT_EQ(moves[0].first, &toolbar);
    // The parent grew from 750 x 450 to 851 x 501, that is by 101 x 51. So each right edge
    // anchored to the parent gains 101 (749 to 850) and each bottom edge gains 51 (426 to 477).
    EXPECT_EQ(moves[0].second, (Rect{2, 0, 850, 46}));      // widens only
    EXPECT_EQ(moves[1].second, (Rect{0, 46, 165, 477}));    // heightens only
    EXPECT_EQ(moves[2].second, (Rect{168, 46, 850, 477}));  // both
    // Bottom and right anchored, top not: moves down, keeps its height, widens to full width.
    EXPECT_EQ(moves[3].second, (Rect{0, 477, 848, 501}));
    // The next layout starts from the stored size: shrinking back restores every rectangle.
    moves.clear();
    // Growth is measured from the size stored at the last layout, not accumulated, so returning to
    // 750 x 450 gives the original rectangles.
    ASSERT_TRUE(anchors.Relayout({0, 0, 750, 450}, [&](void* c, const Rect& r) { moves.push_back({c, r}); }));
    EXPECT_EQ(moves[2].second, (Rect{168, 46, 749, 426}));
    EXPECT_EQ(moves[3].second, (Rect{0, 426, 747, 450}));
}

// Right and bottom anchoring moves a rectangle by the full growth: 150 - 101 = 49 and 80 - 51 =
// 29, so 10 becomes 59 and 10 becomes 39. The "On" flags snap an edge to the parent's matching
// edge, 0 or 150/80.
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
        // Return values are ignored here; the table checks only the rectangle the callback
        // receives.
        anchors.Attach({0, 0, 101, 51});
        anchors.AddControl(&control, c.flags, c.before);
        Rect moved;
        anchors.Relayout({0, 0, 150, 80}, [&](void*, const Rect& r) { moved = r; });
        EXPECT_EQ(moved, c.after) << "flags " << c.flags;
    }
}

// Insert takes an index from 0 to the count, and it refuses a negative index or an id already in
// use. The last remaining pane cannot be deleted, and a control attaches only to a pane that
// exists.
TEST(StatusPanes, InsertDeleteAttachRefuseWhatTheyCannotDo) {
    StatusPaneModel bar;
    EXPECT_FALSE(bar.InsertPane(100, 1));  // index beyond the count
    EXPECT_FALSE(bar.InsertPane(100, -1));
    ASSERT_TRUE(bar.InsertPane(100, 0));
    EXPECT_FALSE(bar.InsertPane(100, 0));  // the id exists
    PaneControl removed;
    EXPECT_FALSE(bar.DeletePane(100, removed));              // the only pane
    EXPECT_FALSE(bar.AttachPaneControl(&removed, 7, true));  // no such pane
    int led;
    ASSERT_TRUE(bar.AttachPaneControl(&led, 100, true));
    // Inserting at 0 moves pane 100 to index 1, so the ResizePane and DeletePane calls below act
    // on it.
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
    // Deleting is allowed now that two panes exist. It hands back the control record with the
    // window and autoDestroy value given at attach time, and clears that record.
    EXPECT_TRUE(bar.DeletePane(100, removed));
    EXPECT_EQ(removed.window, &led);
    EXPECT_TRUE(removed.autoDestroy);
    EXPECT_TRUE(bar.Controls().empty());
    EXPECT_EQ(bar.IndexOf(100), -1);
}

// Controls are enabled exactly when the kPaneDisabled bit is clear; no other bit matters. That is
// why all ones gives false and its complement gives true.
TEST(StatusPanes, SetPaneInfoAndTheEnablingOfItsControls) {
    const struct {
        unsigned style;
        bool enabled;
    } styles[] = {
        {0, true},
        {kPaneDisabled, false},
        {kPaneNoBorders | kPaneDisabled, false},
        {kPaneStretch, true},
        {kPaneNoBorders | kPaneStretch, true},
        {0xFFFFFFFFu, false},
        {~static_cast<unsigned>(kPaneDisabled), true},
    };
    for (const auto& c : styles) EXPECT_EQ(PaneControlsEnabled(c.style), c.enabled) << std::hex << c.style;

    StatusPaneModel bar;
    ASSERT_TRUE(bar.InsertPane(148, 0));
    ASSERT_TRUE(bar.InsertPane(100, 1));
    // SetPaneInfo may change a pane's id as well as its style and width.
    ASSERT_TRUE(bar.SetPaneInfo(0, 149, kPaneStretch | kPaneDisabled, 40));
    StatusPane pane;
    ASSERT_TRUE(bar.ReadPane(0, pane));
    EXPECT_EQ(pane.id, 149u);
    EXPECT_EQ(pane.style, kPaneStretch | kPaneDisabled);
    EXPECT_EQ(pane.width, 40);
    EXPECT_EQ(pane.text, LoadResourceString(148));  // the text stays
    // Reusing a pane's own id is allowed. The 10 set here is the width checked at the end.
    EXPECT_TRUE(bar.SetPaneInfo(0, 149, 0, 10));    // its own id again
    // Refused, and nothing changes: an index out of range, or the id of another pane.
    EXPECT_FALSE(bar.SetPaneInfo(2, 7, 0, 1));
    EXPECT_FALSE(bar.SetPaneInfo(-1, 7, 0, 1));
    EXPECT_FALSE(bar.SetPaneInfo(0, 100, 0, 1));
    StatusPane other;
    other.id = 149;
    // WritePane refuses an id held by another pane, as SetPaneInfo does.
    EXPECT_FALSE(bar.WritePane(1, other));
    ASSERT_TRUE(bar.ReadPane(0, pane));
    EXPECT_EQ(pane.id, 149u);
    EXPECT_EQ(pane.width, 10);
    EXPECT_EQ(bar.IndexOf(100), 1);
}

// ForgetWindow clears only the window pointer. The record stays, so pane 100 still counts as
// having a control, and DeletePane later hands back a null window.
TEST(StatusPanes, AControlWhoseWindowWentKeepsItsRecord) {
    StatusPaneModel bar;
    ASSERT_TRUE(bar.InsertPane(100, 0));
    ASSERT_TRUE(bar.InsertPane(101, 1));
    int led, other;
    ASSERT_TRUE(bar.AttachPaneControl(&led, 100, true));
    // One control window may serve only one pane, so attaching led a second time is refused.
    EXPECT_FALSE(bar.AttachPaneControl(&led, 101, false));  // one pane per control
    ASSERT_TRUE(bar.AttachPaneControl(&other, 101, false));
    bar.ForgetWindow(&led);
    ASSERT_EQ(bar.Controls().size(), 2u);
    EXPECT_EQ(bar.Controls()[0].window, nullptr);
    EXPECT_EQ(bar.Controls()[0].paneId, 100u);
    EXPECT_EQ(bar.Controls()[1].window, &other);
    EXPECT_FALSE(bar.AttachPaneControl(&other, 100, false));  // the pane still has its record
    PaneControl removed;
    ASSERT_TRUE(bar.DeletePane(100, removed));
    EXPECT_EQ(removed.window, nullptr);
    EXPECT_EQ(removed.paneId, 100u);
    EXPECT_EQ(bar.Controls().size(), 1u);
}

// The metrics give an edge of 2. Top and bottom come in by 2 (0 to 2 and 24 to 22), and the left
// edge by 2 (5 to 7).
TEST(StatusPanes, ControlStaysInsideItsPane) {
    const PaneMetrics m{2, 16};
    StatusPane led;
    led.width = 20;
    // A last pane of width 20: from its left edge + edge to its left edge + 20 + 2 x edge.
    EXPECT_EQ(PaneControlRect({5, 0, 300, 24}, led, true, 400, false, m), (Rect{7, 2, 29, 22}));
    // Not the last pane: the item rectangle less the border.
    EXPECT_EQ(PaneControlRect({5, 0, 60, 24}, led, false, 400, false, m), (Rect{7, 2, 58, 22}));
    led.style = kPaneStretch;
    // A stretching last pane reaches to the bar width less one edge: 400 - 2 = 398. With the fifth
    // argument true, it stops at 380 instead.
    EXPECT_EQ(PaneControlRect({5, 0, 60, 24}, led, true, 400, false, m), (Rect{7, 2, 398, 22}));
    EXPECT_EQ(PaneControlRect({5, 0, 60, 24}, led, true, 400, true, m), (Rect{7, 2, 380, 22}));
    led.style = kPaneStretch | kPaneNoBorders;
    // Without borders the top and bottom come in by 1 instead of 2, while the left edge stays at
    // 7.
    EXPECT_EQ(PaneControlRect({5, 0, 60, 24}, led, true, 400, false, m), (Rect{7, 1, 398, 23}));
}

TEST(Led, CellsAndCentring) {
    EXPECT_EQ(LedCell(kLedGreen, kLedLit, kLedSquare), (LedPoint{0, 80}));
    EXPECT_EQ(LedCell(kLedBlue, kLedGrey, kLedRound), (LedPoint{32, 48}));
    EXPECT_EQ(LedCell(kLedBlue, kLedGrey, kLedSquare), (LedPoint{32, 112}));
    // The LED is centred by halving the spare space: (22 - 16) / 2 = 3 and (20 - 16) / 2 = 2. For
    // 21 it is 5 / 2, truncated to 2. A side shorter than 16 puts it at the top-left corner.
    EXPECT_EQ(LedOrigin(22, 20), (LedPoint{3, 2}));
    EXPECT_EQ(LedOrigin(16, 16), (LedPoint{0, 0}));
    EXPECT_EQ(LedOrigin(15, 40), (LedPoint{0, 0}));  // too narrow: the top-left corner
    EXPECT_EQ(LedOrigin(40, 10), (LedPoint{0, 0}));
    EXPECT_EQ(LedOrigin(21, 21), (LedPoint{2, 2}));
}

// A new LedBlinker is dark and red.
TEST(Led, BlinkSequence) {
    LedBlinker led;
    EXPECT_EQ(led.State(), kLedDark);
    EXPECT_EQ(led.Colour(), kLedRed);
    led.SetLedState(kLedGreen, kLedDark, kLedRound);
    // A non-zero period starts the timer and lights the LED. Each Tick then flips between lit and
    // dark.
    EXPECT_EQ(led.SetBlink(1000), LedBlinker::Timer::Start);
    EXPECT_EQ(led.State(), kLedLit);
    led.Tick();
    EXPECT_EQ(led.State(), kLedDark);
    // A second SetBlink keeps the running timer and its phase.
    EXPECT_EQ(led.SetBlink(1000), LedBlinker::Timer::Keep);
    EXPECT_EQ(led.State(), kLedDark);
    led.Tick();
    EXPECT_EQ(led.State(), kLedLit);
    // Stopping leaves the LED dark, whatever phase it was in.
    EXPECT_EQ(led.SetBlink(0), LedBlinker::Timer::Stop);
    EXPECT_EQ(led.State(), kLedDark);
    EXPECT_FALSE(led.Blinking());
    led.SetLedState(kLedGreen, kLedGrey, kLedRound);
    // Tick turns grey into dark even while the LED is not blinking.
    led.Tick();  // grey turns dark
    EXPECT_EQ(led.State(), kLedDark);
    EXPECT_EQ(led.Cell(), (LedPoint{16, 16}));
}

// Add-new works only in the external and local views. Edit works in those views too, but also
// needs a selected row. Delete always asks; DeleteTargetView then gives the view to delete from,
// or kViewNone when nothing may be deleted. An unknown command gets Default.
TEST(Commands, DecisionsPerView) {
    using A = CommandAction;
    const struct {
        int command;
        int view;
        bool selected;
        A action;
    } cases[] = {
        {kCmdAddNew, kViewExternal, false, A::AddInView},
        {kCmdAddNew, kViewLocal, true, A::AddInView},
        {kCmdAddNew, kViewLog, false, A::None},
        {kCmdAddNew, kViewRoot, false, A::None},
        {kCmdAddNew, kViewNone, false, A::None},
        {kCmdEdit, kViewExternal, true, A::EditInView},
        {kCmdEdit, kViewExternal, false, A::None},
        {kCmdEdit, kViewLog, true, A::None},
        {kCmdEdit, kViewRoot, true, A::None},
        {kCmdDelete, kViewLog, false, A::AskDelete},
        {kCmdDelete, kViewRoot, false, A::AskDelete},
        {kCmdDelete, kViewLocal, true, A::AskDelete},
        {kCmdAddExternal, kViewLog, false, A::AddExternal},
        {kCmdMenuAddExternal, kViewRoot, false, A::AddExternal},
        {kCmdAddLocal, kViewExternal, false, A::AddLocal},
        {kCmdMenuAddLocal, kViewNone, false, A::AddLocal},
        {kCmdAbout, kViewLog, false, A::About},
        {kCmdOptions, kViewLog, false, A::Options},
        {kCmdHide, kViewLog, false, A::Hide},
        {kCmdHelp, kViewLog, false, A::Help},
        {kCmdHomePage, kViewLog, false, A::HomePage},
        {kCmdOk, kViewLog, false, A::AskExit},
        {kCmdCancel, kViewExternal, true, A::AskExit},
        {12345, kViewExternal, true, A::Default},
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

// LANGUAGE comes first, then LC_ALL, LC_MESSAGES and LANG; empty values are skipped. Only the
// first entry of a colon list counts. Chinese is chosen for zh_CN, zh_SG, zh_Hans and bare zh, not
// for zh_TW or zh_HK. An LC_ALL of "C" gives English even when LANG is Chinese.
TEST(Strings, LanguageChoiceAndTheTwoTables) {
    const struct {
        const char* language;
        const char* lcAll;
        const char* lang;
        Language expected;
    } cases[] = {
        {"zh_CN:en", "", "en_US.UTF-8", Language::Chinese},
        {"", "zh_SG.UTF-8", "en_US", Language::Chinese},
        {"", "", "zh_Hans", Language::Chinese},
        {"", "", "zh", Language::Chinese},
        {"", "", "zh_TW.UTF-8", Language::English},
        {"", "", "zh_HK", Language::English},
        {"en_US", "zh_CN.UTF-8", "zh_CN", Language::English},
        {"", "", "", Language::English},
        {"", "C", "zh_CN.UTF-8", Language::English},
    };
    for (const auto& c : cases) {
        // An empty value leaves the variable set, and the cases show that it is skipped like an
        // unset one.
        setenv("LANGUAGE", c.language, 1);
        setenv("LC_ALL", c.lcAll, 1);
        // LC_MESSAGES is unset for each case so that it cannot outrank LANG.
        unsetenv("LC_MESSAGES");
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(ResourceLanguage(), c.expected) << c.language << "|" << c.lcAll << "|" << c.lang;
    }
    setenv("LANGUAGE", "", 1);
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);
    EXPECT_EQ(ResourceLanguage(), Language::Chinese);
    // Without a language argument, LoadResourceString uses ResourceLanguage, which is Chinese
    // here.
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
    // An id with no entry gives an empty string, not a failure.
    EXPECT_EQ(LoadResourceString(158, Language::English), "");  // no such string
    // Every menu of the bar exists in both languages; the pop-up is the same in both.
    for (const MenuPopup& popup : MainMenuBar())
        for (const MenuItem& item : popup.items) EXPECT_STRNE(item.text.chinese, "") << item.id;
    // The list pop-up uses the same text in both languages.
    for (const MenuItem& item : ListPopupMenu().items) EXPECT_STREQ(item.text.english, item.text.chinese);
}

// The start-up's texts for a desktop user carry what they are given in both languages (their
// table entries are printf formats filled with it).
TEST(StartupTexts, NameTheFileTheCauseAndTheSettingInBothLanguages) {
    // The ScopedEnv lives for one iteration, so each language is set alone and undone before the
    // next.
    for (const char* language : {"en_US", "zh_CN"}) {
        ScopedEnv env("LANGUAGE", language);
        SCOPED_TRACE(language);
        const std::string wait = DatabaseWaitText("/srv/q/db.mdb");
        EXPECT_NE(wait.find("/srv/q/db.mdb"), std::string::npos);
        const std::string locked = DatabaseLockedText("/srv/q/db.mdb", 60);
        EXPECT_NE(locked.find("/srv/q/db.mdb"), std::string::npos);
        EXPECT_NE(locked.find("60"), std::string::npos);
        const std::string unreadable = DatabaseUnreadableText("/srv/q/db.mdb", "file is not a database");
        EXPECT_NE(unreadable.find("/srv/q/db.mdb"), std::string::npos);
        EXPECT_NE(unreadable.find("file is not a database"), std::string::npos);
        const std::string note = StoredPortNote("PortPOP3", "65536", 110);
        EXPECT_NE(note.find("PortPOP3"), std::string::npos);
        EXPECT_NE(note.find("65536"), std::string::npos);
        EXPECT_NE(note.find("110"), std::string::npos);
    }
    ScopedEnv english("LANGUAGE", "en_US");
    EXPECT_NE(DatabaseWaitText("x").find("in use by another program"), std::string::npos);
    // This is set while the English scope is still alive. The two destructors run in reverse
    // order, so the original LANGUAGE comes back at the end.
    ScopedEnv chinese("LANGUAGE", "zh_CN");
    EXPECT_NE(DatabaseWaitText("x").find("正被其他程序使用"), std::string::npos);
}
