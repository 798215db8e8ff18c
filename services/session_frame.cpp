/*
 * Sets up an accepted socket, runs one server session on a connection stream over it, and ends it
 * so the last reply can reach the client. RunSessionOnSocket calls the session, and the session
 * drives RunCommandLoop with a CommandReader. The loop stops when a handler returns something
 * other than Next, when input ends, or when the owner stops.
 */
#include "services/session_frame.h"

#include "net/conn_stream.h"
#include "net/job_pool.h"
#include "net/service_basic.h"
#include "platform/service_limits.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

void PrepareSessionSocket(int socket) {
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void DrainBeforeClose(int socket) {
    // A negative socket returns at once, without shutdown or reads.
    if (socket < 0) return;
    ::shutdown(socket, SHUT_WR);
    // The deadline is fixed once, so however many reads happen, draining never takes more than a
    // second in all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    size_t total = 0;
    char buffer[4096];
    // 1 << 20 is 1 MiB; bytes read are counted only to cap the loop and are never kept.
    while (total < (1u << 20)) {
        // Each poll waits only for what is left; for example, after 700 ms it waits at most 300
        // ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{socket, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        // 0 means the client closed its side and a negative value is an error; either ends the
        // drain.
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
}

int RunSessionOnSocket(int socket, const CServiceBasic& owner,
                       const std::function<CommandResult(CConnStream&)>& session) {
    PrepareSessionSocket(socket);
    CConnStream stream(socket, false);
    stream.SetStopFlag(owner.GetStopFlag());
    stream.SetIdleMs(LoginIdleMs());
    // Close is the starting value, so a thrown exception leaves the session ending as Close.
    CommandResult result = CommandResult::Close;
    try {
        result = session(stream);
    } catch (...) {
        // An unexpected failure ends this session only, as Close: what it queued still goes out.
    }
    // The flush must come before DrainBeforeClose, whose shutdown of the sending side stops
    // anything queued later from going out.
    stream.Flush();
    if (result == CommandResult::Close) DrainBeforeClose(socket);
    return result == CommandResult::Close ? 0 : 1;
}

CommandReader LimitedCommandReader(CServiceBasic& owner, CConnStream& stream, size_t limit, const char* tooLong) {
    return [&owner, &stream, limit, tooLong](std::string& line) {
        const LineStatus status = stream.ReadLine(line, limit);
        // The too-long reply is sent here, so RunCommandLoop only has to skip to the next line.
        if (status == LineStatus::TooLong) owner.SendText(stream, tooLong);
        return status;
    };
}

CommandResult RunCommandLoop(const CServiceBasic& owner, CConnStream& stream, const CommandWait& wait,
                             const CommandReader& read,
                             const std::function<CommandResult(const std::string& line)>& run, CommandResult ended) {
    std::string line;
    while (owner.IsRunning()) {
        // A logged-in client may be silent long before its next command; once its first byte has
        // come, the line has the stream's idle limit.
        LineStatus status;
        // When WaitReadable returns 0, the loop counts it as silence unless the owner has stopped
        // meanwhile.
        if (wait.loggedIn() && stream.WaitReadable(wait.loggedInIdleMs()) == 0)
            status = owner.IsRunning() ? LineStatus::Idle : LineStatus::Stopped;
        else status = read(line);
        if (status == LineStatus::TooLong) continue;
        if (status == LineStatus::Idle && !wait.idleReply.empty()) stream.Write(wait.idleReply);
        if (status != LineStatus::Line) return ended;
        const CommandResult result = run(line);
        if (result != CommandResult::Next) return result;
    }
    // The loop exits only when the owner stops running.
    return CommandResult::Quit;
}

void MarkLoggedIn(CConnStream& stream) {
    stream.SetIdleMs(0);
    MarkJobLoggedIn();
}
