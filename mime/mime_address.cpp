#include "mime/mime_address.h"

namespace {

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

// One token of the value, a view of it: the text between delimiters is made only when an
// address takes it.
struct Token {
    enum Type { End, Atom, Quoted, DomainLiteral, Comment, Special };
    Type type = End;
    char special = 0;
    std::string_view raw;  // as written, delimiters included
    bool closed = true;    // a quoted string, literal or comment that reached its closer
    bool spaceBefore = false;

    bool Is(char c) const { return type == Special && special == c; }

    // A quoted string unquoted, a comment's or literal's inside, a backslash keeping the next
    // character; an atom or special as it stands.
    void AppendText(std::string& out) const {
        if (type == Atom || type == Special) {
            out += raw;
            return;
        }
        std::string_view inside = raw.substr(1, raw.size() - (closed ? 2 : 1));
        for (size_t i = 0; i < inside.size(); ++i)
            out += inside[i] == '\\' && i + 1 < inside.size() ? inside[++i] : inside[i];
    }

    // As written; a quoted string or literal that runs to the end of the value gets its closer.
    void AppendRaw(std::string& out) const {
        out += raw;
        if (!closed && type == Quoted) out += '"';
        if (!closed && type == DomainLiteral) out += ']';
    }
};

// The tokens of a value one at a time. Comments nest; a comment separates like a blank.
class CAddressLexer {
public:
    explicit CAddressLexer(std::string_view value) : m_v(value) {}

    Token Next() {
        bool space = m_spaceAfterComment;
        m_spaceAfterComment = false;
        while (m_p < m_v.size() && IsBlank(m_v[m_p])) {
            space = true;
            ++m_p;
        }
        Token t;
        t.spaceBefore = space;
        if (m_p == m_v.size()) return t;
        const size_t start = m_p;
        const char c = m_v[m_p];
        if (c == '"' || c == '(' || c == '[') {
            t.type = c == '"' ? Token::Quoted : c == '(' ? Token::Comment : Token::DomainLiteral;
            t.closed = SkipEnclosed(c == '"' ? '"' : c == '(' ? ')' : ']', c == '(');
            if (t.type == Token::Comment) m_spaceAfterComment = true;
        } else if (IsSpecial(c)) {
            t.type = Token::Special;
            t.special = c;
            ++m_p;
        } else {
            t.type = Token::Atom;
            while (m_p < m_v.size() && !IsBlank(m_v[m_p]) && !IsSpecial(m_v[m_p])) ++m_p;
        }
        t.raw = m_v.substr(start, m_p - start);
        return t;
    }

private:
    // From an opener to after its closer (true) or to the end of the value (false); a backslash
    // keeps the next character.
    bool SkipEnclosed(char close, bool nests) {
        int depth = 1;
        for (++m_p; m_p < m_v.size(); ++m_p) {
            const char c = m_v[m_p];
            if (c == '\\' && m_p + 1 < m_v.size()) {
                ++m_p;
                continue;
            }
            if (nests && c == '(') ++depth;
            if (c == close && --depth == 0) {
                ++m_p;
                return true;
            }
        }
        return false;
    }

    std::string_view m_v;
    size_t m_p = 0;
    bool m_spaceAfterComment = false;
};

class CAddressParser {
public:
    CAddressParser(std::string_view value, const std::function<bool(const MimeAddress&)>& each)
        : m_lexer(value), m_each(each) {
        Advance();
    }

    void Parse() {
        bool inGroup = false;
        while (m_tok.type != Token::End) {
            if (m_tok.Is(',')) {
                Advance();
                continue;
            }
            if (m_tok.Is(';')) {
                Advance();
                if (inGroup && !Emit(Group(MimeAddress::GroupEnd, ""))) return;
                inGroup = false;
                continue;
            }
            m_comment.clear();
            std::string name, local;
            ReadPhrase(name, local);
            if (m_tok.Is(':') && !inGroup) {
                Advance();
                if (!Emit(Group(MimeAddress::GroupStart, name))) return;
                inGroup = true;
                continue;
            }
            MimeAddress address;
            if (m_tok.Is('<')) {
                Advance();
                ReadAngleAddress(address);
                address.name = std::move(name);
            } else if (m_tok.Is('@')) {
                Advance();
                address.mailbox = std::move(local);
                ReadDomain(address.host);
            } else {
                address.mailbox = std::move(local);
            }
            SkipToSeparator();
            if (address.name.empty()) address.name = m_comment;
            if ((!address.mailbox.empty() || !address.host.empty()) && !Emit(address)) return;
        }
        if (inGroup) Emit(Group(MimeAddress::GroupEnd, ""));
    }

private:
    static MimeAddress Group(MimeAddress::Kind kind, const std::string& name) {
        MimeAddress a;
        a.kind = kind;
        a.mailbox = name;
        return a;
    }

    bool Emit(const MimeAddress& address) { return m_each(address); }
    void Advance() { m_tok = m_lexer.Next(); }

    void NoteComment() {
        std::string text;
        m_tok.AppendText(text);
        size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
        if (b != std::string::npos) m_comment = text.substr(b, e - b + 1);
    }

    // Words, quoted strings and dots up to a special that ends them: the display name (words
    // joined by one blank) and the same text as a local part (joined as written).
    void ReadPhrase(std::string& name, std::string& local) {
        for (; m_tok.type != Token::End; Advance()) {
            if (m_tok.type == Token::Comment) {
                NoteComment();
                continue;
            }
            const bool word = m_tok.type == Token::Atom || m_tok.type == Token::Quoted;
            if (!word && !m_tok.Is('.')) return;
            if (!name.empty() && m_tok.spaceBefore) name += ' ';
            m_tok.AppendText(name);
            m_tok.AppendRaw(local);
        }
    }

    // Atoms, dots and domain literals, joined as written.
    void ReadDomain(std::string& domain) {
        for (; m_tok.type != Token::End; Advance()) {
            if (m_tok.type == Token::Comment) NoteComment();
            else if (m_tok.type == Token::Atom || m_tok.type == Token::DomainLiteral || m_tok.Is('.'))
                m_tok.AppendRaw(domain);
            else break;
        }
    }

    // After "<": an optional route "@a,@b:", the local part, "@" and the domain, up to ">".
    void ReadAngleAddress(MimeAddress& address) {
        while (m_tok.Is('@')) {
            Advance();
            std::string hop;
            ReadDomain(hop);
            if (!hop.empty()) address.route.append(address.route.empty() ? "@" : ",@").append(hop);
            while (m_tok.Is(',')) Advance();
            if (m_tok.Is(':')) {
                Advance();
                break;
            }
        }
        std::string ignored;
        ReadPhrase(ignored, address.mailbox);
        if (m_tok.Is('@')) {
            Advance();
            ReadDomain(address.host);
        }
        while (m_tok.type != Token::End && !m_tok.Is('>')) Advance();
        if (m_tok.Is('>')) Advance();
    }

    // Whatever stands before the next "," or ";" belongs to no address; comments are noted.
    void SkipToSeparator() {
        for (; m_tok.type != Token::End && !m_tok.Is(',') && !m_tok.Is(';'); Advance())
            if (m_tok.type == Token::Comment) NoteComment();
    }

    CAddressLexer m_lexer;
    const std::function<bool(const MimeAddress&)>& m_each;
    Token m_tok;
    std::string m_comment;
};

}  // namespace

void ForEachAddress(std::string_view value, const std::function<bool(const MimeAddress&)>& each) {
    CAddressParser(value, each).Parse();
}

std::vector<MimeAddress> ParseAddressList(std::string_view value) {
    std::vector<MimeAddress> out;
    ForEachAddress(value, [&out](const MimeAddress& address) {
        out.push_back(address);
        return true;
    });
    return out;
}
