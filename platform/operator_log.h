#pragma once
// Lines for the operator on standard error: every refused login, failed relay or collection and
// every data object that cannot open writes one, with its cause. The activity log is separate.

#include <string>
#include <string_view>

// Text from outside (a client, a provider) as the operator's line shows it, and as a client is
// shown a provider's text: line breaks and tabs become blanks, every other control character
// (C0, DEL and C1) and every byte that is not part of a UTF-8 character "?".
std::string OperatorText(std::string_view text);

// Writes "<local time> <text>" as one line to standard error with a single write, so that lines
// of different threads never mix. The text is shown as OperatorText shows it.
void ReportToOperator(const std::string& text);

// The peer of a connected socket as "address:port" ("[address]:port" for IPv6); "unknown" when
// the socket has none.
std::string SocketPeerText(int socket);
