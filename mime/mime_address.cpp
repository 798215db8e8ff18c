#include "mime/mime_address.h"

namespace {

struct Token {
    enum Type { Atom, Quoted, DomainLiteral, Comment, Special };
    Type type = Atom;
    char special = 0;
    std::string text;  // an atom, a quoted string unquoted, a comment's text
    std::string raw;   // as written: a quoted string with its quotes, a literal with its brackets
    bool spaceBefore = false;
};

bool IsSpecial(char c) {
    switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case ':':
    case ';':
    case '@':
    case '\\':
    case ',':
    case '.':
    case '"': return true;
    default: return false;
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads what stands between an opening character and its closer; a backslash keeps the next
// character. Comments nest. p is after the opener and ends after the closer (or at the end).
void ReadEnclosed(std::string_view v, size_t& p, char close, bool nests, std::string& text, std::string& raw) {
    int depth = 1;
    for (; p < v.size(); ++p) {
        char c = v[p];
        if (c == '\\' && p + 1 < v.size()) {
            raw += c;
            raw += v[p + 1];
            text += v[++p];
            continue;
        }
        if (nests && c == '(') ++depth;
        if (c == close && --depth == 0) {
            ++p;
            return;
        }
        raw += c;
        text += c;
    }
}

std::vector<Token> Tokenize(std::string_view v) {
    std::vector<Token> out;
    bool space = false;
    size_t p = 0;
    while (p < v.size()) {
        char c = v[p];
        if (IsBlank(c)) {
            space = true;
            ++p;
            continue;
        }
        Token t;
        t.spaceBefore = space;
        space = false;
        if (c == '"' || c == '(' || c == '[') {
            t.type = c == '"' ? Token::Quoted : c == '(' ? Token::Comment : Token::DomainLiteral;
            ++p;
            ReadEnclosed(v, p, c == '"' ? '"' : c == '(' ? ')' : ']', c == '(', t.text, t.raw);
            if (t.type == Token::Quoted) t.raw = "\"" + t.raw + "\"";
            if (t.type == Token::DomainLiteral) t.raw = "[" + t.raw + "]";
            if (t.type == Token::Comment) space = true;  // a comment separates like a blank
        } else if (IsSpecial(c)) {
            t.type = Token::Special;
            t.special = c;
            t.raw = t.text = std::string(1, c);
            ++p;
        } else {
            size_t start = p;
            while (p < v.size() && !IsBlank(v[p]) && !IsSpecial(v[p])) ++p;
            t.raw = t.text = std::string(v.substr(start, p - start));
        }
        out.push_back(std::move(t));
    }
    return out;
}

class CAddressParser {
public:
    explicit CAddressParser(std::string_view value) : m_tokens(Tokenize(value)) {}

    std::vector<MimeAddress> Parse() {
        bool inGroup = false;
        while (m_at < m_tokens.size()) {
            if (IsSpecialAt(',')) {
                ++m_at;
                continue;
            }
            if (IsSpecialAt(';')) {
                ++m_at;
                if (inGroup) m_out.push_back(Group(MimeAddress::GroupEnd, ""));
                inGroup = false;
                continue;
            }
            m_comment.clear();
            std::string name, local;
            ReadPhrase(name, local);
            if (IsSpecialAt(':') && !inGroup) {
                ++m_at;
                m_out.push_back(Group(MimeAddress::GroupStart, name));
                inGroup = true;
                continue;
            }
            MimeAddress address;
            if (IsSpecialAt('<')) {
                ++m_at;
                ReadAngleAddress(address);
                address.name = name;
            } else if (IsSpecialAt('@')) {
                ++m_at;
                address.mailbox = local;
                address.host = ReadDomain();
            } else {
                address.mailbox = local;
            }
            SkipToSeparator();
            if (address.name.empty()) address.name = m_comment;
            if (!address.mailbox.empty() || !address.host.empty()) m_out.push_back(std::move(address));
        }
        if (inGroup) m_out.push_back(Group(MimeAddress::GroupEnd, ""));
        return std::move(m_out);
    }

private:
    static MimeAddress Group(MimeAddress::Kind kind, const std::string& name) {
        MimeAddress a;
        a.kind = kind;
        a.mailbox = name;
        return a;
    }

    bool IsSpecialAt(char c) const {
        return m_at < m_tokens.size() && m_tokens[m_at].type == Token::Special && m_tokens[m_at].special == c;
    }

    void NoteComment(const Token& t) {
        std::string text = t.text;
        size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
        if (b != std::string::npos) m_comment = text.substr(b, e - b + 1);
    }

    // Words, quoted strings and dots up to a special that ends them: the display name (words
    // joined by one blank) and the same text as a local part (joined as written).
    void ReadPhrase(std::string& name, std::string& local) {
        for (; m_at < m_tokens.size(); ++m_at) {
            const Token& t = m_tokens[m_at];
            if (t.type == Token::Comment) {
                NoteComment(t);
                continue;
            }
            bool word = t.type == Token::Atom || t.type == Token::Quoted;
            if (!word && !(t.type == Token::Special && t.special == '.')) return;
            if (!name.empty() && t.spaceBefore) name += ' ';
            name += t.text;
            local += t.raw;
        }
    }

    // Atoms, dots and domain literals, joined as written.
    std::string ReadDomain() {
        std::string domain;
        for (; m_at < m_tokens.size(); ++m_at) {
            const Token& t = m_tokens[m_at];
            if (t.type == Token::Comment) NoteComment(t);
            else if (t.type == Token::Atom || t.type == Token::DomainLiteral ||
                     (t.type == Token::Special && t.special == '.'))
                domain += t.raw;
            else break;
        }
        return domain;
    }

    // After "<": an optional route "@a,@b:", the local part, "@" and the domain, up to ">".
    void ReadAngleAddress(MimeAddress& address) {
        while (IsSpecialAt('@')) {
            ++m_at;
            std::string hop = ReadDomain();
            if (!hop.empty()) address.route += (address.route.empty() ? "@" : ",@") + hop;
            while (IsSpecialAt(',')) ++m_at;
            if (IsSpecialAt(':')) {
                ++m_at;
                break;
            }
        }
        std::string ignored;
        ReadPhrase(ignored, address.mailbox);
        if (IsSpecialAt('@')) {
            ++m_at;
            address.host = ReadDomain();
        }
        while (m_at < m_tokens.size() && !IsSpecialAt('>')) ++m_at;
        if (IsSpecialAt('>')) ++m_at;
    }

    // Whatever stands before the next "," or ";" belongs to no address; comments are noted.
    void SkipToSeparator() {
        for (; m_at < m_tokens.size() && !IsSpecialAt(',') && !IsSpecialAt(';'); ++m_at)
            if (m_tokens[m_at].type == Token::Comment) NoteComment(m_tokens[m_at]);
    }

    std::vector<Token> m_tokens;
    size_t m_at = 0;
    std::string m_comment;
    std::vector<MimeAddress> m_out;
};

}  // namespace

std::vector<MimeAddress> ParseAddressList(std::string_view value) { return CAddressParser(value).Parse(); }
