#pragma once
// The wire form that message files keep: lines end in CR LF, and a line that begins with "."
// carries a second dot, as the message travels in SMTP DATA and a POP3 RETR. What comes in
// another form is turned into it before it is stored; every IMAP view undoes the dots.

#include <cstddef>
#include <string>

// Undoes the doubled leading dots of a message in its wire form, piece by piece.
class CDotUndoubler {
public:
    void Feed(const char* data, size_t size, std::string& out);

private:
    bool m_lineStart = true;
};

// Turns an appended literal into the wire form: a bare LF becomes CR LF and a line that begins
// with "." gets a second dot. A last line without its line end stays so.
class CAppendWireWriter {
public:
    void Feed(const char* data, size_t size, std::string& out);

private:
    bool m_lineStart = true;
    bool m_afterCR = false;
};

// Message files hold the wire form of their lines: CR LF line ends, a leading dot doubled. A LF
// without a CR before it (a message that arrived that way) is not such a line end: on the wire it
// gets its CR, the line it opens a second dot when it begins with ".", and so does a "." line
// that it ends, so that no "." line around a bare LF ends the answer early. Everything else
// passes as stored.
class CPop3WireLines {
public:
    // Appends to `out` the wire form of the next bytes of the file.
    void Feed(const char* data, size_t size, std::string& out);
    // Appends what is held back at the end of the file.
    void Finish(std::string& out);

private:
    enum class At { CrLfStart, BareLfStart, Inside };  // where the byte fed next stands
    At m_at = At::CrLfStart;
    bool m_heldDot = false;  // a "." that began a CR LF line: the byte behind it decides its form
    bool m_afterCr = false;  // the byte fed last was a CR
};
