#pragma once
// Lines for the operator on standard error: every refused login, failed relay or collection and
// every data object that cannot open writes one, with its cause. The activity log is separate.

#include <string>

// Writes "<local time> <text>" as one line to standard error with a single write, so that lines
// of different threads never mix. Line breaks and tabs inside the text become blanks,
// other control characters "?".
void ReportToOperator(const std::string& text);

// The peer of a connected socket as "address:port" ("[address]:port" for IPv6); "unknown" when
// the socket has none.
std::string SocketPeerText(int socket);
