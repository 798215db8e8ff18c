/*
 * Builds the texts the gateway client sends and parses the few texts it reads back: the SSDP
 * search and its answer, the description GET, and SOAP requests. A SOAP request is an envelope
 * around per-action argument text plus a header sized to that envelope. Callers pair
 * BuildSoapEnvelope with BuildSoapHeader by passing the envelope's byte length. Every function is
 * stateless.
 */
#include "upnp/upnp_requests.h"

#include <cctype>
#include <cstring>

namespace {

// The part of a received chunk up to its first zero byte.
std::string UpToZero(const std::string& bytes) {
    // Everything from the first zero byte on is dropped, so text after an embedded zero is never
    // searched.
    size_t zero = bytes.find('\0');
    return zero == std::string::npos ? bytes : bytes.substr(0, zero);
}

}  // namespace

std::string BuildSearchRequest() {
    return "M-SEARCH * HTTP/1.1\r\nST:UPnP:rootdevice\r\nMX: 3\r\nMan:\"ssdp:discover\"\r\n"
           "HOST: 239.255.255.250:1900\r\n\r\n";
}

bool ParseSearchAnswer(const std::string& datagram, std::string& descriptionUrl) {
    std::string text = UpToZero(datagram);
    // "200 OK" may appear anywhere in the text, not only on the status line.
    if (text.find("200 OK") == std::string::npos) return false;
    // Only the lower-case scheme is found, and its first occurrence is used, whichever header
    // holds it.
    size_t start = text.find("http://");
    if (start == std::string::npos) return false;
    size_t end = text.find('\r', start);
    if (end == std::string::npos) return false;
    descriptionUrl = text.substr(start, end - start);
    return true;
}

bool SplitUrl(const std::string& url, std::string& host, uint16_t& port, std::string& path) {
    // A URL from the network goes into a request line: a line break in it would end that line.
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    // The host starts after "://", and the first "/" after it ends the host part.
    size_t hostStart = scheme + 3;
    size_t slash = url.find('/', hostStart);
    if (slash == std::string::npos) return false;
    size_t colon = url.find(':', hostStart);
    // A colon counts only before that slash, so a colon inside the path never makes a port.
    if (colon != std::string::npos && colon < slash) {
        host = url.substr(hostStart, colon - hostStart);
        unsigned value = 0;  // leading digits as atoi reads them, wrapped to 16 bits
        for (size_t i = colon + 1; i < slash && std::isdigit(static_cast<unsigned char>(url[i])); ++i)
            value = (value * 10 + static_cast<unsigned>(url[i] - '0')) & 0xFFFFFFu;
        port = static_cast<uint16_t>(value);
    } else {
        host = url.substr(hostStart, slash - hostStart);
        port = 80;
    }
    path = url.substr(slash);
    return true;
}

std::string BuildDescriptionRequest(const std::string& path, const std::string& host, int port) {
    // "Connection: close" lets the gateway end its reply by closing, which SendAndReceive takes as
    // a complete reply.
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

// The action element takes the service type as its namespace, and the arguments go in unchanged
// between its tags.
std::string BuildSoapEnvelope(const std::string& action, const std::string& serviceType, const std::string& arguments) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
           "<s:Body>\r\n"
           "<u:" +
           action + " xmlns:u=\"" + serviceType + "\">\r\n" + arguments + "</u:" + action +
           ">\r\n"
           "</s:Body>\r\n"
           "</s:Envelope>\r\n";
}

// SOAPACTION joins service type and action with "#". Content-Length must be the byte length of the
// envelope sent after this header.
std::string BuildSoapHeader(const std::string& path, const std::string& host, unsigned port,
                            const std::string& serviceType, const std::string& action, size_t envelopeLength) {
    return "POST " + path + " HTTP/1.1\r\nHOST: " + host + ":" + std::to_string(port) + "\r\nSOAPACTION:\"" +
           serviceType + "#" + action +
           "\"\r\nCONTENT-TYPE: text/xml ; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(envelopeLength) +
           " \r\nConnection: close\r\n\r\n";
}

// The remote host is left empty, and the mapping is always sent enabled with a fixed lease.
std::string AddPortMappingArguments(uint16_t externalPort, const std::string& protocol, uint16_t internalPort,
                                    const std::string& internalClient, const std::string& description) {
    return "<NewRemoteHost></NewRemoteHost>\r\n"
           "<NewExternalPort>" +
           std::to_string(externalPort) +
           "</NewExternalPort>\r\n"
           "<NewProtocol>" +
           protocol +
           "</NewProtocol>\r\n"
           "<NewInternalPort>" +
           std::to_string(internalPort) +
           "</NewInternalPort>\r\n"
           "<NewInternalClient>" +
           internalClient +
           "</NewInternalClient>\r\n"
           "<NewEnabled>1</NewEnabled>\r\n"
           "<NewPortMappingDescription>" +
           description +
           "</NewPortMappingDescription>\r\n"
           "<NewLeaseDuration>63072000</NewLeaseDuration>\r\n";
}

// The mapping to delete is named by an empty remote host, the external port and the protocol.
std::string DeletePortMappingArguments(uint16_t externalPort, const std::string& protocol) {
    return "<NewRemoteHost></NewRemoteHost>\r\n"
           "<NewExternalPort>" +
           std::to_string(externalPort) +
           "</NewExternalPort>\r\n"
           "<NewProtocol>" +
           protocol + "</NewProtocol>\r\n";
}

std::string GetExternalIPAddressArguments() { return "<NewExternalIPAddress></NewExternalIPAddress>"; }

// Only the index carries a value; every other element goes out empty.
std::string GetGenericPortMappingEntryArguments(int32_t index) {
    return "<NewPortMappingIndex>" + std::to_string(index) +
           "</NewPortMappingIndex>"
           "<NewRemoteHost></NewRemoteHost>\r\n"
           "<NewExternalPort></NewExternalPort>\r\n"
           "<NewProtocol></NewProtocol>\r\n"
           "<NewInternalPort></NewInternalPort>\r\n"
           "<NewInternalClient></NewInternalClient>\r\n"
           "<NewEnabled>1</NewEnabled>\r\n"
           "<NewPortMappingDescription></NewPortMappingDescription>\r\n"
           "<NewLeaseDuration></NewLeaseDuration>\r\n";
}

// Takes its fields in the order they appear in the line, which differs from the order of the
// session's lists.
std::string FormatMappingLine(const std::string& externalPort, const std::string& protocol,
                              const std::string& description, const std::string& internalClient,
                              const std::string& internalPort) {
    return externalPort + "/" + protocol + "[" + description + "]-->" + internalClient + ":" + internalPort + "\r\n";
}
