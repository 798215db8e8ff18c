/*
 * Keeps one running copy per program folder, using an flock'd lock file with a Unix socket beside
 * it. Both are named from a hash of the folder's real path inside a per-user runtime folder. The
 * owner calls ClaimFolder and then Serve on one thread. Serve polls the stop-signal descriptor,
 * the eventfd that Quit writes and the listening socket, and answers one command line per
 * connection. Later starts use CopyRunning and SendCommand, which keep retrying the connection
 * while a copy holds the lock but is not listening yet. The destructor removes the socket only
 * when this object was the one listening.
 */
#include "console/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/operator_log.h"

namespace {

// The folder for the socket: $XDG_RUNTIME_DIR, or /tmp/quillmere-UID owned by us with mode 0700.
std::string RuntimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) return xdg;
    std::string folder = "/tmp/quillmere-" + std::to_string(getuid());
    // The result of mkdir is not checked; the lstat test decides. A folder that is already there
    // is used only if it is a real directory (not a link), is owned by this user and has no group
    // or other permission bits.
    mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077)) {
        ReportToOperator("Quillmere: " + folder + " is not a private folder of this user; no single-copy check");
        return std::string();
    }
    return folder;
}

// The base of the socket and lock names: a 64-bit FNV-1a hash of the folder's real path.
std::string ChannelBase(const std::string& programFolder) {
    std::string folder = RuntimeFolder();
    if (folder.empty()) return std::string();
    char real[PATH_MAX];
    // When realpath fails, the path is hashed as given, so two spellings of the same folder then
    // lead to different channels.
    std::string path = realpath(programFolder.c_str(), real) ? real : programFolder;
    // This is 64-bit FNV-1a: each byte is xored into the hash, which is then multiplied by the
    // prime. %016llx pads the name to exactly 16 hex digits.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "/quillmere-%016llx", static_cast<unsigned long long>(hash));
    return folder + name;
}

int OpenLock(const std::string& base) {
    return open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path must keep a terminating zero, so a path that fills it completely is refused. The
    // memset above supplies the zero.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

// Reads until a "\n" arrives, the peer closes or timeoutMs passes (< 0: no limit).
std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reading stops once 64 bytes have gathered, so a peer that never sends "\n" cannot keep this
    // growing. Text without a newline comes back as empty, which the callers treat as no answer.
    while (line.find('\n') == std::string::npos && line.size() < 64) {
        // With no limit (timeoutMs < 0), the deadline is ignored and poll waits in one-second
        // slices until data, an error or a close arrives.
        int wait = 1000;
        if (timeoutMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            wait = static_cast<int>(left.count());
        }
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, wait);
        if (n < 0 && errno != EINTR) break;
        // A timeout or EINTR loops back, and the time left is computed again.
        if (n <= 0) continue;
        char buffer[64];
        ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (got > 0) line.append(buffer, static_cast<size_t>(got));
    }
    size_t end = line.find('\n');
    return end == std::string::npos ? std::string() : line.substr(0, end);
}

// MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. With MSG_DONTWAIT a full socket drops the
// text instead of blocking. The result of send is not checked.
void SendText(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }

}  // namespace

InstanceChannel::~InstanceChannel() {
    if (m_listenFd >= 0) {
        close(m_listenFd);
        // Only the owner ever has m_listenFd set, so a copy that got Running never unlinks the
        // owner's socket.
        unlink(m_socketPath.c_str());
    }
    if (m_wakeFd >= 0) close(m_wakeFd);
    if (m_signalFd >= 0) close(m_signalFd);
    if (m_lockFd >= 0) close(m_lockFd);
}

std::string InstanceChannel::SocketPath(const std::string& programFolder) {
    std::string base = ChannelBase(programFolder);
    return base.empty() ? base : base + ".sock";
}

InstanceChannel::Claim InstanceChannel::ClaimFolder(const std::string& programFolder) {
    std::string base = ChannelBase(programFolder);
    if (base.empty()) return Claim::Failed;
    m_lockFd = OpenLock(base);
    if (m_lockFd < 0) {
        ReportToOperator("Quillmere: cannot open " + base + ".lock: " + std::strerror(errno));
        return Claim::Failed;
    }
    // The lock lives as long as this process: a second copy never gets past here, even when both
    // start at the same moment, and a crashed copy leaves nothing that blocks the next start.
    if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        close(m_lockFd);
        m_lockFd = -1;
        return Claim::Running;
    }
    m_socketPath = base + ".sock";
    sockaddr_un address;
    if (!FillAddress(m_socketPath, address)) return Claim::Failed;
    unlink(m_socketPath.c_str());  // left by a copy that ended without removing it
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listenFd, 8) != 0) {
        ReportToOperator("Quillmere: cannot listen on " + m_socketPath + ": " + std::strerror(errno));
        if (m_listenFd >= 0) close(m_listenFd);
        m_listenFd = -1;
        return Claim::Failed;
    }
    chmod(m_socketPath.c_str(), 0600);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return Claim::Owner;
}

void InstanceChannel::OpenSignalFd() {
    // The descriptor is opened once, by whichever of Serve or WaitStopSignal runs first. A
    // signalfd receives only signals that are blocked, which is why the header requires SIGTERM
    // and SIGINT to be blocked in every thread.
    if (m_signalFd >= 0) return;
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    m_signalFd = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
}

int InstanceChannel::WaitStopSignal(int timeoutMs) {
    OpenSignalFd();
    pollfd p{m_signalFd, POLLIN, 0};
    // A missing descriptor, a timeout or a poll error all give 0. A timeout of 0 checks without
    // waiting.
    if (m_signalFd < 0 || poll(&p, 1, timeoutMs) <= 0) return 0;
    signalfd_siginfo info{};
    if (read(m_signalFd, &info, sizeof info) != sizeof info) return 0;
    return static_cast<int>(info.ssi_signo);
}

bool InstanceChannel::Serve(ChannelHandler& handler, int* stopSignal) {
    OpenSignalFd();
    bool ended = false;
    for (;;) {
        pollfd p[3] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        // The one-second timeout lets the loop run even when nothing happens. EINTR falls through
        // with no revents set.
        if (poll(p, 3, 1000) < 0 && errno != EINTR) break;
        if (p[0].revents & POLLIN) {
            // WaitStopSignal(0) takes the pending signal without blocking. If the read comes up
            // short, the loop simply continues.
            if (int signal = WaitStopSignal(0)) {
                if (stopSignal) *stopSignal = signal;
                break;
            }
        }
        // Serve does not read the eventfd counter, so after Quit the descriptor stays readable.
        if (p[1].revents & POLLIN) break;
        if (!(p[2].revents & POLLIN)) continue;
        int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Each connection carries one command, read with a two-second limit. Any other text gets
        // no reply, and the connection is just closed.
        std::string command = ReadLine(client, 2000);
        if (command == "show") {
            SendText(client, handler.OnShow() ? "ok\n" : "no window\n");
        } else if (command == "close") {
            // OnClose may block while it asks the user. "ok" is sent whether or not the program
            // ends; the loop stops only when OnClose returned true.
            ended = handler.OnClose();
            SendText(client, "ok\n");
        }
        close(client);
        if (ended) break;
    }
    return ended;
}

void InstanceChannel::Quit() {
    if (m_wakeFd < 0) return;
    uint64_t one = 1;
    ssize_t ignored = write(m_wakeFd, &one, sizeof one);
    (void)ignored;
}

bool InstanceChannel::CopyRunning(const std::string& programFolder) {
    std::string base = ChannelBase(programFolder);
    if (base.empty()) return false;
    int fd = OpenLock(base);
    if (fd < 0) return false;
    // A failing LOCK_NB request means another descriptor holds the lock. When it succeeds, the
    // close just below releases it again at once.
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

bool InstanceChannel::SendCommand(const std::string& programFolder, const std::string& command, int timeoutMs,
                                  std::string* answer) {
    sockaddr_un address;
    std::string path = SocketPath(programFolder);
    if (path.empty() || !FillAddress(path, address)) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            SendText(fd, command + "\n");
            // "close" waits without a limit because the owner's OnClose waits for the user's
            // answer.
            std::string got = ReadLine(fd, command == "close" ? -1 : timeoutMs);
            close(fd);
            if (answer) *answer = got;
            // An empty line, whether from a timeout or from a peer that closed without answering,
            // counts as failure.
            return !got.empty();
        }
        close(fd);
        // A copy that holds the lock but does not listen yet is still starting: try again.
        if (std::chrono::steady_clock::now() >= deadline || !CopyRunning(programFolder)) return false;
        // Retries every 50 ms until the deadline passes. The retrying stops at once when no copy
        // holds the lock any more.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
