#pragma once
// A fake UPnP gateway on 127.0.0.1 for the library's tests: a UDP socket that answers the
// search and an HTTP listener that serves what the test's handler says, both on ports the
// system picks. Also the texts such a gateway sends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "upnp/upnp_session.h"

struct FakeReply {
    std::string text;
    bool holdOpen = false;  // send the text, then keep the connection open until the end
    int trickleMs = 0;      // > 0: send the text one byte at a time, this many ms apart
};

class FakeGateway {
public:
    // Answers every request with `handler`'s reply to the whole request text.
    using Handler = std::function<FakeReply(const std::string& request)>;

    FakeGateway();
    ~FakeGateway();

    uint16_t UdpPort() const { return m_udpPort; }
    uint16_t HttpPort() const { return m_httpPort; }
    // "http://127.0.0.1:<http port>"
    std::string HttpBase() const;
    // A configuration that searches this gateway, with the loopback-only guard on.
    UpnpConfig Config() const;

    // The datagram sent back to each search; empty: the search is not answered. The default
    // names HttpBase() + "/rootDesc.xml".
    void SetSearchAnswer(const std::string& answer);
    void SetHandler(Handler handler);

    int Searches() const { return m_searches; }
    std::vector<std::string> Requests();
    // The search datagrams received.
    std::vector<std::string> SearchDatagrams();

private:
    void Run();
    void Serve(int fd);

    int m_udp = -1;
    int m_listener = -1;
    uint16_t m_udpPort = 0;
    uint16_t m_httpPort = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_searches{0};
    std::mutex m_lock;
    std::string m_searchAnswer;
    Handler m_handler;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_datagrams;
    std::vector<int> m_held;
    std::thread m_thread;
};

// The search answer that names `location`.
std::string SearchAnswer(const std::string& location);
// An HTTP reply with `status` ("200 OK", "500 Internal Server Error") and `body`.
std::string HttpReply(const std::string& status, const std::string& body);

struct ServiceEntry {
    std::string type;
    std::string controlUrl;
};
// A gateway description: an InternetGatewayDevice holding (after a LANDevice when `lanFirst`)
// a WANDevice with a WANConnectionDevice that offers `services`. `urlBase` is left out when
// empty.
std::string GatewayDescription(const std::string& urlBase, const std::vector<ServiceEntry>& services,
                               bool lanFirst = false);

// A SOAP reply body of `response` (for example "u:GetExternalIPAddressResponse") holding
// `inner`, in an envelope named `envelope`.
std::string SoapBody(const std::string& response, const std::string& inner,
                     const std::string& envelope = "SOAP-ENV:Envelope");
// The SOAP fault a gateway answers to a refused action, as a whole HTTP 500 reply.
std::string SoapFaultReply();
// The reply to GetGenericPortMappingEntry with these fields.
std::string MappingEntryReply(const std::string& externalPort, const std::string& protocol,
                              const std::string& internalPort, const std::string& client,
                              const std::string& description);
// The SOAP action a request names ("AddPortMapping"), or "" for a GET.
std::string SoapActionOf(const std::string& request);
// The text of element <name> in a request, or "" when it has none.
std::string ElementOf(const std::string& request, const std::string& name);
