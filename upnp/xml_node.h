#pragma once
// A small, forgiving DOM-style XML parser for gateway descriptions and SOAP replies. It accepts
// unclosed elements at the end of the text, lets an end tag close inner elements up to the one it
// names, treats "<?" elements as ordinary elements that hold the rest of the document, and keeps
// comments, CDATA and a few other sections as verbatim items. Name comparisons ignore case.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Error codes of a parse.
enum XMLError : int32_t {
    XML_OK = 0,
    XML_END_TAG_MISMATCH = 1,  // tolerated: the tree is returned
    XML_UNKNOWN_ENTITY = 2,    // an "&" that is none of the five named entities
    XML_MISSING_NAME = 4,      // "<" or "<?" not followed by a name
    XML_BAD_END_TAG = 5,       // "</" not followed by a name and ">"
    XML_UNMATCHED = 7,         // a verbatim section without its closer, or a stray end tag
    XML_MISPLACED_TOKEN = 8,   // ">" or "/>" in content, or a token that does not fit a tag
    XML_NO_TEXT = 10,          // no text was given
    XML_TAG_NOT_FOUND = 12,    // the element named by the caller was not found
    XML_TOO_DEEP = 13,         // elements nested deeper than kXmlMaxDepth
};

// Elements may nest this deep; one more level ends the parse with XML_TOO_DEEP.
constexpr int kXmlMaxDepth = 256;

struct XMLParseResult {
    int32_t error = 0;
    int32_t line = 0;    // from 1, for codes 4, 5, 7, 8 and 13; else 0
    int32_t column = 0;  // from 1, likewise
};

struct XMLNodeRecord;

// A handle to one element (or to the unnamed top record of a document). Copies share the
// record; a handle keeps its own subtree alive. The empty node has no record.
class XMLNode {
public:
    XMLNode() = default;

    // Parses `text`. Without a tag (null or empty) the top record, whose children are the
    // top-level elements; with a tag the element of that name among the top record's children,
    // descending into "<?" elements that do not match. Any error other than 0 and 1 gives the
    // empty node.
    static XMLNode Parse(const char* text, const char* tag = nullptr, XMLParseResult* result = nullptr);

    bool IsNull() const { return !m_record; }
    // The element's name; null for the top record and the empty node.
    const char* Name() const;
    bool IsDeclaration() const;

    int CountChildren(const char* name) const;
    // The first child named `name` at or after *position (from the first child when position is
    // null); on a find *position becomes its index + 1.
    XMLNode FindNextChild(const char* name, int* position = nullptr) const;
    // The n-th child (from 0) named `name`.
    XMLNode GetChild(const char* name, int n = 0) const;
    // The i-th child whatever its name.
    XMLNode GetChildAt(int i) const;
    int ChildCount() const;

    // The i-th text, or null when there is none.
    const char* GetText(int i = 0) const;
    int TextCount() const;
    int AttributeCount() const;
    // Name and value of the i-th attribute; the value is null for an attribute without "=".
    const char* AttributeName(int i) const;
    const char* AttributeValue(int i) const;
    int VerbatimCount() const;
    // The value of the i-th verbatim section, without its opener and closer.
    const char* GetVerbatim(int i) const;

    // Building operations of the parser. A null name, text or value adds nothing.
    XMLNode AddChild(const char* name, bool isDeclaration);
    void AddAttribute(const char* name, const char* value);
    void AddText(const char* text);
    void AddVerbatim(const char* opener, const char* value, const char* closer);

private:
    explicit XMLNode(std::shared_ptr<XMLNodeRecord> record) : m_record(std::move(record)) {}
    std::shared_ptr<XMLNodeRecord> m_record;
    friend struct XMLParser;
};
