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
