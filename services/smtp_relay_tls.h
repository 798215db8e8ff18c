#pragma once
// The relay's TLS connection to a provider's SMTP server (an external account with SmtpSsl 1):
// TLS from the first byte, the provider's certificate checked against the server name of the
// account. The line operations match those of the relay's plain connection.

#include <optional>
#include <string>

#include "net/ssl_client.h"

class CServiceBasic;

class CRelayTlsLink {
public:
    // The owner's stop ends every wait of the connection.
    explicit CRelayTlsLink(const CServiceBasic& owner) : m_owner(owner) {}
    ~CRelayTlsLink() { Close(); }
    CRelayTlsLink(const CRelayTlsLink&) = delete;
    CRelayTlsLink& operator=(const CRelayTlsLink&) = delete;

    // Connects to host (the account's server name or dotted address, which the certificate
    // must name) and port and runs the handshake. 1 secure, 0 failed.
    int Open(const std::string& host, int port);
    // 1 readable within `ms` (at once when decrypted bytes wait), else 0.
    int WaitReadable(int ms);
    // 1 when all bytes went out, else 0.
    int Send(const std::string& data);
    // 1 a line with CR LF (or a full buffer), 0 failed.
    int ReadLine(char* buffer, int size);
    // Close notify and close; the socket is gone afterwards. Harmless when not open.
    void Close();

private:
    const CServiceBasic& m_owner;
    std::optional<CSslSocket> m_socket;
};
