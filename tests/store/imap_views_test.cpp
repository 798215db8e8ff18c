// The undoubled IMAP view of a message file and the quoting of values.

#include <gtest/gtest.h>

#include "platform/imap_string.h"
#include "temp_folder.h"
#include "store/imap_views.h"

namespace {

// Streams a section through Send's callback into a string, and checks that the byte count equals
// RangeSize for the same offset and count. A count of -1 reads to the end.
std::string Collect(CImapMessageStream& file, CImapMessageStream::Section section, int64_t offset = 0,
                    int64_t count = -1) {
    std::string out;
    EXPECT_TRUE(file.Send(
        section,
        [&](const char* d, size_t n) {
            out.append(d, n);
            return true;
        },
        offset, count));
    EXPECT_EQ(static_cast<int64_t>(out.size()), file.RangeSize(section, offset, count));
    return out;
}

}  // namespace

// Plain ASCII is quoted, with its quotes and backslashes escaped. CR, LF or 8-bit bytes force a
// literal with its byte count: "folded\r\n line" is 6 + 2 + 5 = 13 bytes, and "caf\xc3\xa9" is 5.
TEST(ImapQuoted, QuotesEscapesOrSendsALiteral) {
    struct Case {
        std::string value, expected;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\""},
        {"folded\r\n line", "{13}\r\nfolded\r\n line"},
        {"caf\xc3\xa9", "{5}\r\ncaf\xc3\xa9"},
        {"lf\n", "{3}\r\nlf\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ImapQuoted(c.value), c.expected) << c.value;
}

TEST(DotUndoubler, UndoesLeadingDotsAcrossPieces) {
    const std::string wire = "..x\r\nA.b\r\n...\r\n\r\n.\r\nend";
    // A dot that opens a line loses one dot ("..." becomes ".."), a dot inside a line stays, and
    // the "." line becomes an empty line.
    const std::string shown = ".x\r\nA.b\r\n..\r\n\r\n\r\nend";
    // Every cut, from nothing to everything, is tried, so the reader must carry across Feed calls
    // whether a line has just begun. Cut 1, for example, falls between the two leading dots.
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        CWireFormReader u(CWireFormReader::View::Imap);
        std::string out;
        u.Feed(wire.data(), cut, out);
        u.Feed(wire.data() + cut, wire.size() - cut, out);
        EXPECT_EQ(out, shown) << "cut at " << cut;
    }
}

TEST(ImapMessageStream, SizesAndBytesAreThoseOfTheUndoubledMessage) {
    CTempFolder dir;
    // The file has 47 bytes. Three of its lines open with a doubled dot, one of them in the
    // header, so the whole view is 44 bytes. The body is 5 + 6 + 5 = 16 bytes less 2 dots, giving
    // 14.
    std::string path = dir.Write("3.eml", "Subject: dots\r\n..hidden: no\r\n\r\n..x\r\nline\r\n...\r\n");
    // Both values of Open's second argument must give the same sizes and bytes.
    for (bool hold : {true, false}) {
        CImapMessageStream file;
        ASSERT_TRUE(file.Open(path, hold));
        EXPECT_EQ(file.Size(CImapMessageStream::Whole), 44);
        EXPECT_EQ(file.Size(CImapMessageStream::Text), 14);
        EXPECT_EQ(Collect(file, CImapMessageStream::Whole), "Subject: dots\r\n.hidden: no\r\n\r\n.x\r\nline\r\n..\r\n");
        EXPECT_EQ(Collect(file, CImapMessageStream::Text), ".x\r\nline\r\n..\r\n");
    }
}

TEST(ImapMessageStream, LargeFilesAreStreamedWithTheAnnouncedSize) {
    CTempFolder dir;
    std::string body;
    // The body grows to at least three times kCacheLimit, so the file is larger than that limit.
    for (int i = 0; body.size() < 3 * CImapMessageStream::kCacheLimit; ++i)
        body += "..line " + std::to_string(i) + "\r\n";
    size_t dots = 0;
    // Each line opens with exactly one "..", so dots equals the line count, and each line loses
    // one dot in the view. The header "A: b\r\n\r\n" is the 8 bytes added in front.
    for (size_t at = body.find(".."); at != std::string::npos; at = body.find("..", at + 1)) ++dots;
    std::string path = dir.Write("1.eml", "A: b\r\n\r\n" + body);
    CImapMessageStream file;
    ASSERT_TRUE(file.Open(path));
    std::string sent = Collect(file, CImapMessageStream::Whole);
    EXPECT_EQ(static_cast<int64_t>(sent.size()), file.Size(CImapMessageStream::Whole));
    EXPECT_EQ(sent.size(), 8 + body.size() - dots);
    EXPECT_EQ(sent.substr(8, 9), ".line 0\r\n");
    EXPECT_EQ(Collect(file, CImapMessageStream::Text), sent.substr(8));
}

// Ranges of a held file and of one read again: within a piece, across pieces, past the end.
TEST(ImapMessageStream, RangesOfTheUndoubledSections) {
    CTempFolder dir;
    std::string body;
    for (int i = 0; body.size() < 2 * CImapMessageStream::kCacheLimit; ++i)
        body += "..line " + std::to_string(i) + "\r\n";
    const std::string header = "A: b\r\n\r\n";
    // A 200-byte body and one of at least twice kCacheLimit, so the same ranges fall within one
    // piece in one file and across pieces in the other.
    for (const std::string& text : {body.substr(0, 200), body}) {
        std::string path = dir.Write("1.eml", header + text);
        CImapMessageStream file;
        ASSERT_TRUE(file.Open(path));
        const std::string whole = Collect(file, CImapMessageStream::Whole);
        const std::string shown = whole.substr(header.size());
        struct Range {
            int64_t offset, count;
        } ranges[] = {{0, 10},
                      {3, 5000},
                      {4095, 4098},
                      {100, -1},
                      {int64_t(whole.size()) - 4, 100},
                      {int64_t(whole.size()) + 7, 5}};
        for (const Range& r : ranges) {
            // The expected bytes come from substr with the offset clamped to the size, so an
            // offset past the end expects nothing. Text offsets count from the first body byte.
            size_t from = std::min<size_t>(r.offset, whole.size());
            size_t n = r.count < 0 ? std::string::npos : static_cast<size_t>(r.count);
            EXPECT_EQ(Collect(file, CImapMessageStream::Whole, r.offset, r.count), whole.substr(from, n))
                << text.size() << " " << r.offset;
            from = std::min<size_t>(r.offset, shown.size());
            EXPECT_EQ(Collect(file, CImapMessageStream::Text, r.offset, r.count), shown.substr(from, n))
                << text.size() << " " << r.offset;
        }
    }
}

// Both a 20-byte body and one of twice kCacheLimit are tried. After the file is truncated and
// later grown, the stream still sends exactly the size measured at Open, and Collect checks
// RangeSize against that too.
TEST(ImapMessageStream, KeepsTheMeasuredSizeWhenTheFileChangesMeanwhile) {
    CTempFolder dir;
    for (size_t bodySize : {size_t(20), size_t(2 * CImapMessageStream::kCacheLimit)}) {
        std::string original = "A: b\r\n\r\n" + std::string(bodySize, 'x');
        std::string path = dir.Write("1.eml", original);
        CImapMessageStream file;
        ASSERT_TRUE(file.Open(path));
        dir.Write("1.eml", "A: b\r\n\r\n");  // truncated in place behind the open file
        std::string sent = Collect(file, CImapMessageStream::Whole);
        EXPECT_EQ(sent.size(), original.size());
        dir.Write("1.eml", original + std::string(5000, 'y'));
        EXPECT_EQ(Collect(file, CImapMessageStream::Whole).size(), original.size());
    }
}

// Open fails on a missing file. A file with no empty line has an empty text section.
TEST(ImapMessageStream, MissingFileAndMessageWithoutBody) {
    CTempFolder dir;
    CImapMessageStream missing;
    EXPECT_FALSE(missing.Open(dir.Path() + "/9.eml"));
    CImapMessageStream headerOnly;
    ASSERT_TRUE(headerOnly.Open(dir.Write("2.eml", "A: b\r\nC: d\r\n")));
    EXPECT_EQ(headerOnly.Size(CImapMessageStream::Text), 0);
    EXPECT_EQ(Collect(headerOnly, CImapMessageStream::Text), "");
}

// Lines come back without their line ends and stop before the empty line. A bare LF also ends a
// line, a last line without a line end is still listed, and a missing file gives false.
TEST(ImapHeaderLines, ReadsUndoubledLinesUpToTheEmptyLine) {
    CTempFolder dir;
    ImapHeaderLines lines;
    // Copies the current contents; the second call shows only its own line, so each read replaces
    // what lines held.
    auto listed = [&lines]() { return std::vector<std::string>(lines.begin(), lines.end()); };
    // A dot behind a bare LF is content, as it is for POP3.
    ASSERT_TRUE(
        ReadImapHeaderLines(dir.Write("1.eml", "Subject: a\r\n\tfolded\r\nX: y\n..dot: z\r\n\r\nBody: no\r\n"), lines));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Subject: a", "\tfolded", "X: y", "..dot: z"}));
    ASSERT_TRUE(ReadImapHeaderLines(dir.Write("2.eml", "Only: header"), lines));
    EXPECT_EQ(listed(), std::vector<std::string>{"Only: header"});
    EXPECT_FALSE(ReadImapHeaderLines(dir.Path() + "/none.eml", lines));
}
