#pragma once
// The wire form that message files keep: lines end in CR LF, and a line that begins with "."
// carries a second dot, as the message travels in SMTP DATA and a POP3 RETR. What comes in
// another form is turned into it before it is stored; every IMAP view undoes the dots.

#include <cstddef>
#include <functional>
#include <string>

// Undoes the doubled leading dots of a message in its wire form, piece by piece.
class CDotUndoubler {
public:
    void Feed(const char* data, size_t size, std::string& out);

private:
    bool m_lineStart = true;
};

// Turns dot-stuffed data (the lines of SMTP DATA, of a POP3 RETR answer) into the wire form,
// up to its end line: a "." line that a CR LF opens and a CR LF ends (the command's or the
// reply's CR LF opens the first line). A CR LF, a bare LF and a bare CR each end a line, which
// is stored with CR LF: a CR alone is no more kept than a LF alone, so that no "." line around
// it reads as the end of the data where the message travels on. A line that a CR LF opens
// keeps its leading dot as the sender stuffed it, whatever ends the line, except a "." alone
// that a bare LF or CR ends: it gets a second dot (it is content, not the end line). A line
// that a bare LF or CR opens began no line on the wire, so its leading dot is content and gets
// a second dot. Every other byte, NUL included, is stored as it came.
class CDotStuffedWriter {
public:
    // Takes a piece of the stored form and whether it begins a line.
    using Put = std::function<void(const char* data, size_t size, bool lineStart)>;

    // Takes the next bytes of the data and gives their wire form to `put` in pieces of at most
    // one line each. False once the end line is complete: it is not stored, and a byte behind it
    // is not used (feed pieces that end at a LF). A CR or a "." that ends the bytes waits for
    // the byte behind it.
    bool Feed(const char* data, size_t size, const Put& put);
    bool Ended() const { return m_ended; }

private:
    void EndLine(bool bare, const Put& put);

    std::string m_line;         // the stored form of the current line, not given yet
    bool m_lineStart = true;    // no byte of the current line taken yet
    bool m_bareOpened = false;  // the current line was opened by a bare LF or CR
    bool m_given = false;       // a piece of the current line was given
    bool m_heldDot = false;     // a "." that began a line that a CR LF opened
    bool m_heldCr = false;      // a CR was the last byte: a LF behind it makes a CR LF
    bool m_ended = false;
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
