#pragma once
// Socket settings of the servers' sessions.

// Sends every reply at once (no Nagle delay): the sessions answer in whole replies, so small
// writes are never worth holding back for an acknowledgement.
void PrepareSessionSocket(int socket);

// Ends a session after its last reply: shuts the sending side down and reads off what the
// client still sends (at most 1 second and 1 MiB), so that closing the socket with unread input
// does not reset the connection and lose the reply on its way.
void DrainBeforeClose(int socket);
