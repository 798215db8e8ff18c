#pragma once
// Socket settings of the servers' sessions.

// Sends every reply at once (no Nagle delay): the sessions answer in whole replies, so small
// writes are never worth holding back for an acknowledgement.
void PrepareSessionSocket(int socket);

#include <functional>

class CConnStream;
class CServiceBasic;

// Runs one session on an accepted socket: prepares the socket, runs `session` on a connection
// stream over it (the owner's stop ends its waits; the socket stays the pool's), sends what the
// session left queued and, when it ended on an error (result 0), lets its last reply reach the
// client before the pool closes the socket. Returns the session's result. Until the client logs
// in, the stream's idle limit is the shorter LoginIdleMs().
int RunSessionOnSocket(int socket, const CServiceBasic& owner, const std::function<int(CConnStream&)>& session);

// A session's client has logged in: the stream gets the idle limit of logged-in sessions and the
// pool never drops the connection to make room for another.
void MarkLoggedIn(CConnStream& stream);

// Ends a session after its last reply: shuts the sending side down and reads off what the
// client still sends (at most 1 second and 1 MiB), so that closing the socket with unread input
// does not reset the connection and lose the reply on its way.
void DrainBeforeClose(int socket);
