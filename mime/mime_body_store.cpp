// The building side of a body: content, files, and writing the tree out as text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "mime/mime_body.h"
#include "mime/mime_chars.h"
#include "mime/mime_code.h"
#include "mime/mime_message.h"
#include "mime/mime_registry.h"

namespace {

// Both the length and the store paths build the coder here, so they encode the content the same
// way. The unique_ptr deletes the coder when the caller's expression ends.
std::unique_ptr<CMimeCodeBase> ContentCoder(const CMimeBody& body, const char* content, int length) {
    std::unique_ptr<CMimeCodeBase> coder(CMimeRegistry::CreateCoder(body.GetTransferEncoding()));
    coder->SetInput(content, length, true);
    return coder;
}

}  // namespace

// Four zeroed bytes beyond size keep the content NUL-terminated, and the INT_MAX - 4 check keeps
// size + 4 in range. The old content is freed even when the request fails. A size of 0 gives a
// non-null buffer of length 0.
bool CMimeBody::AllocateBuffer(int size) {
    FreeBuffer();
    if (size < 0 || size > INT_MAX - 4) return false;
    m_content = new (std::nothrow) char[static_cast<size_t>(size) + 4]();
    if (!m_content) return false;
    m_contentLength = size;
    return true;
}

void CMimeBody::FreeBuffer() {
    delete[] m_content;
    m_content = nullptr;
    m_contentLength = 0;
}

int CMimeBody::SetContent(const char* data, int length) {
    // A length of zero or less means data is a NUL-terminated string; null data with that length
    // clears the content.
    if (length <= 0) length = data ? static_cast<int>(std::strlen(data)) : 0;
    if (length == 0) {
        FreeBuffer();
        return 0;
    }
    // The copy is made before the old buffer is freed, so data may point into the current content.
    // On allocation failure the old content stays and -1 is returned.
    char* copy = new (std::nothrow) char[static_cast<size_t>(length) + 4]();
    if (!copy) return -1;
    std::memcpy(copy, data, length);
    FreeBuffer();
    m_content = copy;
    m_contentLength = length;
    return length;
}

int CMimeBody::CopyContent(char* buffer, int size) const {
    if (!m_content || !buffer || size <= 0) return 0;
    // At most size bytes are copied, and no terminator is added.
    int n = size < m_contentLength ? size : m_contentLength;
    std::memcpy(buffer, m_content, n);
    return n;
}

int CMimeBody::GetContentString(std::string& out) const {
    out.assign(m_content ? m_content : "", m_content ? m_contentLength : 0);
    return static_cast<int>(out.size());
}

int CMimeBody::GetLength() const {
    try {
        return LengthOfBody();
    } catch (...) {
        return 0;
    }
}

int CMimeBody::LengthOfBody() const {
    // Each part adds bl + 6 for "\r\n--", the boundary and "\r\n", and the close adds bl + 8 for
    // "\r\n--", the boundary and "--\r\n". With boundary "xyz" and two 100-byte parts, that is
    // 9+100+9+100+11 = 229 bytes. Store may write 2 bytes fewer, and the sum is clamped at
    // INT_MAX.
    long total = CMimeHeader::GetLength() + ContentCoder(*this, m_content, m_contentLength)->GetOutputLength();
    if (!m_parts.empty()) {
        const long bl = static_cast<long>(GetBoundary().size());
        for (const CMimeBody* part : m_parts) total += bl + 6 + part->GetLength();
        total += bl + 8;
    }
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

int CMimeBody::Store(char* buffer, int size) const {
    try {
        return StoreBody(buffer, size);
    } catch (...) {  // out of memory
        return -1;
    }
}

int CMimeBody::StoreBody(char* buffer, int size) const {
    int used = CMimeHeader::Store(buffer, size);
    if (used <= 0) return used;
    int n = ContentCoder(*this, m_content, m_contentLength)->GetOutput(buffer + used, size - used);
    if (n < 0) return n;
    used += n;
    if (m_parts.empty()) return used;
    const std::string boundary = GetBoundary();
    // Parts without a boundary cannot be delimited, so -1 is returned.
    if (boundary.empty()) return -1;
    const int bl = static_cast<int>(boundary.size());
    bool first = true;
    for (const CMimeBody* part : m_parts) {
        // When the next delimiter does not fit, no more parts are written, and the bytes written
        // so far are returned.
        if (size - used < bl + 6) break;
        // The first delimiter's CR LF stands in for a CR LF that ends the content.
        if (first && used >= 2 && buffer[used - 2] == '\r' && buffer[used - 1] == '\n') used -= 2;
        first = false;
        std::memcpy(buffer + used, "\r\n--", 4);
        std::memcpy(buffer + used + 4, boundary.data(), bl);
        std::memcpy(buffer + used + 4 + bl, "\r\n", 2);
        used += bl + 6;
        int r = part->Store(buffer + used, size - used);
        // A negative result from a part is passed up unchanged.
        if (r < 0) return r;
        used += r;
    }
    if (size - used >= bl + 8) {
        std::memcpy(buffer + used, "\r\n--", 4);
        std::memcpy(buffer + used + 4, boundary.data(), bl);
        std::memcpy(buffer + used + 4 + bl, "--\r\n", 4);
        used += bl + 8;
    }
    return used;
}

bool CMimeBody::SetMessage(const CMimeMessage& message) {
    try {
        return EmbedMessage(message);
    } catch (...) {
        return false;
    }
}

bool CMimeBody::EmbedMessage(const CMimeMessage& message) {
    const int length = message.GetLength();
    if (length < 0 || !AllocateBuffer(length)) return false;
    // Store may write fewer bytes than GetLength, so the length is taken from stored. The
    // terminator at stored stays in range thanks to the 4 spare bytes.
    int stored = message.Store(m_content, length);
    if (stored < 0) {
        FreeBuffer();
        return false;
    }
    m_content[stored] = '\0';
    m_contentLength = stored;
    const char* type = GetContentType();
    if (!type || !MimeStartsNoCase(type, "message")) SetContentType("message/rfc822");
    return true;
}

bool CMimeBody::ReadFromFile(const char* path) {
    if (!path) return false;
    try {
        return ReadFile(path);
    } catch (...) {
        return false;
    }
}

bool CMimeBody::ReadFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // Sizes above INT_MAX - 4 are refused so that AllocateBuffer can hold the file.
    if (::fstat(fd, &st) != 0 || st.st_size > INT_MAX - 4) {
        ::close(fd);
        return false;
    }
    const int size = static_cast<int>(st.st_size);
    FreeBuffer();
    // An empty file leaves the content null, but it still succeeds and sets the name.
    if (size > 0) {
        if (!AllocateBuffer(size)) {
            ::close(fd);
            return false;
        }
        int got = 0;
        while (got < size) {
            int piece = size - got < 512 ? size - got : 512;
            ssize_t r = ::read(fd, m_content + got, piece);
            if (r < 0) {
                ::close(fd);
                FreeBuffer();
                return false;
            }
            got += static_cast<int>(r);
            // A short read is taken as the end of the file.
            if (r < piece) break;
        }
        m_content[got] = '\0';
        m_contentLength = got;  // a file that shrank while read keeps only what was read
    }
    ::close(fd);
    const char* slash = std::strrchr(path, '/');
    // The name is the part of the path after the last '/'.
    SetName(slash ? slash + 1 : path);
    return true;
}

bool CMimeBody::WriteToFile(const char* path) const {
    // Having no content counts as success, and no file is created.
    if (!m_content || m_contentLength <= 0) return true;
    if (!path) return false;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    for (int done = 0; done < m_contentLength;) {
        int piece = m_contentLength - done < 512 ? m_contentLength - done : 512;
        ssize_t w = ::write(fd, m_content + done, piece);
        // Short writes continue from where they stopped. On failure the file may hold part of the
        // content.
        if (w < 1) {
            ::close(fd);
            return false;
        }
        done += static_cast<int>(w);
    }
    // The result of close is returned, so an error reported only at close still fails the call.
    return ::close(fd) == 0;
}
