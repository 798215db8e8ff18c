/*
 * Keeps one TLS client socket in m_socket: Open builds and connects it, Close destroys it, and the
 * other calls return 0 while none is open.
 */
#include "services/smtp_relay_tls.h"

#include "net/service_basic.h"

int CRelayTlsLink::Open(const std::string& host, int port) {
    // Reopening closes any earlier connection first, so the link never holds two sockets.
    Close();
    CSslSocket& socket = ConstructSslSocket(m_socket);
    PrepareClientSocket();
    if (!SslConnect(socket, host, port, &m_owner)) {
        Close();
        return 0;
    }
    return 1;
}

int CRelayTlsLink::WaitReadable(int ms) {
    return m_socket && SslWaitReadableMs(*m_socket, ms) == 1 ? 1 : 0;
}

int CRelayTlsLink::Send(const std::string& data) {
    if (!m_socket) return 0;
    if (data.empty()) return 1;
    // The relayed lines hold no NUL (they were read as C strings), so the text goes out whole.
    return SslSendLine(*m_socket, data.c_str()) == int(data.size()) ? 1 : 0;
}

int CRelayTlsLink::ReadLine(char* buffer, int size) {
    if (!m_socket) {
        // Empties the buffer so that a caller never reads a stale line after a failure.
        if (size > 0) buffer[0] = 0;
        return 0;
    }
    return SslReadLine(*m_socket, buffer, size);
}

void CRelayTlsLink::Close() {
    if (!m_socket) return;
    SslClose(*m_socket);
    DestroySslSocket(m_socket);
}
