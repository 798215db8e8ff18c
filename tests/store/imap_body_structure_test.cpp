// The MIME views of a stored message: body structure, body parts and the header map.

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "store/data_mail.h"
#include "store/imap_sections.h"

namespace {

// The text part's body is "Hello\r\n..there". The CRLF before the next delimiter belongs to the
// delimiter, and one leading dot is undone, so the part measures 13 bytes over 2 lines.
const char kMixed[] =
    "From: a@x.test\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XyZ\"\r\n\r\n"
    "--XyZ\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello\r\n..there\r\n"
    "--XyZ\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
    "\r\nQUJD\r\n--XyZ--\r\n";

}  // namespace

// Body sizes, worked through. "one\r\n..two\r\nthree\r\n" is 19 bytes, and one dot is undone,
// giving 18 over 3 lines. "body\r\n\r\n\r\nend\r\n" is 15 over 4 lines. "\r\nend" is 5 over 2
// lines. The folded description is sent as a 13-byte literal: "long", a CRLF, then " folded".
TEST(BodyStructure, PlainMessagesAndTheirSizes) {
    CTempFolder dir;
    struct Case {
        const char* message;
        const char* expected;
    } cases[] = {
        // Three lines, no MIME header; the doubled dot does not count; no encoding is 7BIT.
        {"Subject: s\r\n\r\none\r\n..two\r\nthree\r\n",
         "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 18 3 NIL NIL NIL)"},
        // Empty lines count, and so does a last line without its line end.
        {"From: a@x\r\n\r\nbody\r\n\r\n\r\nend\r\n",
         "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 15 4 NIL NIL NIL)"},
        {"From: a@x\r\n\r\n\r\nend",
         "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 5 2 NIL NIL NIL)"},
        // Bare LF line ends do not load: an empty text part.
        {"Subject: s\n\nbody\n", "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 0 0 NIL NIL NIL)"},
        // The description is Content-Description, not Subject; values are quoted with escapes,
        // or sent as a literal when folded.
        {"Subject: a\r\nContent-Description: a \"q\"\r\nContent-ID: <c\\1>\r\n"
         "Content-Transfer-Encoding: 7Bit\r\n\r\nx\r\n",
         "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") \"<c\\\\1>\" \"a \\\"q\\\"\" \"7Bit\" 3 1 "
         "NIL NIL NIL)"},
        {"Content-Description: long\r\n folded\r\n\r\nx\r\n",
         "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL {13}\r\nlong\r\n folded \"7BIT\" 3 1 NIL "
         "NIL NIL)"},
    };
    // GetBodyStructure takes a file path; dir.Write returns the path of the file it wrote. A
    // missing file gives an empty string.
    for (const Case& c : cases)
        EXPECT_EQ(theDataMail.GetBodyStructure(dir.Write("m.eml", c.message)), c.expected) << c.message;
    EXPECT_EQ(theDataMail.GetBodyStructure(dir.Path() + "/missing.eml"), "");
}

TEST(BodyStructure, MultipartWithTextAndAttachment) {
    CTempFolder dir;
    EXPECT_EQ(theDataMail.GetBodyStructure(dir.Write("m.eml", kMixed)),
              "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 13 2 NIL NIL NIL)"
              "(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") NIL NIL \"base64\" 4 NIL "
              "(\"attachment\" (\"FILENAME\" \"a.pdf\")) NIL) \"MIXED\" "
              "(\"BOUNDARY\" \"XyZ\") NIL NIL)");
    // The BODY form leaves the extension data out.
    EXPECT_EQ(theDataMail.GetBodyStructure(dir.Write("m.eml", kMixed), false),
              "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 13 2)"
              "(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") NIL NIL \"base64\" 4) \"MIXED\")");
}

// Each part is wrapped in a one-part multipart/mixed with boundary "b". The loop adds the outer
// parenthesis and the MIXED suffix to every expectation. Non-text parts show no line count.
TEST(BodyStructure, ParametersAndDispositionsAsWritten) {
    CTempFolder dir;
    const std::string head = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n";
    struct Case {
        const char* part;
        const char* expected;
    } cases[] = {
        // The disposition's file name is no Content-Type parameter.
        {"Content-Type: image/png\r\nContent-Disposition: inline; filename=x.png\r\n\r\nAA\r\n",
         "(\"IMAGE\" \"PNG\" NIL NIL NIL \"7BIT\" 2 NIL (\"inline\" (\"FILENAME\" \"x.png\")) NIL)"},
        // A name without Content-Disposition: no disposition.
        {"Content-Type: text/plain; name=n.txt\r\n\r\nA\r\n",
         "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\" \"NAME\" \"n.txt\") NIL NIL \"7BIT\" 1 1 NIL NIL NIL)"},
        // Every parameter, in order; quoted values unquoted, folded ones unfolded.
        {"Content-Type: text/plain; charset=utf-8; format=flowed;\r\n delsp=yes\r\n\r\nA\r\n",
         "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\" \"FORMAT\" \"flowed\" \"DELSP\" \"yes\") NIL NIL \"7BIT\" 1 1 "
         "NIL NIL NIL)"},
        {"Content-Type: application/x-y; Name=\"a \\\"b\\\".pdf\"; x-mode = \"on\r\n off\"\r\n"
         "Content-Disposition: attachment; filename=\"a.pdf\"; size=3\r\n\r\nABC\r\n",
         "(\"APPLICATION\" \"X-Y\" (\"NAME\" \"a \\\"b\\\".pdf\" \"X-MODE\" \"on off\") NIL NIL \"7BIT\" 3 NIL "
         "(\"attachment\" (\"FILENAME\" \"a.pdf\" \"SIZE\" \"3\")) NIL)"},
        {"Content-Type: text/plain\r\nContent-Disposition: inline\r\n\r\nA\r\n",
         "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 1 1 NIL (\"inline\" NIL) NIL)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(theDataMail.GetBodyStructure(dir.Write("1.eml", head + c.part + "--b--\r\n")),
                  std::string("(") + c.expected + " \"MIXED\" (\"BOUNDARY\" \"b\") NIL NIL)")
            << c.part;
}

// This builds 150 multiparts, each nested inside the one before. The output must still balance its
// parentheses and nest no deeper than 101, so the structure stops before reaching every level.
TEST(BodyStructure, DeepNestingEnds) {
    CTempFolder dir;
    std::string message;
    for (int i = 0; i < 150; ++i)
        message += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) +
                   "\r\n";
    message += "Content-Type: text/plain\r\n\r\ndeep\r\n";
    std::string s = theDataMail.GetBodyStructure(dir.Write("m.eml", message));
    // Raw characters can be counted here because none of the quoted values in this output contain
    // parentheses.
    size_t depth = 0, deepest = 0;
    for (char c : s) {
        if (c == '(') deepest = std::max(deepest, ++depth);
        if (c == ')') --depth;
    }
    EXPECT_EQ(depth, 0u);
    EXPECT_LE(deepest, 101u);
}

// Parts 0 and 1 both give the first part, and a number past the last part gives an empty string.
// For a message that is not multipart, any number (7 here) gives the whole body with leading dots
// undone, trailing CRLF kept.
TEST(BodyPart, NumbersCountTheMessagesOwnChildren) {
    CTempFolder dir;
    std::string mixed = dir.Write("m.eml", kMixed);
    EXPECT_EQ(theDataMail.GetBodyPart(mixed, 0), "Hello\r\n.there");
    EXPECT_EQ(theDataMail.GetBodyPart(mixed, 1), "Hello\r\n.there");
    EXPECT_EQ(theDataMail.GetBodyPart(mixed, 2), "QUJD");
    EXPECT_EQ(theDataMail.GetBodyPart(mixed, 3), "");
    std::string plain = dir.Write("p.eml", "Subject: s\r\n\r\n..a\r\nb\r\n");
    EXPECT_EQ(theDataMail.GetBodyPart(plain, 7), ".a\r\nb\r\n");
    EXPECT_EQ(theDataMail.GetBodyPart(dir.Path() + "/none.eml", 1), "");
}

// Keys are lower-cased field names, and each value is the field's whole first line, name included.
// A later field of the same name replaces an earlier one. Continuation lines, lines without a
// colon and the body are all skipped. On success the entries the map held before are gone, as the
// expected map shows.
TEST(HeaderMap, LaterFieldsWinAndFoldedLinesGiveTheirFirstLine) {
    CTempFolder dir;
    std::map<std::string, std::string> map = {{"old", "entry"}};
    ASSERT_TRUE(
        theDataMail.ReadHeaderMap(map, dir.Write("m.eml",
                                                 "Received: one\r\nReceived: two\r\nSubject:  Hello\r\n\tworld\r\n"
                                                 "no colon\r\n X-Cont: no\r\n\r\nBody: no\r\n")));
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"received", "Received: two"}, {"subject", "Subject:  Hello"}}));
    map = {{"kept", "yes"}};
    // When the file is missing, the call returns false and leaves the map untouched.
    EXPECT_FALSE(theDataMail.ReadHeaderMap(map, dir.Path() + "/none.eml"));
    EXPECT_EQ(map.size(), 1u);
}

namespace {

// A multipart of a text and a forwarded message, forwarded levels times; the innermost message
// is a plain text.
std::string Forwarded(int levels) {
    // Level n holds "text n" as part 1, with no header of its own, and Forwarded(n - 1) as a
    // message/rfc822 part 2. Level 0 ends the recursion with a plain message.
    if (levels == 0) return "Subject: level 0\r\n\r\ndeep\r\n";
    std::string n = std::to_string(levels);
    return "Subject: level " + n + "\r\nContent-Type: multipart/mixed; boundary=b" + n + "\r\n\r\n--b" + n +
           "\r\n\r\ntext " + n + "\r\n--b" + n + "\r\nContent-Type: message/rfc822\r\n\r\n" + Forwarded(levels - 1) +
           "\r\n--b" + n + "--\r\n";
}

ImapSection Section(std::vector<int> part, ImapSection::Kind kind = ImapSection::Whole) {
    ImapSection s;
    s.part = std::move(part);
    s.kind = kind;
    return s;
}

}  // namespace

// At each level, appending 1 to the path reaches that level's text and appending 2 reaches the
// forwarded message. Mime gives the part's own header. Header and Text split the inner message at
// its first empty line. HeaderFields returns only the named field, followed by the empty line.
TEST(Sections, NestedPartsOfForwardedMessages) {
    const std::string text = Forwarded(5);
    std::vector<int> path;
    for (int level = 5; level > 0; --level) {
        std::vector<int> text1 = path;
        text1.push_back(1);
        EXPECT_EQ(ImapSectionText(text, Section(text1)), "text " + std::to_string(level));
        path.push_back(2);
        // The forwarded message whole, its header and its text.
        std::string inner = Forwarded(level - 1);
        EXPECT_EQ(ImapSectionText(text, Section(path)), inner);
        EXPECT_EQ(ImapSectionText(text, Section(path, ImapSection::Mime)), "Content-Type: message/rfc822\r\n\r\n");
        size_t split = inner.find("\r\n\r\n") + 4;
        EXPECT_EQ(ImapSectionText(text, Section(path, ImapSection::Header)), inner.substr(0, split));
        EXPECT_EQ(ImapSectionText(text, Section(path, ImapSection::Text)), inner.substr(split));
        ImapSection fields = Section(path, ImapSection::HeaderFields);
        fields.fields = {"subject"};
        EXPECT_EQ(ImapSectionText(text, fields), "Subject: level " + std::to_string(level - 1) + "\r\n\r\n");
    }
    // The innermost message is not multipart: part 1 is its text, and nothing lies beyond it.
    path.push_back(1);
    EXPECT_EQ(ImapSectionText(text, Section(path)), "deep\r\n");
    path.push_back(1);
    EXPECT_EQ(ImapSectionText(text, Section(path)), "");
    EXPECT_EQ(ImapSectionText(text, Section({3})), "");
    EXPECT_EQ(ImapSectionText(text, Section({1}, ImapSection::Header)), "");  // a text has none

    CTempFolder dir;
    std::string structure = theDataMail.GetBodyStructure(dir.Write("m.eml", text));
    // There is one MESSAGE/RFC822 entry for each of the five forwarded levels. The innermost one's
    // envelope carries the subject "level 0", and its body is "deep" plus CRLF: 6 bytes over 1
    // line.
    size_t messages = 0;
    for (size_t at = structure.find("\"MESSAGE\" \"RFC822\""); at != std::string::npos;
         at = structure.find("\"MESSAGE\" \"RFC822\"", at + 1))
        ++messages;
    EXPECT_EQ(messages, 5u);
    EXPECT_NE(structure.find("(NIL \"level 0\" NIL NIL NIL NIL NIL NIL NIL NIL) (\"TEXT\" \"PLAIN\" "
                             "(\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 6 1 NIL NIL NIL) 3"),
              std::string::npos)
        << structure;
}

TEST(BodyStructure, FoldedBoundaryAndDigestParts) {
    CTempFolder dir;
    // The boundary parameter folded inside its quotes is "foo bar".
    const std::string folded =
        "Content-Type: multipart/mixed; boundary=\"foo\r\n bar\"\r\n\r\n--foo bar\r\n\r\none\r\n"
        "--foo bar\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n--foo bar--\r\n";
    // Inside the quotes, unfolding drops the CRLF and keeps the space, so the boundary becomes
    // "foo bar". The first part has no header and is reported as text/plain: "one", 3 bytes over 1
    // line.
    EXPECT_EQ(theDataMail.GetBodyStructure(dir.Write("1.eml", folded)),
              "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3 1 NIL NIL NIL)"
              "(\"TEXT\" \"HTML\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 10 1 NIL NIL NIL) \"MIXED\" "
              "(\"BOUNDARY\" \"foo bar\") NIL NIL)");
    EXPECT_EQ(ImapSectionText(folded, Section({1})), "one");
    EXPECT_EQ(ImapSectionText(folded, Section({2})), "<p>two</p>");

    // A digest's parts without a Content-Type are messages; one with its own type keeps it.
    const std::string inner = "Subject: in\r\n\r\nhi\r\n";
    // In the digest, part 1 has no header, so it is taken as message/rfc822. Its size is 17, for
    // "Subject: in", the empty line and "hi". Part 2 keeps its declared text/plain type, so asking
    // for its Header gives an empty string.
    const std::string digest = "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\n" + inner +
                               "--d\r\nContent-Type: text/plain\r\n\r\nnote\r\n--d--\r\n";
    EXPECT_EQ(theDataMail.GetBodyStructure(dir.Write("2.eml", digest)),
              "((\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 17 (NIL \"in\" NIL NIL NIL NIL NIL NIL NIL NIL) "
              "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 2 1 NIL NIL NIL) 3 NIL NIL NIL)"
              "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 4 1 NIL NIL NIL) \"DIGEST\" "
              "(\"BOUNDARY\" \"d\") NIL NIL)");
    EXPECT_EQ(ImapSectionText(digest, Section({1}, ImapSection::Header)), "Subject: in\r\n\r\n");
    EXPECT_EQ(ImapSectionText(digest, Section({1, 1})), "hi");
    EXPECT_EQ(ImapSectionText(digest, Section({2}, ImapSection::Header)), "");
}
