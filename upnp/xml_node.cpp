/*
 * Builds a tree of shared XMLNodeRecord objects from a NUL-terminated text and exposes it through
 * XMLNode handles. XMLParser tokenizes lazily with NextToken while ParseElement recurses once per
 * element: ParseTag reads a start tag's attributes, then the content loop adds text runs, child
 * elements and verbatim sections through the Add* methods. Failures are stored in the parser's
 * error and unwind as false returns. An end tag naming an outer element is parked in the
 * pending-end fields so each enclosing ParseElement returns until the named one. Parse then turns
 * the error into an XMLParseResult and can search the tree for a named element.
 */
#include "upnp/xml_node.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <optional>

// One element. Children are owned by their parent's array; `parent` does not keep it alive.
struct XMLNodeRecord {
    // When added by the parser, opener and closer point at the static strings of kVerbatimTags and
    // are not owned.
    struct Verbatim {
        const char* opener;
        std::string value;
        const char* closer;
    };
    struct Attribute {
        std::string name;
        std::optional<std::string> value;
    };
    std::optional<std::string> name;  // none for the top record
    bool isDeclaration = false;
    std::weak_ptr<XMLNodeRecord> parent;
    std::vector<std::shared_ptr<XMLNodeRecord>> children;
    // Texts, children and verbatims are kept in separate lists, so the order in which they were
    // interleaved in the source is not recorded.
    std::vector<std::string> texts;
    std::vector<Verbatim> verbatims;
    std::vector<Attribute> attributes;
};

namespace {

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// False when either side is absent, so the unnamed top record and a null query never match;
// otherwise compares ignoring case.
bool NameEquals(const std::optional<std::string>& name, const char* other) {
    return name && other && strcasecmp(name->c_str(), other) == 0;
}

struct VerbatimTag {
    const char* opener;
    const char* closer;
};
// NextToken tests these in order, before any other token and ignoring case, so "<pre>" also opens
// a section; the closer is later found by FindCloser with an exact, case-sensitive match.
const VerbatimTag kVerbatimTags[] = {
    {"<![CDATA[", "]]>"}, {"<PRE>", "</PRE>"}, {"<Script>", "</Script>"}, {"<!--", "-->"}, {"<!DOCTYPE", ">"},
};

enum TokenKind {
    kTokText = 0,
    kTokQuoted = 1,
    kTokOpen = 2,        // "<"
    kTokOpenEnd = 3,     // "</"
    kTokClose = 4,       // ">"
    kTokEquals = 5,      // "="
    kTokOpenDecl = 6,    // "<?"
    kTokCloseEmpty = 7,  // "/>"
    kTokVerbatim = 8,
    kTokEnd = 9,
};

// start and length index into the parser's text; verbatim is set only for kTokVerbatim, and an end
// token has start equal to the text length.
struct Token {
    TokenKind kind = kTokEnd;
    size_t start = 0;
    size_t length = 0;
    const VerbatimTag* verbatim = nullptr;
};

}  // namespace

// Holds no copy of the text: the caller's buffer must stay valid for the whole parse, and pos is
// the single cursor shared by every method.
struct XMLParser {
    const char* text;
    size_t length;
    size_t pos = 0;
    // Holds the last code set; Parse treats XML_END_TAG_MISMATCH as non-fatal, and it can be
    // overwritten by a later Fail.
    int32_t error = XML_OK;
    // The end tag that closes elements up to the one it names.
    size_t pendingEnd = 0;
    size_t pendingEndLength = 0;
    bool hasPendingEnd = false;

    Token NextToken() {
        while (pos < length && IsBlank(text[pos])) ++pos;
        Token t;
        t.start = pos;
        if (pos >= length) return t;
        for (const VerbatimTag& tag : kVerbatimTags) {
            size_t n = std::strlen(tag.opener);
            if (length - pos >= n && strncasecmp(text + pos, tag.opener, n) == 0) {
                t.kind = kTokVerbatim;
                t.length = n;
                t.verbatim = &tag;
                pos += n;
                return t;
            }
        }
        char c = text[pos];
        // '\0' stands in for the character past the end, so the one-character lookahead never
        // reads beyond length.
        char next = pos + 1 < length ? text[pos + 1] : '\0';
        if (c == '"' || c == '\'') {
            size_t end = pos + 1;
            while (end < length && text[end] != c && text[end] != '<') ++end;
            if (end < length && text[end] == c) {
                t.kind = kTokQuoted;
                t.length = end + 1 - pos;
                pos = end + 1;
                while (pos < length && IsBlank(text[pos])) ++pos;
                return t;
            }
            return TextToken(t);
        }
        if (c == '<') {
            t.kind = next == '/' ? kTokOpenEnd : next == '?' ? kTokOpenDecl : kTokOpen;
            t.length = t.kind == kTokOpen ? 1 : 2;
        } else if (c == '>') {
            t.kind = kTokClose;
            t.length = 1;
        } else if (c == '=') {
            t.kind = kTokEquals;
            t.length = 1;
        } else if (c == '/' && next == '>') {
            t.kind = kTokCloseEmpty;
            t.length = 2;
        } else {
            return TextToken(t);
        }
        pos += t.length;
        return t;
    }

    // A run up to white space (consumed), "/>", or one of "<", "=", ">".
    Token TextToken(Token t) {
        t.kind = kTokText;
        // Example: "a=b" gives the text "a", then "=", then the text "b"; one trailing blank is
        // consumed here and NextToken skips any others.
        size_t end = pos + 1;  // the first character always belongs to the run
        while (end < length) {
            char c = text[end];
            if (IsBlank(c) || c == '<' || c == '=' || c == '>') break;
            if (c == '/' && end + 1 < length && text[end + 1] == '>') break;
            ++end;
        }
        t.length = end - pos;
        pos = end;
        if (pos < length && IsBlank(text[pos])) ++pos;
        return t;
    }

    std::string TokenText(const Token& t) const { return std::string(text + t.start, t.length); }

    // Replaces the five named entities; any other "&" fails the parse.
    bool DecodeEntities(size_t start, size_t count, std::string& out) {
        static const struct {
            const char* name;
            char value;
        } kEntities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
        out.clear();
        size_t end = start + count;
        for (size_t i = start; i < end && text[i] != '\0'; ++i) {
            if (text[i] != '&') {
                out += text[i];
                continue;
            }
            bool known = false;
            for (const auto& e : kEntities) {
                size_t n = std::strlen(e.name);
                // The length check keeps an entity from matching bytes past the end of the range.
                if (end - (i + 1) >= n && strncasecmp(text + i + 1, e.name, n) == 0) {
                    out += e.value;
                    i += n;
                    known = true;
                    break;
                }
            }
            if (!known) {
                std::string rest;
                // Collects up to 11 characters, or up to and including the first ";", only to show
                // the unknown entity in the message.
                for (size_t j = i + 1; j < end && text[j] != '\0' && rest.size() < 11; ++j) {
                    rest += text[j];
                    if (text[j] == ';') break;
                }
                std::printf("unknown escape character: '&%s'\n", rest.c_str());
                std::fflush(stdout);
                error = XML_UNKNOWN_ENTITY;
                return false;
            }
        }
        return true;
    }

    // True when the end tag at `start` names `record`: its name matches the start of the tag's
    // name and the character after that is white space, "/", "<", "=" or ">".
    bool EndTagNames(const XMLNodeRecord& record, size_t start, size_t tagLength) const {
        if (!record.name) return false;
        size_t n = record.name->size();
        if (n > tagLength || strncasecmp(record.name->c_str(), text + start, n) != 0) return false;
        char after = start + n < length ? text[start + n] : '\0';
        return IsBlank(after) || after == '/' || after == '<' || after == '=' || after == '>';
    }

    // A pending text run [runStart, end), trailing white space cut.
    std::string RunText(size_t runStart, size_t end) const {
        while (end > runStart && IsBlank(text[end - 1])) --end;
        return std::string(text + runStart, end - runStart);
    }

    bool Fail(int32_t code) {
        error = code;
        return false;
    }

    // Parses the content of `node` (the top record starts in content mode, a new element in tag
    // mode just after its name). False at the end of the text or on an error.
    bool ParseElement(XMLNode node, bool contentMode, int depth) {
        XMLNodeRecord& rec = *node.m_record;
        if (!contentMode) {
            if (!ParseTag(node, contentMode)) return false;
            if (!contentMode) return true;  // "/>"
        }
        constexpr size_t kNoRun = static_cast<size_t>(-1);
        size_t runStart = kNoRun;  // start of the pending text run
        for (;;) {
            Token t = NextToken();
            switch (t.kind) {
            // Running out of text leaves open elements unclosed without setting an error, so Parse
            // still returns the tree.
            case kTokEnd: return false;
            case kTokText:
            case kTokQuoted:
            case kTokEquals:
                if (runStart == kNoRun) runStart = t.start;
                break;
            case kTokOpen:
            case kTokOpenDecl: {
                if (runStart != kNoRun) node.AddText(RunText(runStart, t.start).c_str());
                runStart = kNoRun;
                Token name = NextToken();
                if (name.kind == kTokEnd) return false;
                if (name.kind != kTokText) return Fail(XML_MISSING_NAME);
                // The top record is at depth 0, so an element at depth 256 cannot get a child.
                if (depth >= kXmlMaxDepth) return Fail(XML_TOO_DEEP);
                // For "<?xml version="1.0"?><root/>" the declaration gets the attribute version,
                // and the trailing "?" is dropped in ParseTag. Since nothing closes it, root
                // becomes the declaration's child.
                XMLNode child = node.AddChild(TokenText(name).c_str(), t.kind == kTokOpenDecl);
                if (!ParseElement(child, false, depth + 1)) return false;
                // Example "<a><b><c></a>": c parks "</a>"; b does not match and returns true; a
                // matches and clears the pending end; the top record then continues with error
                // XML_END_TAG_MISMATCH.
                if (!hasPendingEnd) break;
                if (!rec.name) return Fail(XML_UNMATCHED);
                if (EndTagNames(rec, pendingEnd, pendingEndLength)) hasPendingEnd = false;
                return true;
            }
            case kTokOpenEnd: {
                if (runStart != kNoRun) {
                    std::string decoded;
                    size_t end = t.start;
                    while (end > runStart && IsBlank(text[end - 1])) --end;
                    // An unknown entity in the text before an end tag fails the whole parse.
                    if (!DecodeEntities(runStart, end - runStart, decoded)) return false;
                    node.AddText(decoded.c_str());
                }
                runStart = kNoRun;
                Token name = NextToken();
                if (name.kind == kTokEnd) return false;
                if (name.kind != kTokText) return Fail(XML_BAD_END_TAG);
                Token close = NextToken();
                if (close.kind == kTokEnd) return false;
                if (close.kind != kTokClose) return Fail(XML_BAD_END_TAG);
                // A mismatching end tag still returns true; the caller decides whether the parked
                // tag closes it.
                if (!EndTagNames(rec, name.start, name.length)) {
                    error = XML_END_TAG_MISMATCH;
                    pendingEnd = name.start;
                    pendingEndLength = name.length;
                    hasPendingEnd = true;
                }
                return true;
            }
            case kTokClose:
            case kTokCloseEmpty: return Fail(XML_MISPLACED_TOKEN);
            case kTokVerbatim: {
                if (runStart != kNoRun) node.AddText(RunText(runStart, t.start).c_str());
                runStart = kNoRun;
                // The search starts just after the opener, and the value is the raw bytes up to
                // the closer, undecoded; for example, "<!--x-->" stores "x" and moves pos past
                // "-->".
                const char* found = FindCloser(t.verbatim->closer);
                if (!found) return Fail(XML_UNMATCHED);
                size_t valueEnd = static_cast<size_t>(found - text);
                std::string value(text + pos, valueEnd - pos);
                node.AddVerbatim(t.verbatim->opener, value.c_str(), t.verbatim->closer);
                pos = valueEnd + std::strlen(t.verbatim->closer);
                break;
            }
            }
        }
    }

    // Null when the closer does not occur at or after pos.
    const char* FindCloser(const char* closer) const {
        size_t n = std::strlen(closer);
        for (size_t i = pos; i + n <= length; ++i)
            if (std::memcmp(text + i, closer, n) == 0) return text + i;
        return nullptr;
    }

    // The attributes of a start tag, up to ">" (content follows: contentMode set) or "/>".
    bool ParseTag(XMLNode node, bool& contentMode) {
        bool declaration = node.m_record->isDeclaration;
        int state = 0;
        std::string pendingName;
        for (;;) {
            Token t = NextToken();
            if (t.kind == kTokEnd) return false;
            if (state == 0) {
                if (t.kind == kTokText) {
                    pendingName = TokenText(t);
                    state = 1;
                } else if (t.kind == kTokClose || t.kind == kTokCloseEmpty) {
                    contentMode = t.kind == kTokClose;
                    return true;
                } else {
                    return Fail(XML_MISPLACED_TOKEN);
                }
            } else if (state == 1) {
                if (t.kind == kTokText) {
                    node.AddAttribute(pendingName.c_str(), nullptr);
                    pendingName = TokenText(t);
                } else if (t.kind == kTokEquals) {
                    state = 2;
                } else if (t.kind == kTokClose || t.kind == kTokCloseEmpty) {
                    if (declaration && !pendingName.empty() && pendingName.back() == '?') pendingName.pop_back();
                    if (!pendingName.empty()) node.AddAttribute(pendingName.c_str(), nullptr);
                    contentMode = t.kind == kTokClose;
                    return true;
                } else {
                    return Fail(XML_MISPLACED_TOKEN);
                }
            } else {
                // A value may be an unquoted text token. A quoted one is stripped of its quotes,
                // so `"1.0"` becomes 1.0; in a declaration, the unquoted "1?" before ">" becomes
                // "1".
                if (t.kind != kTokText && t.kind != kTokQuoted) return Fail(XML_MISPLACED_TOKEN);
                size_t start = t.start;
                size_t count = t.length;
                if (t.kind == kTokQuoted) {
                    ++start;
                    count -= 2;
                } else if (declaration && count > 0 && text[start + count - 1] == '?') {
                    --count;
                }
                std::string value;
                if (!DecodeEntities(start, count, value)) return false;
                node.AddAttribute(pendingName.c_str(), value.c_str());
                state = 0;
            }
        }
    }

    // Line and column of the current position, from 1.
    void Locate(XMLParseResult& result) const {
        result.line = 1;
        result.column = 1;
        for (size_t i = 0; i < pos && i < length; ++i) {
            if (text[i] == '\n') {
                ++result.line;
                result.column = 1;
            } else {
                ++result.column;
            }
        }
    }
};

// The parser's return value is ignored: only its error decides the outcome. After an unknown
// entity, line and column stay 0.
XMLNode XMLNode::Parse(const char* text, const char* tag, XMLParseResult* result) {
    if (result) *result = XMLParseResult{};
    if (!text) {
        if (result) result->error = XML_NO_TEXT;
        return XMLNode();
    }
    XMLParser parser{text, std::strlen(text)};
    XMLNode top(std::make_shared<XMLNodeRecord>());
    parser.ParseElement(top, true, 0);
    if (parser.error != XML_OK && parser.error != XML_END_TAG_MISMATCH) {
        if (result) {
            result->error = parser.error;
            if (parser.error != XML_UNKNOWN_ENTITY) parser.Locate(*result);
        }
        return XMLNode();
    }
    if (result) result->error = parser.error;
    if (!tag || !*tag) return top;
    XMLNodeRecord* current = top.m_record.get();
    // A non-matching declaration replaces the list being walked and restarts at its first child,
    // so siblings after it in the outer list are not examined. Setting i to the maximum size_t
    // wraps to 0 on the next increment.
    for (size_t i = 0; i < current->children.size(); ++i) {
        const std::shared_ptr<XMLNodeRecord>& child = current->children[i];
        if (NameEquals(child->name, tag)) return XMLNode(child);
        if (child->isDeclaration) {
            current = child.get();
            i = static_cast<size_t>(-1);  // walk the declaration's children from the first
        }
    }
    // This replaces the whole result, including an earlier XML_END_TAG_MISMATCH.
    if (result) *result = XMLParseResult{XML_TAG_NOT_FOUND, 0, 0};
    return XMLNode();
}

const char* XMLNode::Name() const { return m_record && m_record->name ? m_record->name->c_str() : nullptr; }

bool XMLNode::IsDeclaration() const { return m_record && m_record->isDeclaration; }

int XMLNode::CountChildren(const char* name) const {
    if (!m_record) return 0;
    int count = 0;
    for (const auto& child : m_record->children)
        if (NameEquals(child->name, name)) ++count;
    return count;
}

// A negative *position counts as 0. Example: a match at index 2 sets *position to 3, so the next
// call resumes after it.
XMLNode XMLNode::FindNextChild(const char* name, int* position) const {
    if (!m_record) return XMLNode();
    size_t start = position && *position > 0 ? static_cast<size_t>(*position) : 0;
    for (size_t i = start; i < m_record->children.size(); ++i) {
        if (NameEquals(m_record->children[i]->name, name)) {
            if (position) *position = static_cast<int>(i + 1);
            return XMLNode(m_record->children[i]);
        }
    }
    return XMLNode();
}

// Calls FindNextChild n + 1 times sharing one position. A negative n or fewer than n + 1 matches
// gives the empty node.
XMLNode XMLNode::GetChild(const char* name, int n) const {
    int position = 0;
    XMLNode found;
    for (int i = 0; i <= n; ++i) {
        found = FindNextChild(name, &position);
        if (found.IsNull()) break;
    }
    return found;
}

XMLNode XMLNode::GetChildAt(int i) const {
    if (!m_record || i < 0 || static_cast<size_t>(i) >= m_record->children.size()) return XMLNode();
    return XMLNode(m_record->children[i]);
}

int XMLNode::ChildCount() const { return m_record ? static_cast<int>(m_record->children.size()) : 0; }

const char* XMLNode::GetText(int i) const {
    if (!m_record || i < 0 || static_cast<size_t>(i) >= m_record->texts.size()) return nullptr;
    return m_record->texts[i].c_str();
}

int XMLNode::TextCount() const { return m_record ? static_cast<int>(m_record->texts.size()) : 0; }

int XMLNode::AttributeCount() const { return m_record ? static_cast<int>(m_record->attributes.size()) : 0; }

// AttributeCount is 0 for the empty node, so this bounds check also covers a missing record.
const char* XMLNode::AttributeName(int i) const {
    if (i < 0 || i >= AttributeCount()) return nullptr;
    return m_record->attributes[i].name.c_str();
}

const char* XMLNode::AttributeValue(int i) const {
    if (i < 0 || i >= AttributeCount()) return nullptr;
    const auto& value = m_record->attributes[i].value;
    return value ? value->c_str() : nullptr;
}

int XMLNode::VerbatimCount() const { return m_record ? static_cast<int>(m_record->verbatims.size()) : 0; }

const char* XMLNode::GetVerbatim(int i) const {
    if (i < 0 || i >= VerbatimCount()) return nullptr;
    return m_record->verbatims[i].value.c_str();
}

// The parent's vector owns the new record; the child only holds a weak link back.
XMLNode XMLNode::AddChild(const char* name, bool isDeclaration) {
    if (!m_record || !name) return XMLNode();
    auto child = std::make_shared<XMLNodeRecord>();
    child->name = name;
    child->isDeclaration = isDeclaration;
    child->parent = m_record;
    m_record->children.push_back(child);
    return XMLNode(child);
}

// A null value yields an attribute that AttributeValue reports as null.
void XMLNode::AddAttribute(const char* name, const char* value) {
    if (!m_record || !name) return;
    XMLNodeRecord::Attribute attribute{name, std::nullopt};
    if (value) attribute.value = value;
    m_record->attributes.push_back(std::move(attribute));
}

void XMLNode::AddText(const char* text) {
    if (!m_record || !text) return;
    m_record->texts.emplace_back(text);
}

// The opener and closer pointers are stored as given, so they must outlive the record.
void XMLNode::AddVerbatim(const char* opener, const char* value, const char* closer) {
    if (!m_record || !value) return;
    m_record->verbatims.push_back({opener, value, closer});
}
