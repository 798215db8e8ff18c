// The small text helpers every parser shares.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/date_names.h"
#include "platform/text.h"

// UpperAscii maps only a to z; '@', '[', '{', '`' and '~' sit right beside the letter ranges and
// stay as they are, and the bytes of multi-byte UTF-8 characters pass through unchanged.
TEST(TextHelpers, UpperAsciiChangesOnlyAsciiLetters) {
    EXPECT_EQ(UpperAscii("uid Fetch 1:* (flags)"), "UID FETCH 1:* (FLAGS)");
    EXPECT_EQ(UpperAscii("z@[{`~"), "Z@[{`~");
    EXPECT_EQ(UpperAscii("gr\xC3\xBC\xC3\x9F"), "GR\xC3\xBC\xC3\x9F");  // UTF-8 bytes stay
}

TEST(TextHelpers, SplitKeepsEmptyPieces) {
    using Pieces = std::vector<std::string>;
    const struct {
        const char* text;
        Pieces pieces;
    } cases[] = {
        {"", {""}}, {"a", {"a"}}, {"a,b", {"a", "b"}}, {",a,,b,", {"", "a", "", "b", ""}}, {",", {"", ""}},
    };
    // Split gives one more piece than there are separators, so empty text gives one empty piece,
    // "," gives two and ",a,,b," gives five.
    for (const auto& c : cases) EXPECT_EQ(Split(c.text, ','), c.pieces) << c.text;
}

TEST(TextHelpers, MonthAndDayAbbreviations) {
    EXPECT_STREQ(MonthAbbreviation(0), "Jan");
    EXPECT_STREQ(MonthAbbreviation(11), "Dec");
    EXPECT_STREQ(DayAbbreviation(0), "Sun");
    EXPECT_STREQ(DayAbbreviation(6), "Sat");
    const struct {
        const char* name;
        int month;
    } cases[] = {{"Jan", 1}, {"jan", 1}, {"DEC", 12}, {"sEp", 9}, {"Ja", 0}, {"June", 0}, {"", 0}, {"Foo", 0}};
    // MonthOfAbbreviation is one-based and ignores case, but it accepts only an exact three-letter
    // name; "Ja", "June", "" and "Foo" all give 0.
    for (const auto& c : cases) EXPECT_EQ(MonthOfAbbreviation(c.name), c.month) << c.name;
}
