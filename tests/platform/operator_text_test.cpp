// How the operator's lines, and a client shown a provider's text, show bytes from outside.

#include <gtest/gtest.h>

#include <string>

#include "platform/operator_log.h"

TEST(OperatorText, ControlCharactersAndBytesOutsideUtf8BecomeMarks) {
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"printable ASCII", "250 2.0.0 queued as <a@b> ~", "250 2.0.0 queued as <a@b> ~"},
        {"line breaks and tabs", "a\r\nb\tc\rd\ne", "a  b c d e"},
        {"NUL, ESC, BEL and DEL", std::string("\0\x1b[31m\x07\x7f", 8), "??[31m??"},
        {"UTF-8 of two, three and four bytes", "\xC3\xA9t\xC3\xA9 \xE9\x82\xAE \xF0\x9F\x93\xA7",
         "\xC3\xA9t\xC3\xA9 \xE9\x82\xAE \xF0\x9F\x93\xA7"},
        {"a stray byte",
         "\xFF"
         "250 ok \x80",
         "?250 ok ?"},
        {"C1 controls written in UTF-8",
         "\xC2\x9B"
         "31m \xC2\x85",
         "??31m ??"},
        {"the first character after C1", "\xC2\xA0", "\xC2\xA0"},
        {"an overlong sequence", "\xC0\xAF \xE0\x80\xAF", "?? ???"},
        {"a surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"the last character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a sequence cut at the end", "ok \xE9\x82", "ok ??"},
        {"a sequence cut by ASCII",
         "\xE9"
         "a\x82",
         "?a?"},
    };
    // Streaming the what label names whichever case fails.
    for (const auto& c : cases) EXPECT_EQ(OperatorText(c.text), c.shown) << c.what;
}
