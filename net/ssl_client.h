#pragma once

#include <optional>
#include <string>

#include "net/ssl_socket.h"

class CServiceBasic;

// The TLS counterparts of the plain line operations that the protocol clients (collector,
// relay, account probes) use when an account asks for TLS. Each client keeps its CSslSocket in
// its own frame: ConstructSslSocket, PrepareClientSocket, SslConnect, then per command
// SslSendLine, SslWaitReadable and SslReadLine, at the end SslClose and DestroySslSocket.

// Builds the socket in the caller's storage; the socket.
CSslSocket& ConstructSslSocket(std::optional<CSslSocket>& storage);
// Destroys the socket held in the storage (closing it if that was not done).
void DestroySslSocket(std::optional<CSslSocket>& storage);
// Nothing to prepare with OpenSSL 3; 1.
int PrepareClientSocket();
// Creates the socket with the login name as certificate name and connects with TLS to host
// (a name or a dotted address) and port; the owner's stop ends every wait of the socket.
// 1 connected and secure, 0 failed (the cause in socket.GetError()).
int SslConnect(CSslSocket& socket, const std::string& host, int port,
               const CServiceBasic* owner = nullptr);
// Sends the text up to its NUL; the result of CSslSocket::Send.
int SslSendLine(CSslSocket& socket, const char* text);
// 1 readable (at once when decrypted or buffered bytes wait), 0 time-out, -1 error.
int SslWaitReadable(CSslSocket& socket, int seconds);
int SslWaitReadableMs(CSslSocket& socket, int milliseconds);
// CSslSocket::ReadLine: 1 a line with CR LF (or a full buffer), 0 failed.
int SslReadLine(CSslSocket& socket, char* buffer, int size);
// Close notify, then the socket is closed; always 1.
int SslClose(CSslSocket& socket);
