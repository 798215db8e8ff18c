// The stored wire form: both writers and both views over the doubtful bytes, fed in every split.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/wire_form.h"

namespace {

using namespace std::string_literals;

// The bytes cut once at every place, and cut into single bytes.
std::vector<std::vector<std::string>> Splits(const std::string& bytes) {
    std::vector<std::vector<std::string>> splits;
    for (size_t cut = 0; cut <= bytes.size(); ++cut) splits.push_back({bytes.substr(0, cut), bytes.substr(cut)});
    std::vector<std::string> single;
    for (char c : bytes) single.push_back(std::string(1, c));
    splits.push_back(single);
    return splits;
}

std::string Label(const std::vector<std::string>& pieces) {
    std::string label;
    for (const std::string& piece : pieces) label += "[" + piece + "]";
    return label;
}

// The data and its end line through CDotStuffedWriter, as SMTP DATA and the collector store it.
// Every piece given must be part of one line, flagged when it begins one.
std::string Stuffed(const std::vector<std::string>& pieces) {
    CDotStuffedWriter writer;
    std::string out;
    const CDotStuffedWriter::Put put = [&out](const char* data, size_t size, bool lineStart) {
        const std::string piece(data, size);
        EXPECT_FALSE(piece.empty());
        EXPECT_EQ(lineStart, out.empty() || out.back() == '\n') << piece;
        EXPECT_EQ(piece.find('\n'), piece.back() == '\n' ? size - 1 : std::string::npos) << piece;
        out += piece;
    };
    bool ended = false;
    for (const std::string& piece : pieces)
        if (!writer.Feed(piece.data(), piece.size(), put)) {
            ended = true;
            break;
        }
    EXPECT_TRUE(ended && writer.Ended());
    return out;
}

std::string Appended(const std::vector<std::string>& pieces) {
    CAppendWireWriter writer;
    std::string out;
    for (const std::string& piece : pieces) writer.Feed(piece.data(), piece.size(), out);
    return out;
}

std::string Viewed(CWireFormReader::View view, const std::vector<std::string>& pieces) {
    CWireFormReader reader(view);
    std::string out;
    for (const std::string& piece : pieces) reader.Feed(piece.data(), piece.size(), out);
    reader.Finish(out);
    return out;
}

TEST(WireForm, WritersAndViewsOverTheDoubtfulBytes) {
    // The same bytes as dot-stuffed data (its end line follows them), as an appended literal and
    // as a stored file in both views.
    struct Case {
        std::string bytes, stuffed, appended, imap, pop3;
    } cases[] = {
        // A "." line that a CR LF opens and a bare LF ends: the dot is stuffing.
        {"first\r\n.abc\nsecond\r\n", "first\r\n.abc\r\nsecond\r\n", "first\r\n..abc\r\nsecond\r\n",
         "first\r\nabc\nsecond\r\n", "first\r\n.abc\r\nsecond\r\n"},
        // A dot behind a bare LF is content.
        {"a\n.b\r\n..c\r\n", "a\r\n..b\r\n..c\r\n", "a\r\n..b\r\n...c\r\n", "a\n.b\r\n.c\r\n", "a\r\n..b\r\n..c\r\n"},
        {"a\n.\r\nb\r\n", "a\r\n..\r\nb\r\n", "a\r\n..\r\nb\r\n", "a\n.\r\nb\r\n", "a\r\n..\r\nb\r\n"},
        // smtplib stuffs a line that a bare LF opens: one dot of two behind a bare LF or CR goes.
        {"a\n..after-lf\r\n", "a\r\n..after-lf\r\n", "a\r\n...after-lf\r\n", "a\n..after-lf\r\n",
         "a\r\n...after-lf\r\n"},
        {"a\r..b\n...c\n..\r\n", "a\r\n..b\r\n...c\r\n..\r\n", "a\r..b\r\n....c\r\n...\r\n", "a\r..b\n...c\n..\r\n",
         "a\r..b\r\n....c\r\n...\r\n"},
        // A bare CR ends a line in dot-stuffed data; elsewhere it is data.
        {"a\r.b\r\n", "a\r\n..b\r\n", "a\r.b\r\n", "a\r.b\r\n", "a\r.b\r\n"},
        {"a.\rb\r\n", "a.\r\nb\r\n", "a.\rb\r\n", "a.\rb\r\n", "a.\rb\r\n"},
        {"a\r\r\n.\r\r\n", "a\r\n\r\n..\r\n\r\n", "a\r\r\n..\r\r\n", "a\r\r\n\r\r\n", "a\r\r\n.\r\r\n"},
        // A "." alone that a bare LF or CR ends is content ".".
        {"a\r\n.\nb\r\n", "a\r\n..\r\nb\r\n", "a\r\n..\r\nb\r\n", "a\r\n.\nb\r\n", "a\r\n..\r\nb\r\n"},
        {"a\r\n.\rb\r\n", "a\r\n..\r\nb\r\n", "a\r\n..\rb\r\n", "a\r\n\rb\r\n", "a\r\n.\rb\r\n"},
        // A dot before a line end stays where it is.
        {"a.\nb.\r\n", "a.\r\nb.\r\n", "a.\r\nb.\r\n", "a.\nb.\r\n", "a.\r\nb.\r\n"},
        // NUL bytes are data.
        {"\0\r\n.\0\n\0.\r\n"s, "\0\r\n.\0\r\n\0.\r\n"s, "\0\r\n..\0\r\n\0.\r\n"s, "\0\r\n\0\n\0.\r\n"s,
         "\0\r\n.\0\r\n\0.\r\n"s},
        {"x\r\n..\r\n", "x\r\n..\r\n", "x\r\n...\r\n", "x\r\n.\r\n", "x\r\n..\r\n"},
        // The end line ends dot-stuffed data; stored (no writer stores it), it reads as an empty
        // line, and POP3 sends it stuffed so that the rest of the message is not cut off.
        {"x\r\n.\r\ny\r\n", "x\r\n", "x\r\n..\r\ny\r\n", "x\r\n\r\ny\r\n", "x\r\n..\r\ny\r\n"},
        {".\r\n", "", "..\r\n", "\r\n", "..\r\n"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& pieces : Splits(c.bytes)) {
            SCOPED_TRACE(Label(pieces));
            EXPECT_EQ(Appended(pieces), c.appended);
            EXPECT_EQ(Viewed(CWireFormReader::View::Imap, pieces), c.imap);
            EXPECT_EQ(Viewed(CWireFormReader::View::Pop3, pieces), c.pop3);
        }
        for (const std::vector<std::string>& pieces : Splits(c.bytes + ".\r\n")) {
            SCOPED_TRACE(Label(pieces));
            EXPECT_EQ(Stuffed(pieces), c.stuffed);
        }
        // What a writer stores goes out over POP3 unchanged.
        for (const std::string& stored : {c.stuffed, c.appended})
            EXPECT_EQ(Viewed(CWireFormReader::View::Pop3, {stored}), stored);
    }
}

}  // namespace
