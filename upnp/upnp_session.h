#pragma once
// One port-mapping call: finds the gateway from scratch (SSDP search, device description, the
// walk to its WAN connection service) and runs one SOAP action on it. Nothing outlives the call.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Where and how long the gateway client talks. The exports use the defaults; tests point the
// search at a fake gateway on loopback and turn the loopback-only guard on.
struct UpnpConfig {
    std::string ssdpAddress = "239.255.255.250";
    uint16_t ssdpPort = 1900;
    int discoveryTimeoutMs = 1000;   // per receive of the search
    int connectTimeoutMs = 5000;     // per TCP connect
    int idleTimeoutMs = 5000;        // a reply that stays silent this long is complete
    int exchangeTimeoutMs = 15000;   // a request and its reply that take longer fail the exchange
    size_t replyCapBytes = 1 << 20;  // a longer reply fails its exchange
    // The mapping list as a whole: the texts of all its entries together, and the time of the
    // whole enumeration; past either the list fails.
    size_t listCapBytes = 4 << 20;
    int listTimeoutMs = 60000;
    bool loopbackOnly = false;  // refuse every destination outside 127.0.0.0/8
};

constexpr const char* kServiceWanIp = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kServiceWanPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
// The enumeration reads at most this many entries (the index is 16 bits wide).
constexpr int32_t kMaxMappingEntries = 65536;

class UpnpSession {
public:
    explicit UpnpSession(const UpnpConfig& config = UpnpConfig());
    ~UpnpSession();
    UpnpSession(const UpnpSession&) = delete;
    UpnpSession& operator=(const UpnpSession&) = delete;

    bool Init(int32_t attempts);
    const char* GetLastErrorText() const { return lastError.c_str(); }

    // Finding the gateway: each step needs the fields the one before set.
    bool Discover();
    bool FetchDescription();
    bool ParseDescription();
    // Discover, FetchDescription and ParseDescription in order.
    bool FindGateway();

    // The actions on the chosen service.
    bool AddPortMapping(const std::string& description, const std::string& internalClient, uint16_t externalPort,
                        uint16_t internalPort, const std::string& protocol);
    bool DeletePortMapping(uint16_t externalPort, const std::string& protocol);
    // Both addresses in network byte order, written only on success.
    bool GetExternalIPAddress(uint32_t* externalAddress, uint32_t* localAddress);
    bool EnumeratePortMappings();
    // Appends the entry that `replyText` holds; false (nothing appended) when it is incomplete.
    bool ParseMappingEntry();
    // Runs the enumeration; on success replaces the given lists' content by copies of the
    // session's lists, on failure leaves them untouched.
    bool CopyMappings(std::vector<std::string>& descriptionsOut, std::vector<std::string>& clientsOut,
                      std::vector<std::string>& externalPortsOut, std::vector<std::string>& internalPortsOut,
                      std::vector<std::string>& protocolsOut);

    // A new TCP connection to the dotted IPv4 `host` in tcpSocket; the host is never resolved.
    bool ConnectTcp(const std::string& host, uint16_t port);

    std::vector<std::string> descriptions;
    std::vector<std::string> clients;
    std::vector<std::string> protocols;
    std::vector<std::string> externalPorts;
    std::vector<std::string> internalPorts;
    int udpSocket = -1;
    int tcpSocket = -1;
    int32_t attempts = 1;
    std::string serviceType;
    std::string descriptionUrl;
    std::string controlUrl;
    std::string baseUrl;
    std::string descriptionText;
    std::string replyText;
    std::vector<std::string> displayLines;
    std::string lastError;

private:
    // Sends `request` on tcpSocket and reads the reply until the gateway closes, the idle limit
    // passes or an error ends it. False when the reply grows past the cap or the whole exchange
    // outlasts its overall limit (a gateway trickling bytes never reaches the idle limit).
    bool SendAndReceive(const std::string& request, std::string& reply);
    // One SOAP exchange on a new connection to controlUrl. False when the URL does not split,
    // the connection cannot be made or the reply is too long; the reply is in `reply`, and the
    // connection's local address (network order) in *localAddress when it is given.
    bool Exchange(const std::string& action, const std::string& arguments, std::string& reply,
                  uint32_t* localAddress = nullptr);
    // SplitUrl, with the "Fail to parseURl" text on failure.
    bool SplitUrlOrFail(const std::string& url, std::string& host, uint16_t& port, std::string& path);
    void CloseTcp();
    bool Allowed(uint32_t networkAddress) const;
    // `limitMs`, cut to what is left before m_deadline (0 once it passed).
    int WithinDeadline(int limitMs) const;

    UpnpConfig m_config;
    // The end of the whole call's time (the mapping list's limit); no end otherwise.
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
};
