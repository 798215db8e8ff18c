#pragma once
// The pure steps of STORE and APPEND, testable without a session.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// The title (file name without ".eml") after a STORE: "+FLAGS" appends the markers of the named
// flags in the order \Deleted, \Flagged, \Seen, \Answered, \Draft; "-FLAGS" removes them;
// "FLAGS" sets exactly the named ones. The ".SILENT" suffix changes nothing here.
std::string StoreFlagsOnTitle(const std::string& title, const std::string& operation,
                              const std::string& flagText);

// Turns an appended literal into the wire form that message files keep: a bare LF becomes
// CR LF and a line that begins with "." gets a second dot. Finish ends a last line that lacks
// its CR LF.
class CAppendWireWriter {
public:
    void Feed(const char* data, size_t size, std::string& out);
    void Finish(std::string& out);

private:
    bool m_lineStart = true;
    bool m_afterCR = false;
    bool m_empty = true;
};

// True when the header at the start of a message holds a Message-Id line.
bool HasMessageIdLine(std::string_view message);

// "Message-Id: <15Dec2026103000@1234>\r\n": the local time now and a number from 0 to 32767.
std::string AppendMessageIdLine(time_t now, int random);

// The largest message APPEND takes.
constexpr int64_t kMaxAppendLiteral = INT32_MAX;

// The size of the literal "{n}" that ends the APPEND arguments (after the mailbox name); 0 when
// there is none or it is too large.
int AnnouncedLiteralSize(const std::string& rest, int64_t& size);
