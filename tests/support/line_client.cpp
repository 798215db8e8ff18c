/*
 * A blocking loopback client for server tests. Send writes whole strings, and the readers pull
 * socket data into m_pending, returning one line, an IMAP tagged reply or a POP3 multi-line
 * answer. Bytes past what a read returns stay in m_pending for the next call. Each wait for data
 * lasts at most five seconds; on timeout, close or error a reader returns what it has, often an
 * empty string. The Closed checks look for the end of the connection only when nothing is pending.
 */
#include "line_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "loopback.h"

CLineClient::CLineClient(int port) : m_fd(ConnectLoopback(port)) {}

CLineClient::~CLineClient() { Close(); }

void CLineClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. A failed send simply stops, and the test
// notices on its next read.
void CLineClient::Send(const std::string& bytes) {
    size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The line keeps its LF, so an empty result can only mean a timeout, a close or an error.
std::string CLineClient::Line() {
    for (;;) {
        size_t lf = m_pending.find('\n');
        if (lf != std::string::npos) {
            std::string line = m_pending.substr(0, lf + 1);
            m_pending.erase(0, lf + 1);
            return line;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (m_fd < 0 || ::poll(&p, 1, 5000) <= 0) return "";
        char buf[65536];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return "";
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

std::string CLineClient::Ask(const std::string& line) {
    Send(line + "\r\n");
    return Line();
}

std::vector<std::string> CLineClient::Command(const std::string& line) {
    Send(line + "\r\n");
    // The tag is everything before the first space plus that space, so "a1 NOOP" collects lines
    // until one starts with "a1 ".
    std::string tag = line.substr(0, line.find(' ')) + " ";
    std::vector<std::string> lines;
    for (;;) {
        std::string l = Line();
        if (l.empty()) break;
        lines.push_back(l);
        if (l.compare(0, tag.size(), tag) == 0) break;
    }
    return lines;
}

std::string CLineClient::Multi() {
    std::string all;
    for (;;) {
        size_t end = m_pending.find("\r\n.\r\n");
        // An answer ends at CR LF "." CR LF; an answer that is only ".\r\n" at the very start
        // counts as well.
        if (end != std::string::npos || (m_pending.rfind(".\r\n", 0) == 0 && all.empty())) {
            size_t cut = end != std::string::npos ? end + 5 : 3;
            all += m_pending.substr(0, cut);
            m_pending.erase(0, cut);
            return all;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (m_fd < 0 || ::poll(&p, 1, 5000) <= 0) return all + m_pending;
        char buf[65536];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return all + m_pending;
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

bool CLineClient::Closed() {
    if (!m_pending.empty()) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (m_fd < 0 || ::poll(&p, 1, 5000) <= 0) return false;
    char c;
    return ::recv(m_fd, &c, 1, 0) <= 0;  // an orderly close, or a reset after our last line
}

bool CLineClient::ClosedSilently() {
    if (!m_pending.empty()) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (m_fd < 0 || ::poll(&p, 1, 5000) <= 0) return false;
    char c;
    // Unlike Closed, only an orderly close counts here, not a reset.
    return ::recv(m_fd, &c, 1, 0) == 0;
}

bool CLineClient::ClosedWithin(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        // A poll that times out loops back and recomputes the time left. Data that arrives is kept
        // in m_pending while the client waits for the close.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        m_pending.append(buf, static_cast<size_t>(n));
    }
    return true;
}
