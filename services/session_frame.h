#pragma once
// The frame of a server's session: the socket and the connection stream around it, the command
// loop, the one result that every command gives, and the one place where an unexpected failure
// ends a session. The POP3, SMTP and IMAP servers run their sessions in it.

#include <cstddef>
#include <functional>
#include <string>

#include "net/conn_stream.h"

class CServiceBasic;

// How a session goes on after a command.
enum class CommandResult {
    Next,   // with the next command line
    Quit,   // it ends as the client asked (QUIT), or because its input ended
    Close,  // it ends after an error or refusal reply, which the frame lets reach the client
};

// Sends every reply at once (no Nagle delay): the sessions answer in whole replies, so small
// writes are never worth holding back for an acknowledgement.
void PrepareSessionSocket(int socket);

// Runs one session on an accepted socket: prepares the socket, runs `session` on a connection
// stream over it (the owner's stop ends its waits; the socket stays the pool's), sends what the
// session left queued and, when it ended by Close, lets its last reply reach the client before
// the pool closes the socket. An unexpected failure ends the session as Close; it ends this
// session only. Until the client logs in, the stream's idle limit is the shorter LoginIdleMs().
// 0 when the session ended by Close, else 1.
int RunSessionOnSocket(int socket, const CServiceBasic& owner,
                       const std::function<CommandResult(CConnStream&)>& session);

// Reads a session's next command line into `line`: Line, or TooLong for a line over the
// protocol's limit, which the reader has read to its end and answered; anything else ends the
// session's input.
using CommandReader = std::function<LineStatus(std::string& line)>;

// A reader of command lines of at most `limit` bytes on `stream`; a longer line is answered
// with `tooLong`.
CommandReader LimitedCommandReader(CServiceBasic& owner, CConnStream& stream, size_t limit, const char* tooLong);

// How a server's session waits for its client's next command.
struct CommandWait {
    std::function<bool()> loggedIn;  // whether the client has logged in now
    // A logged-in client's next command may take this long (a client that has not logged in
    // has the stream's idle limit).
    int (*loggedInIdleMs)();
    std::string idleReply;  // sent before a session ends because its client fell silent ("": none)
};

// The command loop: reads line after line from `stream` through `read` and runs each until a
// command ends the session, its input ends (the session then ends as `ended`) or the owner
// stops (Quit). Between commands it waits as `wait` says; within a command line and the rest of
// a command (a literal, an AUTH exchange, a DATA block) the stream's idle limit holds.
CommandResult RunCommandLoop(const CServiceBasic& owner, CConnStream& stream, const CommandWait& wait,
                             const CommandReader& read,
                             const std::function<CommandResult(const std::string& line)>& run,
                             CommandResult ended = CommandResult::Quit);

// A session's client has logged in: the stream gets the idle limit of logged-in sessions within
// a command and the pool never drops the connection to make room for another.
void MarkLoggedIn(CConnStream& stream);

// Ends a session after its last reply: shuts the sending side down and reads off what the
// client still sends (at most 1 second and 1 MiB), so that closing the socket with unread input
// does not reset the connection and lose the reply on its way.
void DrainBeforeClose(int socket);
