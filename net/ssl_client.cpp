#include "net/ssl_client.h"

#include <cstring>

CSslSocket& ConstructSslSocket(std::optional<CSslSocket>& storage) { return storage.emplace(); }

void DestroySslSocket(std::optional<CSslSocket>& storage) { storage.reset(); }

int PrepareClientSocket() { return 1; }

int SslConnect(CSslSocket& socket, const std::string& host, int port, const CServiceBasic* owner) {
    if (!socket.Create(LoginName(), 0, 0)) return 0;
    socket.SetOwner(owner);
    return socket.Connect(host, port);
}

int SslSendLine(CSslSocket& socket, const char* text) {
    return text ? socket.Send(text, int(strlen(text)), 0) : 0;
}

int SslWaitReadable(CSslSocket& socket, int seconds) { return socket.WaitReadable(seconds); }

int SslWaitReadableMs(CSslSocket& socket, int milliseconds) {
    return socket.WaitReadableMs(milliseconds);
}

int SslReadLine(CSslSocket& socket, char* buffer, int size) {
    return socket.ReadLine(buffer, size, 0);
}

int SslClose(CSslSocket& socket) {
    socket.Close();
    return 1;
}
