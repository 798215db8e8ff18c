#pragma once
// The wire form that message files keep, as a message travels in SMTP DATA and in a POP3 RETR
// answer: every line ends in CR LF, a line that begins with "." carries one more dot in front,
// and the end line "." is not stored.
//
// Writing. Dot-stuffed data (SMTP DATA, the collector's RETR answers: CDotStuffedWriter):
// - It ends at a "." line that a CR LF opens and a CR LF ends; the command's or the reply's
//   CR LF opens the first line. No other "." line ends it.
// - A CR LF, a bare LF and a bare CR each end a line, stored with CR LF. A bare CR is a line end
//   because a CR alone must not travel on in mail data, where a client or provider may take it
//   for one.
// - A line that a CR LF opens is stored as it came: its leading dot is the sender's stuffing,
//   whatever ends the line ("first\r\n.abc\n" stores ".abc", read "abc"). A "." alone that a
//   bare LF or CR ends is not the end line but content ".": it gets a second dot.
// - A line that a bare LF or CR opens began no line on the wire, yet a client that takes a bare
//   LF for a line end stuffs it: a leading ".." is stored as it came (one dot is stuffing), and a
//   single leading dot is content and gets a second dot. Either way the line cannot end the data.
// - Every other byte, NUL included, is stored as it came.
// An appended literal, which is not stuffed (IMAP APPEND: CAppendWireWriter): a bare LF becomes
// CR LF and a line that begins with "." gets a second dot; a bare CR stays data; a last line
// without its line end is stored so.
//
// Reading (CWireFormReader: IMAP's view is the content, POP3's view the lines of a RETR or TOP
// answer). No writer stores a bare LF or a "." CR LF line, but files that older versions or a
// hand put in place may hold them; only APPEND stores a bare CR. They read so:
// - A line that a CR LF or the start of the file opens: its leading dot is stuffing, which IMAP
//   drops and POP3 sends as stored. A "." alone that a bare LF ends is content "." (IMAP shows
//   ".", POP3 sends ".."). A stored "." CR LF line reads as an empty line, and POP3 sends it as
//   ".." CR LF, so that it does not end the answer early.
// - A bare LF ends a line whose leading dot is content: IMAP shows it and keeps the bare LF,
//   POP3 sends CR LF and the dot doubled, so that no "." line around it ends the answer early.
// - A CR elsewhere is data: a dot behind it stands inside a line.
// - Every other byte, NUL included, passes as stored.

#include <cstddef>
#include <functional>
#include <string>

// Turns dot-stuffed data into the wire form up to its end line, by the rules above.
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
    bool m_secondDot = false;   // a "." behind the first of a line that a bare LF or CR opened is stuffing
    bool m_heldCr = false;      // a CR was the last byte: a LF behind it makes a CR LF
    bool m_ended = false;
};

// Turns an appended literal into the wire form, by the rules above.
class CAppendWireWriter {
public:
    void Feed(const char* data, size_t size, std::string& out);

private:
    bool m_lineStart = true;
    bool m_afterCR = false;
};

// A stored file read piece by piece in one of its two views.
class CWireFormReader {
public:
    enum class View {
        Imap,  // the content: stuffing dots dropped, line ends as stored
        Pop3,  // the lines of a POP3 answer: CR LF line ends, stuffing dots kept
    };
    explicit CWireFormReader(View view) : m_view(view) {}

    // Appends to `out` the view of the next bytes of the file.
    void Feed(const char* data, size_t size, std::string& out);
    // Appends what is held back at the end of the file (in the IMAP view nothing).
    void Finish(std::string& out);

private:
    enum class At { CrLfStart, BareLfStart, Inside };  // where the byte fed next stands

    const View m_view;
    At m_at = At::CrLfStart;
    bool m_heldDot = false;    // a "." that began a CR LF line: the byte behind it decides its form
    bool m_heldDotCr = false;  // that "." and a CR behind it: a LF behind them makes a "." line
    bool m_afterCr = false;    // the byte fed last was a CR
};
