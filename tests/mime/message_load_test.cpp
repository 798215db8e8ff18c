// Loading stored text into the message model, and the model's queries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mime/mime_chars.h"
#include "mime/mime_message.h"

namespace {

// Loads from a heap copy of exactly the text's size (no NUL after it), so a read past the end
// shows under AddressSanitizer.
int LoadExact(CMimeMessage& m, const std::string& text) {
    // One byte is allocated for empty text so the array is never zero-sized, while Load still gets
    // a size of 0.
    std::unique_ptr<char[]> copy(new char[text.size() ? text.size() : 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    return m.Load(copy.get(), static_cast<int>(text.size()));
}

std::string Content(const CMimeBody* b) {
    // A null body, null content and empty content all read as "".
    return b && b->GetContent() ? std::string(b->GetContent(), b->GetContentLength()) : "";
}

std::vector<CMimeBody*> Parts(CMimeBody& b) {
    std::vector<CMimeBody*> v;
    // Walks the cursor held inside the body. GetFirstPart resets it, so each call lists all parts
    // afresh.
    for (CMimeBody* p = b.GetFirstPart(); p; p = b.GetNextPart()) v.push_back(p);
    return v;
}

// The outer boundary is quoted and the inner one is not. The Subject is folded onto a second line,
// and an epilogue follows the closing delimiter.
const std::string kMixed =
    "From: a@b.c\r\n"
    "Subject: two\r\n"
    "  lines\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "plain body\r\n"
    "--inner\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>html</p>\r\n"
    "--inner--\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"r.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"r.pdf\"\r\n"
    "\r\n"
    "JVBERg==\r\n"
    "--outer--\r\n"
    "epilogue text\r\n";

TEST(MessageLoad, NestedMultipartStructure) {
    CMimeMessage m;
    // Load stops after the outer closing delimiter line, so the 15 epilogue bytes are not counted.
    EXPECT_EQ(LoadExact(m, kMixed), static_cast<int>(kMixed.size() - std::string("epilogue text\r\n").size()));
    EXPECT_TRUE(m.IsMultiPart());
    EXPECT_EQ(m.GetBoundary(), "outer");
    EXPECT_EQ(m.GetContent(), nullptr);                          // empty preamble: the body starts with the delimiter
    EXPECT_STREQ(m.GetFieldValue("subject"), "two\r\n  lines");  // a fold keeps its CR LF and blanks

    auto top = Parts(m);
    ASSERT_EQ(top.size(), 2u);  // the epilogue belongs to no part
    EXPECT_EQ(top[0]->GetSubType(), "alternative");
    auto inner = Parts(*top[0]);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(Content(inner[0]), "plain body");  // no CR LF of the next delimiter
    EXPECT_EQ(inner[0]->GetCharset(), "utf-8");
    EXPECT_EQ(Content(inner[1]), "<p>html</p>");
    EXPECT_EQ(top[1]->GetMainType(), "application");
    EXPECT_STREQ(top[1]->GetTransferEncoding(), "base64");
    EXPECT_EQ(top[1]->GetFilename(), "r.pdf");
    EXPECT_EQ(Content(top[1]), "JVBERg==");

    // Leaves come in document order, so the plain part is first and the pdf part last. Only the
    // pdf part is listed as an attachment.
    CBodyList leaves, attachments;
    EXPECT_EQ(m.GetBodyPartList(leaves), 3);
    EXPECT_EQ(leaves.front(), inner[0]);
    EXPECT_EQ(leaves.back(), top[1]);
    EXPECT_EQ(m.GetAttachmentList(attachments), 1);
    EXPECT_EQ(attachments.front(), top[1]);
    // The cursor left at the end by Parts stays exhausted.
    EXPECT_EQ(m.GetNextPart(), nullptr);
}

TEST(MessageLoad, PreambleAndClosingDelimiter) {
    std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\npreamble\r\n--b\r\n\r\none\r\n--b--\r\n";
    CMimeMessage m;
    LoadExact(m, text);
    // A preamble keeps its CR LF, unlike part contents, which lose the CR LF before the next
    // delimiter.
    EXPECT_EQ(Content(&m), "preamble\r\n");
    auto parts = Parts(m);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(Content(parts[0]), "one");
    // A part with no header lines gets an empty field list.
    EXPECT_EQ(parts[0]->GetFields().size(), 0u);
}

// With no Content-Type the type defaults to text/plain. A bare "text" serves as both main and sub
// type, and case is kept. "/odd" yields empty types and MEDIA_UNKNOWN. The first of two
// Content-Type fields wins, and the field name matches without regard to case.
TEST(MessageLoad, HeaderQueries) {
    struct Case {
        const char* header;
        const char* mainType;
        const char* subType;
        int media;
    } cases[] = {
        {"Subject: none\r\n", "text", "plain", MEDIA_TEXT},
        {"Content-Type: text\r\n", "text", "text", MEDIA_TEXT},
        {"Content-Type: Multipart/Mixed; boundary=q\r\n", "Multipart", "Mixed", MEDIA_MULTIPART},
        {"Content-Type: /odd ; a=b\r\n", "", "", MEDIA_UNKNOWN},
        {"Content-Type: video/mp4\r\nContent-Type: text/plain\r\n", "video", "mp4", MEDIA_VIDEO},
        {"content-type: image/png ; name=\"x.png\"\r\n", "image", "png", MEDIA_IMAGE},
    };
    for (const auto& c : cases) {
        CMimeMessage m;
        std::string text = std::string(c.header) + "\r\nbody";
        EXPECT_EQ(LoadExact(m, text), static_cast<int>(text.size())) << c.header;
        EXPECT_EQ(m.GetMainType(), c.mainType) << c.header;
        EXPECT_EQ(m.GetSubType(), c.subType) << c.header;
        EXPECT_EQ(m.GetMediaType(), c.media) << c.header;
        EXPECT_EQ(Content(&m), "body");
    }
}

// Parameter names match without regard to case. Quotes are stripped, and blanks around ';' are
// tolerated. A prefix such as "nam" does not match, and a failed lookup clears v.
TEST(MessageLoad, Parameters) {
    CMimeField f;
    f.SetValue("text/plain ; Charset=utf-8;name=\"a b.txt\"; x=1.2");
    std::string v;
    EXPECT_TRUE(f.GetParameter("charset", v));
    EXPECT_EQ(v, "utf-8");
    EXPECT_TRUE(f.GetParameter("NAME", v));
    EXPECT_EQ(v, "a b.txt");
    EXPECT_TRUE(f.GetParameter("x", v));
    EXPECT_EQ(v, "1.2");
    EXPECT_FALSE(f.GetParameter("nam", v));
    EXPECT_EQ(v, "");
    // The value is cut at the first ';', and the blank before it is trimmed.
    f.GetValueWithoutParameters(v);
    EXPECT_EQ(v, "text/plain");
    CMimeField none;
    none.SetValue("text/plain");
    EXPECT_FALSE(none.GetParameter("charset", v));
    none.GetValueWithoutParameters(v);
    EXPECT_EQ(v, "text/plain");
}

TEST(MessageLoad, InlineUuencodeBlock) {
    // The uuencode block sits in the plain body after a blank line.
    std::string text = "Subject: files\r\n\r\nHello\r\n\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n";
    CMimeMessage m;
    EXPECT_EQ(LoadExact(m, text), static_cast<int>(text.size()));
    // The text before the begin line becomes the content, without its trailing CR LF pairs. The
    // message type is set to "uuencode".
    EXPECT_EQ(Content(&m), "Hello");
    EXPECT_STREQ(m.GetContentType(), "uuencode");
    auto parts = Parts(m);
    ASSERT_EQ(parts.size(), 1u);
    // The part's name comes from the begin line, and its type falls back to
    // application/octet-stream.
    EXPECT_STREQ(parts[0]->GetContentType(), "application/octet-stream; name=\"a.txt\"");
    EXPECT_EQ(parts[0]->GetName(), "a.txt");
    EXPECT_STREQ(parts[0]->GetTransferEncoding(), "uuencode");
    // The part's content runs from the line after "begin" through "end\r\n".
    EXPECT_EQ(Content(parts[0]), "#86)C\r\n`\r\nend\r\n");
    CBodyList list;
    EXPECT_EQ(m.GetAttachmentList(list), 1);
    EXPECT_EQ(list.front(), parts[0]);

    // With a Content-Type of its own the message keeps its type and lists no attachment.
    CMimeMessage typed;
    LoadExact(typed, "Content-Type: text/plain\r\n" + text);
    EXPECT_EQ(typed.GetMediaType(), MEDIA_TEXT);
    CBodyList none;
    EXPECT_EQ(typed.GetAttachmentList(none), 0);
    // A part is still created for the block.
    EXPECT_EQ(Parts(typed).size(), 1u);
}

TEST(MessageLoad, FailuresLeaveTheModelEmpty) {
    const char* cases[] = {
        "Subject: bare\nFrom: lf\n\nbody\n",  // bare LF line ends
        "Subject: no end of line",            // last field without CR LF
        "",
    };
    for (const char* text : cases) {
        CMimeMessage m;
        EXPECT_EQ(LoadExact(m, text), 0) << text;
        EXPECT_TRUE(m.GetFields().empty());
        EXPECT_EQ(m.GetContent(), nullptr);
    }
    // A header that runs to the end of the data consumes exactly the data.
    CMimeMessage m;
    // 19 = "Subject: x\r\n" (12) + "To: y\r\n" (7).
    EXPECT_EQ(LoadExact(m, "Subject: x\r\nTo: y\r\n"), 19);
    EXPECT_EQ(m.GetFields().size(), 2u);
}

TEST(MessageLoad, MultipartWithoutDelimiterOrBoundary) {
    CMimeMessage noDelimiter;
    // A declared boundary that never appears as a delimiter leaves the whole body as content and
    // no parts.
    LoadExact(noDelimiter, "Content-Type: multipart/mixed; boundary=zz\r\n\r\njust text\r\n");
    EXPECT_EQ(Content(&noDelimiter), "just text\r\n");
    EXPECT_TRUE(noDelimiter.GetParts().empty());
    CMimeMessage noBoundary;
    // Without a boundary parameter, "--" lines are not delimiters.
    LoadExact(noBoundary, "Content-Type: multipart/mixed\r\n\r\n--\r\nx\r\n");
    EXPECT_EQ(Content(&noBoundary), "--\r\nx\r\n");
    EXPECT_TRUE(noBoundary.GetParts().empty());
}

// A part ends where the next delimiter begins: its searches never run into the following text.
TEST(MessageLoad, PartSliceEndsItsData) {
    // The outer boundary b cuts four slices. The third slice's inner closing "--c--" has no CR LF
    // of its own, because that CR LF belongs to the following outer delimiter.
    std::string text =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nSubject: unterminated\r\n\r\n--b\r\n"  // header runs to the end of its slice
        "Subject: broken"
        "\r\n--b\r\n"  // last field without CR LF in its slice
        "Content-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\n\r\nleaf\r\n--c--"  // closing line cut by the slice
        "\r\n--b\r\n\r\nlast\r\n--b--\r\n";
    CMimeMessage m;
    EXPECT_EQ(LoadExact(m, text), static_cast<int>(text.size()));
    auto parts = Parts(m);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]->GetFields().size(), 1u);  // a header that runs to the end of its slice
    EXPECT_EQ(Content(parts[0]), "");
    EXPECT_TRUE(parts[1]->GetFields().empty());  // kept, empty
    EXPECT_EQ(parts[1]->GetContent(), nullptr);
    auto nested = Parts(*parts[2]);
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(Content(nested[0]), "leaf");
    EXPECT_EQ(Content(parts[3]), "last");
}

// Each level opens a multipart with its own boundary b<i>x, followed at once by that delimiter and
// the next level's header. No closing delimiters are written, and the text after the last header
// is "innermost".
std::string Nested(int levels) {
    std::string head, tail;
    for (int i = 0; i < levels; ++i) {
        std::string b = "b" + std::to_string(i) + "x";
        head += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
    }
    return head + "\r\ninnermost";
}

// The message itself counts as level 1, and level k carries boundary b<k-1>x. At level 100
// splitting stops: the header names b99x, but the content starting with "--b99x" is kept raw.
TEST(MessageLoad, NestingStopsAtOneHundredLevels) {
    CMimeMessage m;
    std::string text = Nested(150);
    EXPECT_EQ(LoadExact(m, text), static_cast<int>(text.size()));
    CMimeBody* body = &m;
    int levels = 1;
    while (CMimeBody* child = body->GetFirstPart()) {
        body = child;
        ++levels;
    }
    EXPECT_EQ(levels, kMimeMaxNesting);
    std::string rest = Content(body);
    EXPECT_EQ(rest.rfind("--b99x\r\nContent-Type: multipart/mixed; boundary=b100x\r\n", 0), 0u);
    EXPECT_NE(rest.find("innermost"), std::string::npos);
    CBodyList leaves;
    EXPECT_EQ(m.GetBodyPartList(leaves), 0);  // the 100th level is still multipart, without children
}

TEST(MessageLoad, HugeNestingAndDeepTreesEndWithoutRecursion) {
    CMimeMessage m;
    std::string text = Nested(20000);
    // All 20000 levels' bytes are consumed, though splitting stops at the nesting limit.
    EXPECT_EQ(LoadExact(m, text), static_cast<int>(text.size()));

    // A tree built far deeper than loading allows is destroyed without recursion.
    auto built = std::make_unique<CMimeMessage>();
    CMimeBody* body = built.get();
    for (int i = 0; i < 300000; ++i) body = body->CreatePart("multipart");
    built->Clear();
    EXPECT_TRUE(built->GetParts().empty());
    body = built.get();
    // Calling CreatePart on a text part still nests, so reset must tear down a chain 300000 levels
    // deep.
    for (int i = 0; i < 300000; ++i) body = body->CreatePart("text");
    built.reset();
}

TEST(MessageLoad, GetMessageLoadsContentAsMessage) {
    CMimeMessage outer;
    LoadExact(outer, "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body");
    CMimeMessage inner;
    // GetMessage parses the content of a message/rfc822 body as a message and returns a positive
    // count.
    EXPECT_GT(outer.GetMessage(inner), 0);
    EXPECT_STREQ(inner.GetFieldValue("Subject"), "inner");
    EXPECT_EQ(Content(&inner), "inner body");
}

TEST(MessageLoad, EncodedWordsOfFieldValuesAreDecoded) {
    CMimeMessage m;
    // "X-Raw:no-space" has no blank after its colon and is still read.
    LoadExact(m, "Subject: =?utf-8?B?w6l0w6k=?= ok\r\nX-Raw:no-space\r\n\r\n");
    const CMimeField* f = m.GetField("SUBJECT");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetValue(), "\xc3\xa9t\xc3\xa9 ok");
    EXPECT_EQ(f->GetCharset(), "utf-8");
    EXPECT_STREQ(m.GetFieldValue("x-raw"), "no-space");
    // Lookups ignore case, and a missing field gives null.
    EXPECT_EQ(m.GetFieldValue("missing"), nullptr);
}

}  // namespace
