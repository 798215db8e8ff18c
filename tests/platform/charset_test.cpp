/*
 * Checks that CharsetToUtf8 converts bytes in a named charset to UTF-8, and that it returns the
 * input unchanged when the name is empty or unknown. Where a byte cannot be converted, that byte
 * is kept and the bytes around it are still converted.
 */
#include <gtest/gtest.h>

#include "platform/charset.h"

TEST(Charset, ConvertsDeclaredCharsetsToUtf8) {
    const struct {
        const char* charset;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"gb2312", "\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87"},
        {"GBK", "\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87"},
        {"GB18030", "\x81\x30\x81\x30", "\xc2\x80"},
        {"big5", "\xa4\xa4\xa4\xe5", "\xe4\xb8\xad\xe6\x96\x87"},
        {"iso-8859-1", "caf\xe9", "caf\xc3\xa9"},
        {"ISO-8859-15", "\xa4", "\xe2\x82\xac"},
        {"utf-8*en", "\xc3\xa9", "\xc3\xa9"},
    };
    // Streaming the charset name labels whichever case fails.
    for (const auto& c : cases) EXPECT_EQ(CharsetToUtf8(c.charset, c.bytes), c.utf8) << c.charset;
}

TEST(Charset, UnknownOrUnconvertibleBytesStay) {
    EXPECT_EQ(CharsetToUtf8("", "\xd6\xd0"), "\xd6\xd0");
    EXPECT_EQ(CharsetToUtf8("no-such-charset", "\xd6\xd0"), "\xd6\xd0");
    // Invalid sequences inside otherwise valid text keep their bytes; the rest converts.
    EXPECT_EQ(CharsetToUtf8("utf-8",
                            "a\xff"
                            "b\xc3"),
              "a\xff"
              "b\xc3");
    // The bad byte in the middle stays as it is, while the characters on each side of it are still
    // converted.
    EXPECT_EQ(CharsetToUtf8("gb2312", "\xd6\xd0\xff\xce\xc4"), "\xe4\xb8\xad\xff\xe6\x96\x87");
    std::string big(5000, '\xe9');
    std::string out = CharsetToUtf8("iso-8859-1", big);
    // The "caf" case shows that iso-8859-1 byte turning into two bytes, so 5000 of them must give
    // 10000 bytes; any fewer means a long input was cut short.
    EXPECT_EQ(out.size(), 10000u);
}
