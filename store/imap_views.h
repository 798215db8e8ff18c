#pragma once
// How the IMAP server sees a stored message. Message files keep the wire form
// (store/wire_form.h), in which a line that begins with "." carries a second dot; every IMAP
// view undoes that, and every size that IMAP announces counts the bytes that are actually sent.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/imap_header_lines.h"
#include "store/wire_form.h"

// The whole message as IMAP shows it; false when the file cannot be read.
bool ReadImapMessage(const std::string& path, std::string& text);

class CMimeMessage;
// Loads the message as IMAP shows it into an empty model; false when the file cannot be read.
bool LoadImapMessage(const std::string& path, CMimeMessage& message);
// The same from the message's text as IMAP shows it; false when it is too large for the model.
bool LoadImapText(const std::string& text, CMimeMessage& message);

// The header lines of a message as IMAP shows it, without their line ends, up to the end of the
// file or the first empty line; false when the file cannot be opened.
bool ReadImapHeaderLines(const std::string& path, ImapHeaderLines& lines);

// Header map of the header lines: lower-cased field name -> the whole trimmed line of the field.
// Continuation lines and lines without ":" are skipped; a later field replaces an earlier one.
void BuildHeaderMap(const ImapHeaderLines& headerLines, std::map<std::string, std::string>& map);

// One message file opened for sending: its size as IMAP shows it is measured once at Open, and
// Send hands exactly that many bytes to the sink, whatever happens to the file meanwhile. A file
// of up to kCacheLimit bytes is read once and held; a larger one stays open and is read again by
// Send. Every view of it comes from the one file opened, also when it is renamed or deleted
// meanwhile.
class CImapMessageStream {
public:
    enum Section { Whole, Text };  // the whole message, or what follows the header's empty line
    static constexpr int64_t kCacheLimit = 1 << 20;

    CImapMessageStream() = default;
    ~CImapMessageStream();
    CImapMessageStream(const CImapMessageStream&) = delete;
    CImapMessageStream& operator=(const CImapMessageStream&) = delete;

    // With hold false only the sizes are wanted: nothing is held, and Send reads the file again.
    bool Open(const std::string& path, bool hold = true);
    bool IsOpen() const { return m_open; }
    int64_t Size(Section section) const { return section == Whole ? m_wholeSize : m_textSize; }
    // Sends count bytes of the section from offset on (all that follow when count is negative),
    // no more than the section holds.
    bool Send(Section section, const std::function<bool(const char*, size_t)>& sink, int64_t offset = 0,
              int64_t count = -1);
    int64_t RangeSize(Section section, int64_t offset, int64_t count) const;
    // The header lines (as ReadImapHeaderLines has them) and the whole text as IMAP shows it;
    // false when nothing is open.
    bool HeaderLines(ImapHeaderLines& lines);
    bool WholeText(std::string& text);
    // Closes the file; the buffer is kept for the next Open unless it grew large.
    void Close();

private:
    // Runs the undoubled bytes of the file through the callback; the flag says whether a byte
    // stands after the header.
    bool Scan(const std::function<bool(const char*, size_t, bool)>& each);

    int m_fd = -1;
    bool m_open = false;
    bool m_cached = false;
    std::string m_cache;  // the undoubled message, when held
    int64_t m_wholeSize = 0;
    int64_t m_textSize = 0;
};
