/*
 * Exercises XMLNode::Parse and the node queries. Each parse is checked for the error code and the
 * line and column it reports in XMLParseResult, and for which malformed inputs still give a tree.
 * Other checks cover entity decoding, attributes, comments and CDATA, case-insensitive tag lookup,
 * finding a named element through declarations, handles that outlive their parse, and the nesting
 * limit. Without a name, Parse returns the top record. With a name, it returns the first matching
 * element. Unknown entities are also reported on standard output.
 */
#include <gtest/gtest.h>

#include <string>

#include "upnp/xml_node.h"

namespace {

// What a parse gives: its error code and whether a tree comes back.
struct ParseCase {
    const char* text;
    // tree is checked apart from error, because some non-OK codes still come with a tree.
    int error;
    bool tree;
};

TEST(XmlParse, ErrorCodesAndTolerance) {
    // XML_END_TAG_MISMATCH is the only error here that keeps a tree; every other error gives a
    // null node.
    const ParseCase cases[] = {
        {"<a><b></a>", XML_END_TAG_MISMATCH, true},  // the end tag closes b and a
        {"<a><b></c></a>", XML_UNMATCHED, false},    // names no open element
        {"<a>", XML_OK, true},                       // open at the end of the text
        {"<a>AT&T</a>", XML_UNKNOWN_ENTITY, false},
        {"<a>&#65;</a>", XML_UNKNOWN_ENTITY, false},   // numeric references are not known
        {"<script>x</script>", XML_UNMATCHED, false},  // the closer is "</Script>", exact case
        {"<a><!-- open", XML_UNMATCHED, false},
        {"< >", XML_MISSING_NAME, false},
        {"<a></ >", XML_BAD_END_TAG, false},
        {"<a></a b>", XML_BAD_END_TAG, false},
        {"<a>x > y</a>", XML_MISPLACED_TOKEN, false},
        {"<a =1>", XML_MISPLACED_TOKEN, false},
        {"</x>", XML_END_TAG_MISMATCH, true},  // a stray end tag in the top record ends it
        {"", XML_OK, true},
    };
    for (const ParseCase& c : cases) {
        XMLParseResult result;
        // Unknown-entity cases print a message, as a later test shows; capturing stdout keeps that
        // text out of the test output.
        testing::internal::CaptureStdout();
        XMLNode top = XMLNode::Parse(c.text, nullptr, &result);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.error, c.error) << c.text;
        EXPECT_EQ(!top.IsNull(), c.tree) << c.text;
    }
    XMLParseResult result;
    // Null text is reported as XML_NO_TEXT, not as an empty document, which parses with XML_OK.
    EXPECT_TRUE(XMLNode::Parse(nullptr, nullptr, &result).IsNull());
    EXPECT_EQ(result.error, XML_NO_TEXT);
}

TEST(XmlParse, MismatchedEndTagKeepsTheTree) {
    // Given a name, Parse returns that element itself, so a is the element and b is its child.
    XMLNode a = XMLNode::Parse("<a><b></a><c/>", "a");
    ASSERT_FALSE(a.IsNull());
    EXPECT_EQ(a.CountChildren("b"), 1);
    // After </a> closed b and a, parsing goes on in the top record.
    XMLNode top = XMLNode::Parse("<a><b></a><c/>");
    // Two children: a, and c, which was parsed after the mismatched end tag.
    EXPECT_EQ(top.ChildCount(), 2);
}

TEST(XmlParse, ErrorPositionCountsLinesAndColumns) {
    XMLParseResult result;
    EXPECT_TRUE(XMLNode::Parse("<a>\n  <b>\n x > y", nullptr, &result).IsNull());
    EXPECT_EQ(result.error, XML_MISPLACED_TOKEN);
    EXPECT_EQ(result.line, 3);
    EXPECT_EQ(result.column, 5);  // just after the ">"
}

TEST(XmlParse, TextsEntitiesAndAttributes) {
    // Entities are decoded in text that runs up to an end tag.
    XMLNode a = XMLNode::Parse("<a>x &amp; y</a>", "a");
    ASSERT_STREQ(a.GetText(0), "x & y");
    // Text before a child's start tag is stored as it stands.
    a = XMLNode::Parse("<a>x &amp; y<b/></a>", "a");
    EXPECT_STREQ(a.GetText(0), "x &amp; y");
    // Entity names match in any case, and the spaces around the text are trimmed.
    a = XMLNode::Parse("<a>  &LT;&gt;&Amp;&apos;&quot;  </a>", "a");
    EXPECT_STREQ(a.GetText(0), "<>&'\"");

    // Values may be double-quoted, single-quoted or bare; entities in values are decoded, and a
    // name with no value gives a null value.
    a = XMLNode::Parse("<a q=\"a &lt; b\" x=1 flag s='v'/>", "a");
    ASSERT_EQ(a.AttributeCount(), 4);
    EXPECT_STREQ(a.AttributeName(0), "q");
    EXPECT_STREQ(a.AttributeValue(0), "a < b");
    EXPECT_STREQ(a.AttributeValue(1), "1");
    EXPECT_STREQ(a.AttributeName(2), "flag");
    EXPECT_EQ(a.AttributeValue(2), nullptr);
    EXPECT_STREQ(a.AttributeValue(3), "v");

    // Comments and CDATA are kept in order as verbatim entries, with nothing decoded, apart from
    // the element's text.
    a = XMLNode::Parse("<a><!-- c --><![CDATA[<x>&]]>t</a>", "a");
    ASSERT_EQ(a.VerbatimCount(), 2);
    EXPECT_STREQ(a.GetVerbatim(0), " c ");
    EXPECT_STREQ(a.GetVerbatim(1), "<x>&");
    EXPECT_STREQ(a.GetText(0), "t");
}

TEST(XmlParse, UnknownEntityIsReportedOnStandardOutput) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(XMLNode::Parse("<a>AT&T</a>").IsNull());
    // The quoted name stops at "<" in the first case. In the second it is cut to 12 characters,
    // "&" plus 11 letters, so the ";" never shows.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown escape character: '&T'\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(XMLNode::Parse("<a v=\"&verylongname;x\"/>").IsNull());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown escape character: '&verylongnam'\n");
}

TEST(XmlParse, DeclarationHoldsTheDocumentAndTagsIgnoreCase) {
    // The HTTP headers in front of the declaration become text of the top record; GetText returns
    // it without the trailing CRLFs.
    const char* text =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n"
        "<?xml version='1.0' encoding=\"utf-8\"?><root><x>1</x></root>";
    XMLParseResult result;
    // "ROOT" finds "root" because names match in any case, even though the element sits inside the
    // declaration.
    XMLNode root = XMLNode::Parse(text, "ROOT", &result);
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(result.error, XML_OK);
    EXPECT_STREQ(root.Name(), "root");
    EXPECT_STREQ(root.GetChild("X").GetText(0), "1");

    XMLNode top = XMLNode::Parse(text);
    EXPECT_STREQ(top.GetText(0), "HTTP/1.1 200 OK\r\nContent-Type: text/xml");
    // The declaration is a node of its own: its attributes are version and encoding, and the
    // document's elements are its children.
    XMLNode xml = top.GetChild("xml");
    ASSERT_TRUE(xml.IsDeclaration());
    ASSERT_EQ(xml.AttributeCount(), 2);
    EXPECT_STREQ(xml.AttributeValue(0), "1.0");
    EXPECT_STREQ(xml.AttributeValue(1), "utf-8");
    EXPECT_EQ(xml.CountChildren("root"), 1);

    // An unknown name gives a null node and XML_TAG_NOT_FOUND, even when the document parses
    // without error.
    EXPECT_TRUE(XMLNode::Parse(text, "other", &result).IsNull());
    EXPECT_EQ(result.error, XML_TAG_NOT_FOUND);
    // Only declarations are descended into.
    EXPECT_TRUE(XMLNode::Parse("<a><root/></a>", "root").IsNull());
}

TEST(XmlParse, QueriesByName) {
    // "I" counts as a match, so index 2 of the matches is the last "i", with text "2".
    XMLNode list = XMLNode::Parse("<l><i>0</i><j/><I>1</I><i>2</i></l>", "l");
    EXPECT_EQ(list.CountChildren("i"), 3);
    EXPECT_STREQ(list.GetChild("i", 2).GetText(0), "2");
    EXPECT_TRUE(list.GetChild("i", 3).IsNull());
    // The search starts at child index 1, finds "I" at index 2, and leaves position one past it,
    // at 3.
    int position = 1;
    EXPECT_STREQ(list.FindNextChild("i", &position).GetText(0), "1");
    EXPECT_EQ(position, 3);
    // GetChildAt counts every child whatever its name; with four children, index 4 is out of
    // range.
    EXPECT_STREQ(list.GetChildAt(1).Name(), "j");
    EXPECT_TRUE(list.GetChildAt(4).IsNull());
    // An element with no text returns null, not an empty string.
    EXPECT_EQ(list.GetChild("j").GetText(0), nullptr);
    // A default-constructed node is null, and queries on it return 0 or a null node.
    XMLNode none;
    EXPECT_EQ(none.CountChildren("i"), 0);
    EXPECT_TRUE(none.GetChild("i").IsNull());
}

TEST(XmlParse, ChildHandleOutlivesItsDocument) {
    XMLNode child;
    {
        XMLNode top = XMLNode::Parse("<a><b>kept</b></a>");
        // The handle to b is taken from a top record that goes out of scope at the brace; the next
        // check shows its text is still readable.
        child = top.GetChild("a").GetChild("b");
    }
    EXPECT_STREQ(child.GetText(0), "kept");
}

std::string Nested(int depth) {
    // Builds depth nested "e" elements around the text "x", so the innermost element sits at depth
    // depth.
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
}

TEST(XmlParse, NestingDepthIsLimited) {
    XMLParseResult result;
    // Exactly kXmlMaxDepth levels parse; one more gives XML_TOO_DEEP and a null node.
    EXPECT_FALSE(XMLNode::Parse(Nested(kXmlMaxDepth).c_str(), nullptr, &result).IsNull());
    EXPECT_EQ(result.error, XML_OK);
    EXPECT_TRUE(XMLNode::Parse(Nested(kXmlMaxDepth + 1).c_str(), nullptr, &result).IsNull());
    EXPECT_EQ(result.error, XML_TOO_DEEP);
    // A hostile description: a million open elements end in the same error, not a crash.
    std::string deep;
    // The elements are never closed, so the limit must be hit while elements are still opening.
    for (int i = 0; i < 1000000; ++i) deep += "<d>";
    EXPECT_TRUE(XMLNode::Parse(deep.c_str(), nullptr, &result).IsNull());
    EXPECT_EQ(result.error, XML_TOO_DEEP);
}

}  // namespace
