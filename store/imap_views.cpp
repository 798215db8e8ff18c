// The IMAP views of a stored message: quoting, the undoubled message text and the sizes that go
// with it, the header map and body parts.

#include "store/imap_views.h"

#include "mime/mime_message.h"
#include "platform/text.h"
#include "store/data_mail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Read size of Scan and the header readers; ReadImapMessage reads four of these at a time.
const size_t kPiece = 4096;

// read() that retries on EINTR; -1 on error.
ssize_t ReadSome(int fd, char* buf, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        // Only an interrupted call is retried. End of file (0) and other errors go back to the
        // caller.
        if (n >= 0 || errno != EINTR) return n;
    }
}

int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

}  // namespace

bool LoadImapMessage(const std::string& path, CMimeMessage& message) {
    std::string text;
    // The text is read in full before the model loads it. A failed read never reaches Load, and
    // LoadImapText refuses a text too long for the model.
    return ReadImapMessage(path, text) && LoadImapText(text, message);
}

bool LoadImapText(const std::string& text, CMimeMessage& message) {
    // The model takes an int length, so texts above INT32_MAX - 8 are refused and the cast cannot
    // overflow.
    if (text.size() > static_cast<size_t>(INT32_MAX - 8)) return false;
    message.Load(text.c_str(), static_cast<int>(text.size()));  // text.c_str() ends in a NUL
    return true;
}

bool ReadImapMessage(const std::string& path, std::string& text) {
    text.clear();
    int fd = OpenForReading(path);
    if (fd < 0) return false;
    // One reader is kept for the whole file and fed each read in turn; it appends the undoubled
    // bytes to text.
    CWireFormReader reader(CWireFormReader::View::Imap);
    char buf[kPiece * 4];
    bool ok = true;
    for (;;) {
        ssize_t n = ReadSome(fd, buf, sizeof buf);
        // A read error stops the loop and makes the result false; text keeps what was read before
        // it.
        if (n < 0) ok = false;
        if (n <= 0) break;
        reader.Feed(buf, static_cast<size_t>(n), text);
    }
    ::close(fd);
    return ok;
}

namespace {

// Moves the whole header lines at the start of `pending` (undoubled text) to `lines`; true once
// the empty line that ends the header is reached. At the end of the text (atEnd) a last line
// without its line end counts as well.
bool TakeHeaderLines(std::string& pending, bool atEnd, ImapHeaderLines& lines) {
    size_t start = 0;
    bool done = false;
    for (;;) {
        size_t lf = pending.find('\n', start);
        if (lf == std::string::npos) {
            // Without atEnd, an unterminated tail stays pending, since its line end may still come
            // with the next feed.
            if (atEnd && start < pending.size()) {
                std::string_view last = std::string_view(pending).substr(start);
                // A trailing CR of the last line is dropped, and a last line that is only a CR
                // adds nothing.
                if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
                if (!last.empty()) lines.Add(last);
            }
            break;
        }
        size_t end = lf;
        if (end > start && pending[end - 1] == '\r') --end;
        // A line holding nothing or only a CR ends the header; that empty line itself stays in
        // pending.
        if (end == start) {
            done = true;
            break;
        }
        lines.Add(std::string_view(pending).substr(start, end - start));
        start = lf + 1;
    }
    // Only consumed lines are erased. Example: "A: 1\r\nB" without atEnd adds "A: 1" and leaves
    // "B" for the next call.
    pending.erase(0, start);
    return done;
}

// The header lines of the message file open at fd, read from its start.
void ReadHeaderLinesAt(int fd, ImapHeaderLines& lines) {
    CWireFormReader reader(CWireFormReader::View::Imap);
    std::string pending;  // undoubled text not yet split into lines
    char buf[kPiece];
    for (;;) {
        ssize_t n = ReadSome(fd, buf, sizeof buf);
        // A read error counts as end of file, and the lines found so far stand.
        bool atEnd = n <= 0;
        if (!atEnd) reader.Feed(buf, static_cast<size_t>(n), pending);
        // Reading stops as soon as the empty line is seen, so the body is not read.
        if (TakeHeaderLines(pending, atEnd, lines) || atEnd) break;
    }
}

}  // namespace

bool ReadImapHeaderLines(const std::string& path, ImapHeaderLines& lines) {
    lines.Clear();
    int fd = OpenForReading(path);
    if (fd < 0) return false;
    // Only the open is checked; a read that fails midway still gives true with the lines found so
    // far.
    ReadHeaderLinesAt(fd, lines);
    ::close(fd);
    return true;
}

CImapMessageStream::~CImapMessageStream() { Close(); }

void CImapMessageStream::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_open = false;
    m_cached = false;
    // A buffer whose capacity grew above a quarter of kCacheLimit (262144 bytes) is freed; a
    // smaller one keeps its capacity for the next Open.
    if (m_cache.capacity() > static_cast<size_t>(kCacheLimit) / 4) std::string().swap(m_cache);
    else m_cache.clear();
    m_wholeSize = m_textSize = 0;
}

bool CImapMessageStream::Open(const std::string& path, bool hold) {
    Close();
    m_fd = OpenForReading(path);
    if (m_fd < 0) return false;
    struct stat st {};
    // The text is held only when hold is set, fstat succeeds and the file is at most kCacheLimit
    // bytes. The undoubled text is never longer than the file, so the reserve covers it.
    m_cached = hold && ::fstat(m_fd, &st) == 0 && st.st_size <= kCacheLimit;
    if (m_cached) m_cache.reserve(static_cast<size_t>(st.st_size));
    int64_t whole = 0, text = 0;
    // One Scan measures both sizes in undoubled bytes, which are the bytes IMAP sends, and fills
    // m_cache when the text is held.
    bool ok = Scan([&](const char* data, size_t n, bool afterHeader) {
        whole += static_cast<int64_t>(n);
        if (afterHeader) text += static_cast<int64_t>(n);
        if (m_cached) m_cache.append(data, n);
        return true;
    });
    // After a read error everything is closed, so IsOpen stays false.
    if (!ok) {
        Close();
        return false;
    }
    if (m_cached) {
        ::close(m_fd);  // the text is held: what happens to the file now changes nothing
        m_fd = -1;
    }
    m_open = true;
    m_wholeSize = whole;
    m_textSize = text;
    return true;
}

bool CImapMessageStream::Scan(const std::function<bool(const char*, size_t, bool)>& each) {
    // Scan rewinds first, so it can run again over the same descriptor for each Send.
    if (::lseek(m_fd, 0, SEEK_SET) != 0) return false;
    CWireFormReader reader(CWireFormReader::View::Imap);
    bool inHeader = true;
    size_t lineLen = 0;
    bool lineFirstCR = false;
    char buf[kPiece];
    std::string piece;
    for (;;) {
        ssize_t n = ReadSome(m_fd, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        piece.clear();
        reader.Feed(buf, static_cast<size_t>(n), piece);
        size_t split = 0;  // bytes of this piece that still belong to the header
        if (inHeader) {
            // lineLen and lineFirstCR live outside the read loop, so an empty line split between
            // two reads is still found. split ends one past the LF of the empty line, so that LF
            // counts as header.
            for (; split < piece.size() && inHeader; ++split) {
                char c = piece[split];
                if (c == '\n') {
                    // An empty line, LF or CRLF, ends the header. Example: "A: 1\r\n\r\nBody" ends
                    // at the second LF, giving 8 header bytes.
                    if (lineLen == 0 || (lineLen == 1 && lineFirstCR)) inHeader = false;
                    lineLen = 0;
                } else {
                    if (lineLen == 0) lineFirstCR = c == '\r';
                    ++lineLen;
                }
            }
        }
        // Each piece goes out in at most two calls, the header part and then the text part. A
        // false from the callback stops Scan with false.
        if (split > 0 && !each(piece.data(), split, false)) return false;
        if (split < piece.size() && !each(piece.data() + split, piece.size() - split, true)) return false;
    }
}

bool CImapMessageStream::HeaderLines(ImapHeaderLines& lines) {
    lines.Clear();
    if (!m_open) return false;
    if (m_cached) {
        // The header is the first m_wholeSize - m_textSize held bytes, including its empty line.
        // With atEnd set, a last unterminated line is taken when the message has no empty line.
        std::string header = m_cache.substr(0, static_cast<size_t>(m_wholeSize - m_textSize));
        TakeHeaderLines(header, true, lines);
        return true;
    }
    // When the text is not held, the header is read again from the start of the open descriptor.
    if (::lseek(m_fd, 0, SEEK_SET) != 0) return false;
    ReadHeaderLinesAt(m_fd, lines);
    return true;
}

bool CImapMessageStream::WholeText(std::string& text) {
    text.clear();
    if (!m_open) return false;
    if (m_cached) return text.assign(m_cache), true;
    text.reserve(static_cast<size_t>(m_wholeSize));
    // When not held, the text is rebuilt through Send, which pads to the measured size.
    return Send(Whole, [&text](const char* data, size_t size) { return text.append(data, size), true; });
}

int64_t CImapMessageStream::RangeSize(Section section, int64_t offset, int64_t count) const {
    // A negative offset counts as 0, and an offset past the end leaves 0. Example: a 100-byte Text
    // with offset 90 and count 20 gives 10.
    int64_t left = Size(section) - std::max<int64_t>(offset, 0);
    if (left < 0) left = 0;
    return count < 0 ? left : std::min(left, count);
}

bool CImapMessageStream::Send(Section section, const std::function<bool(const char*, size_t)>& sink, int64_t offset,
                              int64_t count) {
    int64_t size = RangeSize(section, offset, count);
    if (size == 0) return true;
    offset = std::max<int64_t>(offset, 0);
    // Text is the tail of the held message, so either section is one run ending at m_cache's end,
    // and the sink gets one call.
    if (m_cached) return sink(m_cache.data() + (m_wholeSize - Size(section)) + offset, static_cast<size_t>(size));
    int64_t skip = offset, left = size;
    bool sinkOk = true;
    if (m_fd >= 0) {
        Scan([&](const char* data, size_t n, bool afterHeader) {
            // For Text the header bytes are passed over before skip counts, so offset is measured
            // within the section.
            if (section == Text && !afterHeader) return true;
            if (skip >= static_cast<int64_t>(n)) {
                skip -= static_cast<int64_t>(n);
                return true;
            }
            data += skip;
            n -= static_cast<size_t>(skip);
            skip = 0;
            size_t take = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(n)));
            left -= static_cast<int64_t>(take);
            sinkOk = take == 0 || sink(data, take);
            // Returning false ends Scan early once the range is sent or the sink refuses. Scan's
            // own result is not used; only sinkOk and left decide what follows.
            return sinkOk && left > 0;
        });
    }
    // The file changed since it was measured: the announced size still holds.
    if (sinkOk && left > 0) {
        // Bytes short of the size measured at Open are filled with spaces.
        std::string pad(static_cast<size_t>(left), ' ');
        sinkOk = sink(pad.data(), pad.size());
    }
    return sinkOk;
}

void BuildHeaderMap(const ImapHeaderLines& headerLines, std::map<std::string, std::string>& map) {
    map.clear();
    for (std::string_view line : headerLines) {
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The key is the lower-cased, trimmed name, and the value is the whole trimmed line.
        // Example: "Subject: Hi" maps "subject" to "Subject: Hi".
        map[LowerAscii(TrimSpace(line.substr(0, colon)))] = TrimSpace(line);
    }
}

bool CDataMail::ReadHeaderMap(std::map<std::string, std::string>& map, const std::string& filePath) {
    ImapHeaderLines lines;
    if (!ReadImapHeaderLines(filePath, lines)) return false;
    BuildHeaderMap(lines, map);
    return true;
}

std::string CDataMail::GetBodyPart(const std::string& filePath, int partNumber) {
    CMimeMessage message;
    if (!LoadImapMessage(filePath, message)) return std::string();
    CMimeBody* part = &message;
    if (message.IsMultiPart()) {
        part = message.GetFirstPart();
        // Parts are counted from 1 through GetNextPart; a number of 1 or less gives the first
        // part, and one past the last gives null and so empty text.
        for (int count = 1; part && count < partNumber; ++count) part = message.GetNextPart();
    }
    if (!part || !part->GetContent()) return std::string();
    const char* content = part->GetContent();
    // strnlen stops at the first NUL within the content length, so the text ends there.
    return std::string(content, strnlen(content, static_cast<size_t>(part->GetContentLength())));
}
