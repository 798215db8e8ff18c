/*
 * Turns outside text into something a terminal can show, and writes time-stamped lines to standard
 * error. OperatorText walks the bytes, passing printable ASCII and each well-formed UTF-8
 * character whole (as measured by CharacterLength) and replacing everything else. ReportToOperator
 * puts the local time in front of the cleaned text before writing the line. SocketPeerText formats
 * a socket's peer address for such lines.
 */
#include "platform/operator_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// The length of the UTF-8 character that begins text[at], one that is no control character; 0
// when the bytes there are none (a stray, overlong or cut sequence, a surrogate, beyond U+10FFFF).
size_t CharacterLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F are the C1 control characters
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        // A second byte below 90 after F0 would be overlong; one above 8F after F4 would go past
        // U+10FFFF.
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    // The size test comes before byte(1) is read, so a sequence cut off at the end of the text
    // gives 0 without reading past it: C3 A9 gives 2, while C3 alone gives 0.
    if (length == 0 || text.size() - at < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string OperatorText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char u = static_cast<unsigned char>(text[at]);
        if (u >= 0x80) {
            const size_t length = CharacterLength(text, at);
            // A bad lead byte becomes a single "?" and only that byte is skipped, so each
            // following byte gets its own chance to start a character.
            shown.append(length ? text.substr(at, length) : "?");
            at += length ? length : 1;
            continue;
        }
        // For example, "a\tb\x01" is shown as "a b?".
        shown.push_back(u == '\r' || u == '\n' || u == '\t' ? ' ' : u < 0x20 || u == 0x7f ? '?' : text[at]);
        ++at;
    }
    return shown;
}

void ReportToOperator(const std::string& text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    // n is the length without the terminating NUL, so the line takes exactly the stamp and its
    // trailing blank; a stamp that did not fit would give 0 and no stamp.
    size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    // Texts from clients and providers end up here: no control character reaches the operator's
    // terminal.
    std::string line = std::string(stamp, n) + OperatorText(text) + "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, p, left);
        // A write interrupted by a signal is retried; after an error or a zero-byte write the rest
        // of the line is dropped, and a partial write moves p and left on to the remainder.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        p += written;
        left -= static_cast<size_t>(written);
    }
}

std::string SocketPeerText(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // length starts as the full size of the storage; getpeername fails for a closed or unconnected
    // socket.
    if (socket < 0 || ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "unknown";
    char host[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        // The brackets keep the port apart from the colons of the IPv6 address.
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return "unknown";
}
