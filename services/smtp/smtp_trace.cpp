/*
 * Builds the Return-Path and Received lines put in front of a message. The client's address comes
 * from the socket's peer, formatted as an address literal, and the host name is read once and
 * reused for every later call. Each line ends with CR LF, with the Received line folded before its
 * "by" part.
 */
#include "services/smtp/smtp_trace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include "platform/date_names.h"

namespace {

// The client's address in the form of a Received line: "[192.0.2.1]" or "[IPv6:2001:db8::1]".
std::string PeerAddressLiteral(int socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    char text[INET6_ADDRSTRLEN] = {0};
    // When the peer cannot be read, and likewise for any family other than IPv4 or IPv6, the
    // literal is "[unknown]".
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "[unknown]";
    if (peer.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
        return std::string("[") + text + "]";
    }
    if (peer.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
        return std::string("[IPv6:") + text + "]";
    }
    return "[unknown]";
}

}  // namespace

const std::string& SmtpHostName() {
    static const std::string name = [] {
        char buffer[256] = {0};
        // One byte is held back and the buffer starts zeroed, so a truncated name still ends with
        // NUL; a failed call or empty name gives "localhost".
        if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == 0) return std::string("localhost");
        return std::string(buffer);
    }();
    return name;
}

std::string SmtpTraceLines(const std::string& returnPath, const std::string& heloName, int socket) {
    const time_t now = std::time(nullptr);
    return "Return-Path: <" + returnPath + ">\r\nReceived: from " + heloName + " (" + PeerAddressLiteral(socket) +
           ")\r\n\tby " + SmtpHostName() + " with ESMTPA; " + MailDateText(now, now) + "\r\n";
}
