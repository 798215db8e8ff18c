/*
 * Thin TLS wrappers that forward each line operation to the connection stream. The stream is built
 * in the caller's optional storage, gets the owner's stop flag before connecting, and is read
 * through ReadPiece and CopyPiece.
 */
#include "net/ssl_client.h"

#include <cstring>

CConnStream& ConstructSslSocket(std::optional<CConnStream>& storage) { return storage.emplace(); }

void DestroySslSocket(std::optional<CConnStream>& storage) { storage.reset(); }

int PrepareClientSocket() { return 1; }

int SslConnect(CConnStream& stream, const std::string& host, int port, StopFlag stop) {
    stream.SetStopFlag(stop);
    return stream.ConnectTls(host, port);
}

int SslSendLine(CConnStream& stream, const char* text) {
    if (!text) return 0;
    size_t length = std::strlen(text);
    return stream.Send(text, length) ? static_cast<int>(length) : -1;
}

int SslWaitReadable(CConnStream& stream, int seconds) { return stream.WaitReadable(seconds * 1000); }

int SslReadLine(CConnStream& stream, char* buffer, int size) {
    if (!buffer || size < 3) return 0;
    buffer[0] = '\0';
    // Size 3 leaves room for no text, so the emptied buffer is the whole answer.
    if (size == 3) return 1;
    std::string piece;
    return CopyPiece(stream.ReadPiece(piece, static_cast<size_t>(size - 3)), piece, buffer, size);
}

int SslClose(CConnStream& stream) {
    stream.Close();
    return 1;
}
