// Blocking socket input and output of the services: every wait polls in steps of 1 second and
// gives up when the service stops; the I/O after a wait never blocks.
#include "net/service_basic.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

constexpr int kPollStepMs = 1000;
constexpr unsigned kSendPiece = 4096;
constexpr int kRelayChunk = 4096;

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

bool IoTimedOut(Clock::time_point since) {
    int limit = g_ioTimeoutSeconds.load();
    return limit >= 1 && ElapsedMs(since) > static_cast<long long>(limit) * 1000;
}

// Sockets whose last line ended with a CR that was the last byte received: a LF that arrives
// later belongs to that line end. Keyed by descriptor and checked against the socket's inode,
// so a closed and reused descriptor never inherits the mark.
class PendingCrMarks {
public:
    void Set(int fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return;
        std::lock_guard<std::mutex> guard(m_lock);
        m_marks[fd] = st.st_ino;
        m_count = static_cast<int>(m_marks.size());
    }
    // Removes the mark and says whether it was there for this very socket.
    bool Take(int fd) {
        if (m_count.load() == 0) return false;
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_marks.find(fd);
        if (it == m_marks.end()) return false;
        ino_t inode = it->second;
        m_marks.erase(it);
        m_count = static_cast<int>(m_marks.size());
        struct stat st {};
        return fstat(fd, &st) == 0 && st.st_ino == inode;
    }

private:
    std::mutex m_lock;
    std::unordered_map<int, ino_t> m_marks;
    std::atomic<int> m_count{0};
};

PendingCrMarks thePendingCrMarks;

// Consumes exactly count bytes that a peek has shown to be there.
bool Consume(int socket, char* into, int count) {
    while (count > 0) {
        ssize_t n = ::recv(socket, into, count, MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        into += n;
        count -= static_cast<int>(n);
    }
    return true;
}

}  // namespace

int CServiceBasic::SendData(int socket, const char* bytes, int length) {
    Clock::time_point start = Clock::now();
    int sent = 0;
    while (m_running) {
        if (sent >= length) return 1;
        pollfd p{socket, POLLOUT, 0};
        int n = ::poll(&p, 1, kPollStepMs);
        if (n < 0 && errno != EINTR) return 0;
        if (n > 0) {
            if (p.revents & (POLLERR | POLLNVAL | POLLHUP)) return 0;
            ssize_t w = ::send(socket, bytes + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                sent += static_cast<int>(w);
                if (sent >= length) return 1;
            } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return 0;
            }
        }
        // The limit counts from the start of the call, also while the peer takes data slowly.
        if (IoTimedOut(start)) return 0;
    }
    return 0;
}

int CServiceBasic::SendBuffer(int socket, const char* bytes, unsigned length) {
    unsigned offset = 0;
    while (offset < length) {
        unsigned piece = length - offset < kSendPiece ? length - offset : kSendPiece;
        if (!SendData(socket, bytes + offset, static_cast<int>(piece))) return 0;
        offset += piece;
    }
    return 1;
}

int CServiceBasic::SendText(int socket, const char* text) {
    return SendBuffer(socket, text, static_cast<unsigned>(std::strlen(text)));
}

int CServiceBasic::ReadLine(int socket, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    buffer[size - 1] = '\0';
    if (size <= 3) return 0;
    int room = size - 3;  // keeps space for the CR LF appended and the NUL
    int length = 0;
    bool lateLf = thePendingCrMarks.Take(socket);
    Clock::time_point idle = Clock::now();
    for (;;) {
        buffer[length] = '\0';
        if (!m_running || ElapsedMs(idle) > LineIdleMs()) return length > 0 ? 1 : 0;
        if (length >= room) return 1;
        int ready = PollReadable(socket);
        if (ready == 0) continue;
        idle = Clock::now();
        char* at = buffer + length;
        ssize_t n = ::recv(socket, at, room - length, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) {
            *at = '\0';
            return 0;
        }
        if (lateLf) {
            lateLf = false;
            if (at[0] == '\n') {  // the LF of the CR that ended the previous line
                if (!Consume(socket, at, 1)) {
                    *at = '\0';
                    return 0;
                }
                continue;
            }
        }
        int count = static_cast<int>(n);
        char* end = static_cast<char*>(std::memchr(at, '\n', count));
        bool bareCr = false;
        if (!end) {
            end = static_cast<char*>(std::memchr(at, '\r', count));
            bareCr = end != nullptr;
        }
        if (!end) {
            if (!Consume(socket, at, count)) {
                *at = '\0';
                return 0;
            }
            length += count;
            continue;
        }
        int take = static_cast<int>(end - at) + 1;
        if (!Consume(socket, at, take)) {
            *at = '\0';
            return 0;
        }
        if (bareCr && take == count) thePendingCrMarks.Set(socket);
        length += take - 1;  // without the terminator just found
        if (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n') &&
            buffer[length - 1] != *end)
            --length;  // CR LF, or LF CR: both bytes form the line end
        buffer[length] = '\0';
        // A NUL inside the line cuts the text there; the bytes behind it were consumed with it.
        length = static_cast<int>(std::strlen(buffer));
        buffer[length] = '\r';
        buffer[length + 1] = '\n';
        buffer[length + 2] = '\0';
        return 1;
    }
}

int CServiceBasic::Receive(int socket, char* buffer, int* length, int flags) {
    if (!buffer || !length || *length <= 0) return 0;
    if (flags & MSG_WAITALL) {
        int want = *length;
        int got = 0;
        Clock::time_point start = Clock::now();  // each byte's wait has its own limit
        while (got < want) {
            if (!m_running) return 0;
            int ready = PollReadable(socket);
            if (ready == 0) {
                if (IoTimedOut(start)) return 0;
                continue;
            }
            ssize_t n = ::recv(socket, buffer + got, want - got, (flags & ~MSG_WAITALL) | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) return 0;
            got += static_cast<int>(n);
            start = Clock::now();
        }
        return m_running ? 1 : 0;
    }
    Clock::time_point start = Clock::now();
    while (m_running) {
        int ready = PollReadable(socket);
        if (ready == 0) {
            if (IoTimedOut(start)) return 0;
            continue;
        }
        ssize_t n = ::recv(socket, buffer, *length, flags | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        *length = static_cast<int>(n);
        return n > 0 ? 1 : 0;
    }
    return 0;
}

int CServiceBasic::RelaySockets(const std::atomic<int32_t>* jobState, int first, int second) {
    char chunk[kRelayChunk];
    Clock::time_point idle = Clock::now();
    while (jobState && jobState->load() == 2 && m_running) {
        pollfd p[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
        int n = ::poll(p, 2, kPollStepMs);
        if (n == 0 || (n < 0 && errno == EINTR)) {
            if (IoTimedOut(idle)) return 0;
            continue;
        }
        idle = Clock::now();
        if (n < 0) return 10;
        int from = first, to = second;
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) std::swap(from, to);
        int length = kRelayChunk;
        if (!Receive(from, chunk, &length, 0)) return 0;
        SendBuffer(to, chunk, static_cast<unsigned>(length));
    }
    return 16;
}

const char* FindSubstring(const char* text, const char* what) {
    if (!text || !what) return nullptr;
    return std::strstr(text, what);
}

char* WideToNarrow(char* output, const char* text, int size) {
    if (!output || !text) return nullptr;
    if (size > 0) output[0] = '\0';
    size_t length = std::strlen(text);
    if (size <= 0 || length + 1 > static_cast<size_t>(size)) return nullptr;
    std::memcpy(output, text, length + 1);
    return output;
}
