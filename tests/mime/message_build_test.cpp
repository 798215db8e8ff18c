// Building a message: setters, boundaries, dates, storing, and loading the result back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include "mime/mime_code.h"
#include "mime/mime_message.h"
#include "mime/mime_registry.h"
#include "temp_folder.h"

namespace {

// The buffer is sized by GetLength, and the count Store returns must lie between 0 and that size.
// A negative count leaves an empty string.
std::string StoreAll(const CMimeBody& body) {
    int length = body.GetLength();
    std::string out(static_cast<size_t>(length), '\0');
    int n = body.Store(out.data(), length);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, length);  // GetLength is an upper bound
    out.resize(n > 0 ? n : 0);
    return out;
}

// Picks the decoder by the part's Content-Transfer-Encoding name. It sizes the buffer by
// GetOutputLength, then trims it to the count GetOutput actually wrote.
std::string Decoded(const CMimeBody& b) {
    std::unique_ptr<CMimeCodeBase> coder(CMimeRegistry::CreateCoder(b.GetTransferEncoding()));
    coder->SetInput(b.GetContent(), b.GetContentLength(), false);
    std::string out(coder->GetOutputLength(), '\0');
    out.resize(coder->GetOutput(out.data(), static_cast<int>(out.size())));
    return out;
}

// SetParameter appends '; name="value"', quoting the value. Setting a name again replaces its
// value in place. A value already in quotes is not quoted twice, and an empty value becomes "".
TEST(MessageBuild, SetParameterQuotesAndReplaces) {
    CMimeField f;
    f.SetName("Content-Type");
    f.SetValue("text/plain");
    f.SetParameter("charset", "iso-8859-1");
    EXPECT_EQ(f.GetValue(), "text/plain; charset=\"iso-8859-1\"");
    f.SetParameter("charset", "utf-8");
    EXPECT_EQ(f.GetValue(), "text/plain; charset=\"utf-8\"");
    f.SetParameter("name", "\"already.txt\"");
    EXPECT_EQ(f.GetValue(), "text/plain; charset=\"utf-8\"; name=\"already.txt\"");
    f.SetParameter("x", "");
    EXPECT_EQ(f.GetValue(), "text/plain; charset=\"utf-8\"; name=\"already.txt\"; x=\"\"");
}

TEST(MessageBuild, SetNameByExtension) {
    // The extension is matched without regard to case (.PDF, .Jpg). An unknown or missing
    // extension gives application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"report.PDF", "application/pdf"}, {"archive.tar", "application/octet-stream"},
        {"photo.Jpg", "image/jpeg"},       {"noextension", "application/octet-stream"},
        {"song.mp3", "audio/basic"},       {"clip.mpeg", "video/mpeg"},
    };
    for (auto [name, type] : cases) {
        CMimeHeader h;
        h.SetName(name);
        EXPECT_EQ(std::string(h.GetContentType()), std::string(type) + "; name=\"" + name + "\"");
        EXPECT_EQ(h.GetName(), name);
    }
    // When a type is already set, SetName keeps it and only adds the name parameter. SetCharset on
    // a header with no type starts from text/plain.
    CMimeHeader typed;
    typed.SetContentType("text/plain");
    typed.SetName("a.pdf");
    EXPECT_STREQ(typed.GetContentType(), "text/plain; name=\"a.pdf\"");
    CMimeHeader cs;
    cs.SetCharset("utf-8");
    EXPECT_STREQ(cs.GetContentType(), "text/plain; charset=\"utf-8\"");
}

// The three-digit group is a counter shared by the whole process, so its starting value is
// unknown. It cycles 1 to 9, which means a 9 appears within the first nine boundaries (index 8 at
// most). That puts first at 9 or less, so first + 9 stays below 19.
TEST(MessageBuild, GeneratedBoundariesCountOneToNine) {
    std::regex form("__=_Part__(\\d{3})_\\d{6}\\.\\d{6}");
    std::vector<int> counters;
    int first = -1;
    for (int i = 0; i < 19; ++i) {
        CMimeHeader h;
        h.SetBoundary();
        std::smatch match;
        std::string b = h.GetBoundary();
        ASSERT_TRUE(std::regex_match(b, match, form)) << b;
        counters.push_back(std::stoi(match[1]));
        if (first < 0 && counters.back() == 9) first = i + 1;
    }
    // Wherever the process-wide counter stood, it runs 1..9 and starts again at 1.
    ASSERT_GE(first, 1);
    // From first on, i % 9 + 1 gives 1, 2, ..., 9, 1.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(counters[first + i], i % 9 + 1);
}

// A non-multipart type is replaced by multipart/mixed and loses its parameters, such as charset.
// An existing multipart subtype is kept, and a second SetBoundary replaces the first.
TEST(MessageBuild, SetBoundaryMakesMultipart) {
    CMimeHeader h;
    h.SetContentType("text/plain; charset=utf-8");
    h.SetBoundary("xyz");
    EXPECT_STREQ(h.GetContentType(), "multipart/mixed; boundary=\"xyz\"");
    CMimeHeader alt;
    alt.SetContentType("multipart/alternative");
    alt.SetBoundary("a1");
    alt.SetBoundary("a2");
    EXPECT_STREQ(alt.GetContentType(), "multipart/alternative; boundary=\"a2\"");
    CMimeHeader none;
    none.SetBoundary("n");
    EXPECT_STREQ(none.GetContentType(), "multipart/mixed; boundary=\"n\"");
}

TEST(MessageBuild, TwoPartsStoreLayout) {
    // Both contents give the same text: a preamble's own trailing CR LF is not doubled before the
    // first delimiter. Each part has no fields, so a blank line comes straight after its
    // delimiter.
    for (const std::string content : {"intro\r\n", "intro"}) {
        CMimeMessage m;
        m.SetFieldValue("Subject", "hi");
        m.SetBoundary("B");
        m.SetContent(content.c_str());
        m.CreatePart()->SetContent("one");
        m.CreatePart()->SetContent("two");
        std::string expected =
            "Subject: hi\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\nintro"
            "\r\n--B\r\n\r\none\r\n--B\r\n\r\ntwo\r\n--B--\r\n";
        EXPECT_EQ(StoreAll(m), expected) << content;
    }
    // A multipart body with no boundary cannot be stored, and Store returns -1.
    CMimeMessage noBoundary;
    noBoundary.SetContentType("multipart/mixed");
    noBoundary.CreatePart();
    std::string buf(noBoundary.GetLength(), '\0');
    EXPECT_EQ(noBoundary.Store(buf.data(), static_cast<int>(buf.size())), -1);
}

// For every size smaller than the full text, Store must write no byte past the size it was given.
// The 16 '#' guard bytes after it must stay untouched, and the count may not exceed the size.
TEST(MessageBuild, SmallBuffersFailOrStopEarly) {
    CMimeMessage m;
    m.SetFieldValue("Subject", "hello");
    m.SetBoundary("B");
    m.CreatePart()->SetContent("one");
    const int full = static_cast<int>(StoreAll(m).size());
    for (int size = 0; size < full; ++size) {
        std::string buf(size + 16, '#');
        int n = m.Store(buf.data(), size);
        ASSERT_LE(n, size);
        ASSERT_EQ(buf.substr(size), std::string(16, '#')) << size;
    }
    char small[8];
    // Eight bytes cannot hold even the Subject line, and Store then writes nothing.
    EXPECT_EQ(m.Store(small, sizeof small), 0);
}

TEST(MessageBuild, BuiltMessageLoadsToSameStructure) {
    std::string binary;
    // Since 7 is odd, i * 7 covers all 256 byte values, including NUL, CR and LF.
    for (int i = 0; i < 1000; ++i) binary += static_cast<char>(i * 7);
    CMimeMessage m;
    m.SetFieldValue("From", "\xe5\xbc\xa0\xe4\xb8\x89 <zhang@example.org>", "utf-8");
    m.SetFieldValue("Subject", "r\xc3\xa9sum\xc3\xa9 attached", "utf-8");
    m.SetDate(2024, 3, 5, 9, 7, 3);
    m.SetBoundary();
    CMimeBody* alt = m.CreatePart("multipart");
    alt->SetContentType("multipart/alternative");
    alt->SetBoundary();
    CMimeBody* text = alt->CreatePart();
    text->SetCharset("utf-8");
    text->SetFieldValue("Content-Transfer-Encoding", "quoted-printable");
    // The body holds a '=', a 120-character line (longer than quoted-printable's 76-character line
    // limit), and a blank right before a CR LF. These are cases the quoted-printable coder must
    // escape or soft-break.
    std::string body = "caf\xc3\xa9 = coffee\r\n" + std::string(120, 'x') + " \r\n.\r\nend";
    text->SetContent(body.c_str());
    CMimeBody* html = alt->CreatePart(nullptr, text);  // inserted before the text part
    html->SetContentType("text/html");
    html->SetContent("<p>hi</p>");
    CMimeBody* file = m.CreatePart();
    file->SetName("data.bin");
    file->SetFieldValue("Content-Transfer-Encoding", "base64");
    file->SetContent(binary.data(), static_cast<int>(binary.size()));

    CMimeMessage back;
    std::string stored = StoreAll(m);
    // Load returns the count of bytes it consumed, here the whole stored text.
    EXPECT_EQ(back.Load(stored.data(), static_cast<int>(stored.size())), static_cast<int>(stored.size()));
    // Loading decodes the encoded words, so the values match the UTF-8 text that was set. The
    // charset utf-8 is recorded on the field.
    EXPECT_EQ(back.GetField("From")->GetValue(), m.GetField("From")->GetValue());
    EXPECT_EQ(back.GetField("Subject")->GetValue(), m.GetField("Subject")->GetValue());
    EXPECT_EQ(back.GetField("Subject")->GetCharset(), "utf-8");
    EXPECT_EQ(back.GetBoundary(), m.GetBoundary());
    ASSERT_EQ(back.GetParts().size(), 2u);
    CMimeBody* backAlt = back.GetParts().front();
    ASSERT_EQ(backAlt->GetParts().size(), 2u);
    EXPECT_EQ(backAlt->GetSubType(), "alternative");
    EXPECT_EQ(Decoded(*backAlt->GetParts().front()), "<p>hi</p>");
    EXPECT_EQ(Decoded(*backAlt->GetParts().back()), body);
    EXPECT_EQ(backAlt->GetParts().back()->GetCharset(), "utf-8");
    CMimeBody* backFile = back.GetParts().back();
    EXPECT_EQ(backFile->GetName(), "data.bin");
    EXPECT_EQ(Decoded(*backFile), binary);
    CBodyList leaves;
    // The leaves are the html part, the text part and the file.
    EXPECT_EQ(back.GetBodyPartList(leaves), 3);

    // A loaded message is stored again with the same structure.
    CMimeMessage again;
    std::string restored = StoreAll(back);
    again.Load(restored.data(), static_cast<int>(restored.size()));
    ASSERT_EQ(again.GetParts().size(), 2u);
    EXPECT_EQ(again.GetParts().front()->GetParts().size(), 2u);
}

// SetMessage stores the inner message, as Store writes it, as the content of a message/rfc822
// part.
TEST(MessageBuild, SetMessageEmbedsAStoredMessage) {
    CMimeMessage inner;
    inner.SetFieldValue("Subject", "inner");
    inner.SetContent("inner text");
    CMimeMessage outer;
    outer.SetBoundary("O");
    CMimeBody* part = outer.CreatePart();
    ASSERT_TRUE(part->SetMessage(inner));
    EXPECT_STREQ(part->GetContentType(), "message/rfc822");
    std::string content;
    // The count is 28: "Subject: inner\r\n" (16) plus "\r\n" (2) plus "inner text" (10).
    EXPECT_EQ(part->GetContentString(content), 28);
    EXPECT_EQ(content, "Subject: inner\r\n\r\ninner text");
    CMimeMessage read;
    EXPECT_GT(part->GetMessage(read), 0);
    // Field names are looked up without regard to case.
    EXPECT_STREQ(read.GetFieldValue("subject"), "inner");
}

TEST(MessageBuild, PartsInsertEraseAndContentCopies) {
    CMimeMessage m;
    CMimeBody* a = m.CreatePart();
    CMimeBody* c = m.CreatePart();
    // A second argument inserts the new part before that part, so b lands between a and c.
    CMimeBody* b = m.CreatePart("text", c);
    CMimeMessage stranger;
    CMimeBody* foreign = stranger.CreatePart();
    CMimeBody* d = m.CreatePart("text", foreign);  // not among the parts: appended
    EXPECT_EQ(std::vector<CMimeBody*>(m.GetParts().begin(), m.GetParts().end()), (std::vector<CMimeBody*>{a, b, c, d}));
    // Erasing a part that belongs to another message is a no-op and leaves that message's list
    // alone.
    m.ErasePart(b);
    m.ErasePart(foreign);  // not ours: nothing happens
    EXPECT_EQ(m.GetParts().size(), 3u);
    EXPECT_EQ(stranger.GetParts().size(), 1u);
    m.DeleteAllParts();
    EXPECT_TRUE(m.GetParts().empty());

    // SetContent returns the stored length. The content is NUL-terminated, so index 6 holds '\0'.
    EXPECT_EQ(m.SetContent("abcdef"), 6);
    char buf[4];
    // CopyContent copies at most the buffer size, here 4 of the 6 bytes.
    EXPECT_EQ(m.CopyContent(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(m.GetContent()[6], '\0');
    // AllocateBuffer sets the content length to the requested size.
    EXPECT_TRUE(m.AllocateBuffer(10));
    EXPECT_EQ(m.GetContentLength(), 10);
    m.FreeBuffer();
    EXPECT_EQ(m.GetContent(), nullptr);
    // After FreeBuffer the content is null and CopyContent copies nothing.
    EXPECT_EQ(m.CopyContent(buf, 4), 0);
}

TEST(MessageBuild, FilesReadAndWritten) {
    CTempFolder temp("quill-mime");
    const std::string dir = temp.Path();
    ASSERT_FALSE(dir.empty());
    std::string path = std::string(dir) + "/Report.pdf";
    std::string data;
    // The 1300 bytes of i cast to char cover every byte value, so the file round trip must be
    // byte-exact.
    for (int i = 0; i < 1300; ++i) data += static_cast<char>(i);
    { std::ofstream(path, std::ios::binary) << data; }

    CMimeBody b;
    ASSERT_TRUE(b.ReadFromFile(path.c_str()));
    EXPECT_EQ(std::string(b.GetContent(), b.GetContentLength()), data);
    // ReadFromFile derives the type from the file name's extension, as SetName does.
    EXPECT_STREQ(b.GetContentType(), "application/pdf; name=\"Report.pdf\"");
    std::string copy = std::string(dir) + "/copy.bin";
    ASSERT_TRUE(b.WriteToFile(copy.c_str()));
    std::ifstream in(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);

    CMimeBody missing;
    // Reading a file that does not exist fails.
    EXPECT_FALSE(missing.ReadFromFile((std::string(dir) + "/none").c_str()));
    EXPECT_TRUE(missing.WriteToFile((std::string(dir) + "/empty").c_str()));  // empty content: no file
    EXPECT_FALSE(std::filesystem::exists(std::string(dir) + "/empty"));
    // Writing into a directory that does not exist fails.
    EXPECT_FALSE(b.WriteToFile((std::string(dir) + "/no/such/dir").c_str()));
}

class ZoneTest : public ::testing::Test {
protected:
    // tzset makes the C library reread TZ, so later local-time conversions use the new zone.
    void SetZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Restores the TZ captured when the fixture was built, or unsets it if there was none, so
    // later tests see the original zone.
    void TearDown() override {
        if (m_saved) setenv("TZ", m_saved->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::unique_ptr<std::string> m_saved{getenv("TZ") ? new std::string(getenv("TZ")) : nullptr};
};

// SetDate reads its fields as local time in the current TZ and writes that zone's offset. POSIX TZ
// signs are reversed: "CST-8" is UTC+8. The EST5EDT rules give -0400 in July and -0500 in January.
// IST-5:30 checks a half-hour offset on a leap day.
TEST_F(ZoneTest, DateFieldCarriesTheZoneOffset) {
    struct Case {
        const char* tz;
        int y, mo, d, h, mi, s;
        const char* date;
    } cases[] = {
        {"CST-8", 2024, 3, 5, 9, 7, 3, "Tue, 5 Mar 2024 09:07:03 +0800"},
        {"EST5EDT,M3.2.0,M11.1.0", 2024, 7, 1, 12, 0, 0, "Mon, 1 Jul 2024 12:00:00 -0400"},
        {"EST5EDT,M3.2.0,M11.1.0", 2024, 1, 31, 22, 30, 0, "Wed, 31 Jan 2024 22:30:00 -0500"},
        {"IST-5:30", 2024, 2, 29, 1, 15, 0, "Thu, 29 Feb 2024 01:15:00 +0530"},
        {"UTC0", 2023, 12, 31, 23, 59, 59, "Sun, 31 Dec 2023 23:59:59 +0000"},
    };
    for (const auto& c : cases) {
        SetZone(c.tz);
        CMimeMessage m;
        m.SetDate(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_NE(m.GetFieldValue("Date"), nullptr) << c.tz;
        EXPECT_STREQ(m.GetFieldValue("Date"), c.date) << c.tz;
    }
    CMimeMessage now;
    // Without arguments SetDate uses the current time, so only the format can be checked.
    now.SetDate();
    EXPECT_TRUE(
        std::regex_match(std::string(now.GetFieldValue("Date")),
                         std::regex("[A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}")));
}

}  // namespace
