// Blocking socket input and output of the services: every wait polls in steps of 1 second and
// gives up when the service stops; the I/O after a wait never blocks.
#include "net/service_basic.h"

#include "net/conn_stream.h"
#include "platform/service_limits.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// One poll of RelaySockets waits at most this long, so cancellation or a stop is noticed within
// about a second.
constexpr int kPollStepMs = 1000;
constexpr int kRelayChunk = 4096;

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// A limit below 1 disables the timeout; with a limit of 30 the wait times out once more than 30000
// ms have passed since the given time.
bool IoTimedOut(Clock::time_point since) {
    int limit = IoTimeoutSeconds();
    return limit >= 1 && ElapsedMs(since) > static_cast<long long>(limit) * 1000;
}

}  // namespace

// A stopped service sends nothing and reports 0; an empty or negative length reports 1 without
// touching the socket.
int CServiceBasic::SendData(int socket, const char* bytes, int length) {
    if (!m_running) return 0;
    return length <= 0 ? 1 : SendOnSocket(socket, bytes, static_cast<size_t>(length), GetStopFlag());
}

int CServiceBasic::SendBuffer(int socket, const char* bytes, unsigned length) {
    return length == 0 ? 1 : SendData(socket, bytes, static_cast<int>(length));
}

int CServiceBasic::SendText(int socket, const char* text) {
    return SendBuffer(socket, text, static_cast<unsigned>(std::strlen(text)));
}

int CServiceBasic::SendBuffer(CConnStream& stream, const char* bytes, unsigned length) {
    if (!m_running) return 0;
    return stream.Send(bytes, length);
}

int CServiceBasic::SendText(CConnStream& stream, const char* text) {
    return SendBuffer(stream, text, static_cast<unsigned>(std::strlen(text)));
}

int CServiceBasic::ReadLine(CConnStream& stream, char* buffer, int size) {
    return ReadStreamLine(stream, buffer, size);
}

// Both ends of the buffer are terminated first, so it holds a string even when nothing is read,
// and buffers of 3 bytes or less read nothing. The piece is asked for at most size - 3 bytes: a
// buffer of 10 takes at most 7.
int ReadStreamLine(CConnStream& stream, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    buffer[size - 1] = '\0';
    if (size <= 3) return 0;
    std::string piece;
    return CopyPiece(stream.ReadPiece(piece, static_cast<size_t>(size - 3)), piece, buffer, size);
}

// With MSG_WAITALL it returns 1 only once all *length bytes arrived and the service still runs,
// leaving *length as asked. Otherwise it does one read and stores its count in *length. A poll
// error falls through to recv, whose failure ends the read with 0.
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
            // MSG_DONTWAIT keeps the read from blocking even if the readiness has gone; EAGAIN,
            // EWOULDBLOCK and EINTR go back to polling.
            ssize_t n = ::recv(socket, buffer + got, want - got, (flags & ~MSG_WAITALL) | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) return 0;
            got += static_cast<int>(n);
            // The timeout counts from the last bytes received, so a slow but steady sender never
            // times out.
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

// Copies data between the two sockets while the job's state stays 2 and the service runs. It
// returns 16 when either of these ends, 0 on idle timeout or when a side closes or fails to read,
// and 10 on a poll error.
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
        // Hangup and error count as ready, so the closing side is read and ends the relay; when
        // both sides are ready the first goes first.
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

// Copies text unchanged into output. Output is emptied first, and null is returned when the text
// and its terminator do not fit; for example, "abc" needs size 4.
char* WideToNarrow(char* output, const char* text, int size) {
    if (!output || !text) return nullptr;
    if (size > 0) output[0] = '\0';
    size_t length = std::strlen(text);
    if (size <= 0 || length + 1 > static_cast<size_t>(size)) return nullptr;
    std::memcpy(output, text, length + 1);
    return output;
}
