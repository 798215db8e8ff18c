#pragma once

// Parsing of IMAP command lines: the tag and command split, and the astrings (atom, quoted
// string, literal) that commands take as arguments. No sockets here: a literal's bytes come from
// an ImapLiteralSource, which the session binds to its connection.

#include <cstddef>
#include <functional>
#include <string>

struct ImapCommandLine {
    std::string tag;   // text before the first blank, as received (may be empty)
    std::string cmd;   // command word, upper-cased
    std::string args;  // everything after the command word's blank, line end removed
    bool uid = false;  // the UID form of FETCH, SEARCH, STORE or COPY
};

// Splits one command line as the reader returned it. 0 when the line has no blank at all (the
// session then ends without a reply), 1 otherwise.
int SplitImapCommandLine(const std::string& line, ImapCommandLine& out);

// Largest literal accepted inside a command's arguments (names, login).
constexpr size_t kMaxImapArgLiteral = 8192;

// Fetches a literal announced by "{count}" at the end of the text parsed so far: asks the client
// to go on, reads exactly count bytes into data and then the rest of the command line (without
// its line end) into rest. 1 on success, 0 when the connection failed.
using ImapLiteralSource = std::function<int(size_t count, std::string& data, std::string& rest)>;

// Results of the reader's operations.
enum ImapParseResult : int {
    kImapParseLost = -1,  // the connection failed while a literal was read: end the session
    kImapParseBad = 0,    // missing or malformed argument
    kImapParseOk = 1,
    kImapParseNul = 2,  // an atom or literal holding a NUL byte, read whole: no command takes it
};

// Reads arguments one after the other from the text after the command word.
class CImapArgReader {
public:
    CImapArgReader(std::string text, ImapLiteralSource source);

    // An astring: an atom (a run of characters up to a blank, without "(", ")" and '"'), a
    // quoted string with \" and \\ undone, or a literal {n} that ends the text. Blanks before it
    // are skipped. A literal larger than kMaxImapArgLiteral is bad; so is a "{...}" that does not
    // end the text. An atom or a literal holding a NUL byte is read to its end, the NUL kept, and
    // answered kImapParseNul.
    int ReadAstring(std::string& out);
    // The same inside a parenthesised list: an atom also ends at "(" or ")".
    int ReadListAstring(std::string& out);

    // The next character after blanks, -1 at the end; Skip passes over it.
    int Peek();
    void Skip() { ++m_pos; }

    // Skips blanks; 1 when nothing but blanks is left.
    int AtEnd();

    // The text not yet parsed (after any literal, the rest of the continued line).
    std::string Rest() const { return m_text.substr(m_pos); }

private:
    void SkipBlanks();
    int Read(std::string& out, bool inList);

    std::string m_text;
    size_t m_pos = 0;
    ImapLiteralSource m_source;
};
