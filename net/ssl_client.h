#pragma once

#include <optional>
#include <string>

#include "net/conn_stream.h"
#include "net/ssl_socket.h"

// The TLS counterparts of the plain line operations, as thin calls over the connection stream
// (net/conn_stream.h) that holds the TLS session: ConstructSslSocket, PrepareClientSocket,
// SslConnect, then per command SslSendLine, SslWaitReadable and SslReadLine, at the end SslClose
// and DestroySslSocket. The client link (net/client_link.h) is the usual way to use them.
// Offered: the program calls only PrepareClientSocket and SslConnect (through the client link).

// Builds the stream in the caller's storage; the stream.
CConnStream& ConstructSslSocket(std::optional<CConnStream>& storage);
// Destroys the stream held in the storage (closing it if that was not done).
void DestroySslSocket(std::optional<CConnStream>& storage);
// Nothing to prepare with OpenSSL 3; 1.
int PrepareClientSocket();
// Connects with TLS to host (a name or a dotted address) and port, presenting the certificate
// whose common name is the login name when there is one; the owner's stop ends every wait.
// 1 connected and secure, 0 failed (the cause in stream.ErrorText()).
int SslConnect(CConnStream& stream, const std::string& host, int port, StopFlag stop = StopFlag());
// Sends the text up to its NUL; the number of bytes sent, or -1.
int SslSendLine(CConnStream& stream, const char* text);
// 1 readable (at once when decrypted or buffered bytes wait), 0 time-out, -1 error.
int SslWaitReadable(CConnStream& stream, int seconds);
// One line with CR LF into buffer (room for size - 3 bytes of text), or the next size - 3
// bytes of a longer line without line end: 1. 0 after TlsLineIdleMs() without the line, on
// close, error or stop. Size 3 gives 1 with an empty text at once; less than 3 gives 0.
int SslReadLine(CConnStream& stream, char* buffer, int size);
// Close notify, then the socket is closed; always 1.
int SslClose(CConnStream& stream);
