/*
 * Runs the fake gateway on one background thread that polls a loopback UDP socket and a loopback
 * TCP listener. Each search datagram is recorded and answered with the current search answer. Each
 * HTTP connection is read, recorded, passed to the handler and answered, one at a time on that
 * same thread. The setters and the readers of recorded data share m_lock with that thread. The
 * free functions build the texts a test hands back (search answers, HTTP replies, descriptions,
 * SOAP bodies) and pick fields out of received requests.
 */
#include "fake_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace {

uint16_t BindLoopback(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("fake gateway: bind failed");
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The request up to the end of its header and, when it has one, its Content-Length body.
bool ReadRequest(int fd, std::string& request) {
    char buffer[8192];
    for (;;) {
        // A request already whole in the buffer returns before any further read. The body length
        // counts only when a case-sensitive "Content-Length:" lies inside the header. Example: a
        // header ending at offset 100 with Content-Length: 20 needs at least 124 bytes (100 + 4 +
        // 20).
        size_t headerEnd = request.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            size_t bodyLength = 0;
            size_t field = request.find("Content-Length:");
            if (field != std::string::npos && field < headerEnd)
                bodyLength = std::strtoul(request.c_str() + field + 15, nullptr, 10);
            if (request.size() >= headerEnd + 4 + bodyLength) return true;
        }
        pollfd p{fd, POLLIN, 0};
        // Each read waits up to 5 seconds. Silence, a poll error, a closed connection or a recv
        // error all give false, and Serve then drops the connection unrecorded.
        if (poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        request.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

// Both ports are bound before the default search answer is built, because HttpBase needs the HTTP
// port. The default handler answers 404 to every request. The thread starts last, so Run sees
// every field already set.
FakeGateway::FakeGateway() {
    m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_udpPort = BindLoopback(m_udp);
    m_httpPort = BindLoopback(m_listener);
    // Connections wait in this backlog while the single thread serves one at a time.
    listen(m_listener, 16);
    m_searchAnswer = SearchAnswer(HttpBase() + "/rootDesc.xml");
    m_handler = [](const std::string&) { return FakeReply{HttpReply("404 Not Found", "")}; };
    m_thread = std::thread([this] { Run(); });
}

// Stops and joins the thread before closing any descriptor, so Run and Serve never use a closed
// socket. Held connections are closed only here, so a client reading one sees the close only when
// the gateway is destroyed.
FakeGateway::~FakeGateway() {
    m_stop = true;
    m_thread.join();
    for (int fd : m_held) close(fd);
    close(m_udp);
    close(m_listener);
}

std::string FakeGateway::HttpBase() const { return "http://127.0.0.1:" + std::to_string(m_httpPort); }

// Only the search address, the port and the guard are set; every other field keeps UpnpConfig's
// defaults.
UpnpConfig FakeGateway::Config() const {
    UpnpConfig config;
    config.ssdpAddress = "127.0.0.1";
    config.ssdpPort = m_udpPort;
    config.loopbackOnly = true;
    return config;
}

void FakeGateway::SetSearchAnswer(const std::string& answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_searchAnswer = answer;
}

void FakeGateway::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_handler = std::move(handler);
}

std::vector<std::string> FakeGateway::Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

std::vector<std::string> FakeGateway::SearchDatagrams() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_datagrams;
}

void FakeGateway::Run() {
    while (!m_stop) {
        pollfd p[2] = {{m_udp, POLLIN, 0}, {m_listener, POLLIN, 0}};
        // The 50 ms timeout bounds how long the thread takes to notice m_stop. A search and a
        // connection that are ready together are both handled in one pass, the search first.
        if (poll(p, 2, 50) <= 0) continue;
        if (p[0].revents & POLLIN) {
            char datagram[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            // A datagram longer than 2048 bytes is cut to 2048. An empty datagram (n == 0) still
            // counts as a search and gets an answer.
            ssize_t n = recvfrom(m_udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n >= 0) {
                ++m_searches;
                std::string answer;
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_datagrams.emplace_back(datagram, static_cast<size_t>(n));
                    // The answer is copied under the lock and sent after it is released, so a
                    // SetSearchAnswer call from the test thread never waits on a send.
                    answer = m_searchAnswer;
                }
                // The answer goes to the sender's own address and port. An empty answer leaves the
                // search unanswered, which lets a test stage a network with no gateway.
                if (!answer.empty())
                    sendto(m_udp, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        }
        if (p[1].revents & POLLIN) {
            int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Serve runs on this thread, so while one connection is served, including a slow
            // trickle, no other search or connection is handled.
            if (fd >= 0) Serve(fd);
        }
    }
}

void FakeGateway::Serve(int fd) {
    std::string request;
    if (!ReadRequest(fd, request)) {
        close(fd);
        return;
    }
    // The handler is copied under the lock and called outside it, so a handler that itself calls
    // Requests or SetSearchAnswer does not deadlock on the non-recursive m_lock.
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
        handler = m_handler;
    }
    FakeReply reply = handler(request);
    if (reply.trickleMs > 0) {
        // Until the text is out, the client has gone or the gateway stops.
        for (size_t i = 0; i < reply.text.size() && !m_stop; ++i) {
            // MSG_NOSIGNAL makes a send to a client that has closed return an error instead of
            // raising SIGPIPE, and that error ends the trickle.
            if (send(fd, reply.text.data() + i, 1, MSG_NOSIGNAL) != 1) break;
            // After each byte the wait is trickleMs rounded up to whole 50 ms sleeps, with m_stop
            // checked between them. Example: 200 gives four sleeps and 120 gives three (150 ms).
            for (int waited = 0; waited < reply.trickleMs && !m_stop; waited += 50) usleep(50 * 1000);
        }
    } else {
        send(fd, reply.text.data(), reply.text.size(), MSG_NOSIGNAL);
    }
    // m_held is touched only on this thread and, after the join, in the destructor, so it needs no
    // lock.
    if (reply.holdOpen) m_held.push_back(fd);
    else close(fd);
}

// The location is inserted as given, so a location that contains a line break reaches the datagram
// unchanged; the tests rely on this.
std::string SearchAnswer(const std::string& location) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\n"
           "USN: uuid:fake::upnp:rootdevice\r\nLOCATION: " +
           location + "\r\n\r\n";
}

// Content-Length is the body's byte count, so an empty body gives "Content-Length: 0".
std::string HttpReply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The services sit in the WANConnectionDevice inside the WANDevice. The LAN device, when it comes
// first, holds a WANConnectionDevice with no service list, so a reader that stops at the first
// WANConnectionDevice finds no service. Every service gets the same serviceId.
std::string GatewayDescription(const std::string& urlBase, const std::vector<ServiceEntry>& services, bool lanFirst) {
    std::string serviceList;
    for (const ServiceEntry& s : services)
        serviceList += "<service><serviceType>" + s.type +
                       "</serviceType><serviceId>id</serviceId>"
                       "<controlURL>" +
                       s.controlUrl + "</controlURL></service>\r\n";
    std::string lan =
        "<device><deviceType>urn:schemas-upnp-org:device:LANDevice:1</deviceType>"
        "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
        "</device></deviceList></device>\r\n";
    return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n"
           "<specVersion><major>1</major><minor>0</minor></specVersion>\r\n" +
           (urlBase.empty() ? std::string() : "<URLBase>" + urlBase + "</URLBase>\r\n") +
           "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>\r\n"
           "<friendlyName>Fake &amp; Co gateway</friendlyName>\r\n<deviceList>\r\n" +
           (lanFirst ? lan : std::string()) +
           "<device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList>\r\n"
           "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>\r\n"
           "<serviceList>\r\n" +
           serviceList +
           "</serviceList></device>\r\n"
           "</deviceList></device>\r\n</deviceList></device>\r\n</root>\r\n";
}

// The envelope name is used for both the opening and the closing tag, but the declaration always
// binds the SOAP-ENV prefix. The response element always declares the u prefix for
// WANIPConnection:1.
std::string SoapBody(const std::string& response, const std::string& inner, const std::string& envelope) {
    return "<?xml version=\"1.0\"?>\r\n<" + envelope +
           " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<SOAP-ENV:Body><" +
           response + " xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + inner + "</" + response +
           "></SOAP-ENV:Body></" + envelope + ">\r\n";
}

// One fixed fault with an s-prefixed envelope, used for every refused action and for indices past
// the mapping table's end.
std::string SoapFaultReply() {
    return HttpReply("500 Internal Server Error",
                     "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                     "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                     "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>713</errorCode>"
                     "<errorDescription>SpecifiedArrayIndexInvalid</errorDescription></UPnPError></detail>"
                     "</s:Fault></s:Body></s:Envelope>\r\n");
}

// An empty client leaves out NewInternalClient entirely instead of sending it empty. The remote
// host is always empty, the entry is always enabled and the lease is always 0.
std::string MappingEntryReply(const std::string& externalPort, const std::string& protocol,
                              const std::string& internalPort, const std::string& client,
                              const std::string& description) {
    std::string inner = "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + externalPort +
                        "</NewExternalPort><NewProtocol>" + protocol + "</NewProtocol><NewInternalPort>" +
                        internalPort + "</NewInternalPort>";
    if (!client.empty()) inner += "<NewInternalClient>" + client + "</NewInternalClient>";
    inner += "<NewEnabled>1</NewEnabled><NewPortMappingDescription>" + description +
             "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>";
    return HttpReply("200 OK", SoapBody("u:GetGenericPortMappingEntryResponse", inner));
}

// Takes the text between the first '#' and the next double quote, as in a SOAPAction header value
// ending "#AddPortMapping". A GET has no '#' and gives "". A search that starts at npos also gives
// npos, so the combined check covers both misses.
std::string SoapActionOf(const std::string& request) {
    size_t hash = request.find('#');
    size_t quote = request.find('"', hash);
    if (hash == std::string::npos || quote == std::string::npos) return "";
    return request.substr(hash + 1, quote - hash - 1);
}

// Matches only the first opening tag without attributes. Example: for NewExternalPort, start moves
// past the 17 characters of the opening tag (15 + 2). A missing closing tag also gives "".
std::string ElementOf(const std::string& request, const std::string& name) {
    size_t start = request.find("<" + name + ">");
    if (start == std::string::npos) return "";
    start += name.size() + 2;
    size_t end = request.find("</" + name + ">", start);
    return end == std::string::npos ? "" : request.substr(start, end - start);
}
