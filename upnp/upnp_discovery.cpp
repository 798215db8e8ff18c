// Finding the gateway: the SSDP search, the device description and its walk down to the WAN
// connection service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "upnp/upnp_requests.h"
#include "upnp/upnp_session.h"
#include "upnp/xml_node.h"

namespace {

// ParseDescription matches these device types exactly against each level's deviceType text.
constexpr const char* kDeviceGateway = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
constexpr const char* kDeviceWan = "urn:schemas-upnp-org:device:WANDevice:1";
constexpr const char* kDeviceWanConnection = "urn:schemas-upnp-org:device:WANConnectionDevice:1";

// The first "device" child of `parent` whose first deviceType text is `type`, exactly.
XMLNode FindDevice(const XMLNode& parent, const char* type) {
    // The one position variable is handed to every FindNextChild call of the walk.
    int position = 0;
    for (XMLNode device = parent.FindNextChild("device", &position); !device.IsNull();
         device = parent.FindNextChild("device", &position)) {
        const char* text = device.GetChild("deviceType").GetText(0);
        if (text && std::strcmp(text, type) == 0) return device;
    }
    return XMLNode();
}

}  // namespace

// Sends one SSDP search and waits for an answer that yields a description URL. Each attempt polls
// once for up to discoveryTimeoutMs, so with Init(1) a silent network fails after a single wait.
bool UpnpSession::Discover() {
    static const char kNotFound[] = "Fail to find an UPNP NAT.\n";
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(m_config.ssdpPort);
    // Only a dotted IPv4 address is accepted; any other text fails as if no gateway answered.
    if (inet_pton(AF_INET, m_config.ssdpAddress.c_str(), &group.sin_addr) != 1) {
        lastError = kNotFound;
        return false;
    }
    // With loopbackOnly set, the search is refused before any socket is opened.
    if (!Allowed(group.sin_addr.s_addr)) {
        lastError = "Refused to send the search to " + m_config.ssdpAddress + ": only loopback addresses are allowed\n";
        return false;
    }
    // A failure to create the socket or set SO_BROADCAST closes the socket and leaves udpSocket at
    // -1, so the destructor does not close it again.
    udpSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (udpSocket < 0 || setsockopt(udpSocket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        if (udpSocket >= 0) close(udpSocket);
        udpSocket = -1;
        lastError = "Fail to open the discovery socket.\n";
        return false;
    }
    std::string search = BuildSearchRequest();
    // The sendto result is not checked; a lost search shows up only as no answer within the
    // attempts.
    sendto(udpSocket, search.data(), search.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&group), sizeof group);
    // A single 102400-byte buffer is reused for each datagram, and only the n bytes received reach
    // the parser.
    std::string datagram(102400, '\0');
    bool found = false;
    for (int32_t i = 0; i < attempts && !found; ++i) {
        pollfd p{udpSocket, POLLIN, 0};
        int ready;
        do ready = poll(&p, 1, m_config.discoveryTimeoutMs);
        while (ready < 0 && errno == EINTR);
        // A timeout or poll error uses up the attempt; only EINTR repeats the same poll.
        if (ready <= 0) continue;
        ssize_t n = recv(udpSocket, datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (n <= 0) continue;
        // An answer that does not parse also uses up an attempt, so the loop ends at the first
        // match or after attempts receives.
        found = ParseSearchAnswer(datagram.substr(0, static_cast<size_t>(n)), descriptionUrl);
    }
    // Closed on both outcomes and set to -1, so the destructor skips it.
    close(udpSocket);
    udpSocket = -1;
    if (!found) lastError = kNotFound;
    return found;
}

bool UpnpSession::FetchDescription() {
    std::string host, path;
    uint16_t port = 0;
    // Uses a new TCP connection to the host and port taken from descriptionUrl. A failure to split
    // the URL or to connect leaves that step's own error text.
    if (!SplitUrlOrFail(descriptionUrl, host, port, path) || !ConnectTcp(host, port)) return false;
    bool ok = SendAndReceive(BuildDescriptionRequest(path, host, port), descriptionText);
    // Closed whether or not the exchange succeeded; descriptionText keeps whatever reply was read.
    CloseTcp();
    return ok;
}

bool UpnpSession::ParseDescription() {
    XMLNode root = XMLNode::Parse(descriptionText.c_str(), "root");
    if (root.IsNull()) {
        lastError = "The device descripe XML file is not a valid XML file. Cann't find root element.\n";
        return false;
    }
    // URLBase, when present, is the base for relative control URLs; otherwise the base is cut from
    // descriptionUrl.
    const char* urlBase = root.GetChild("URLBase").GetText(0);
    if (urlBase) {
        baseUrl = urlBase;
    } else {
        size_t slash = descriptionUrl.size() > 7 ? descriptionUrl.find('/', 7) : std::string::npos;
        if (slash == std::string::npos) {
            lastError = "Fail to get base_URL from XMLNode \"URLBase\" or describe_url.\n";
            return false;
        }
        baseUrl = descriptionUrl.substr(0, slash);
    }
    // The three device levels, each found among the "device" children of the level above.
    struct Level {
        const char* type;
        const char* notFound;
        const char* noList;
    };
    // The last level has no noList text. That stops the walk at the WANConnectionDevice without
    // requiring a deviceList below it.
    const Level levels[] = {
        {kDeviceGateway, "Fail to find device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n",
         " Fail to find deviceList of device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n"},
        {kDeviceWan, "Fail to find device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n",
         " Fail to find deviceList of device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n"},
        {kDeviceWanConnection, "Fail to find device \"urn:schemas-upnp-org:device:WANConnectionDevice:1\"\n", nullptr},
    };
    XMLNode parent = root;
    XMLNode connection;
    // Each level is searched among the children of the previous level's deviceList, so connection
    // ends as the WANConnectionDevice node.
    for (const Level& level : levels) {
        connection = FindDevice(parent, level.type);
        if (connection.IsNull()) {
            lastError = level.notFound;
            return false;
        }
        if (!level.noList) break;
        parent = connection.GetChild("deviceList");
        if (parent.IsNull()) {
            lastError = level.noList;
            return false;
        }
    }
    XMLNode services = connection.GetChild("serviceList");
    if (services.IsNull()) {
        lastError = std::string("Fail to find serviceList of device \"") + kDeviceWanConnection + "\"\n";
        return false;
    }
    int position = 0;
    for (XMLNode service = services.FindNextChild("service", &position); !service.IsNull();
         service = services.FindNextChild("service", &position)) {
        const char* type = service.GetChild("serviceType").GetText(0);
        // The first service whose type is the WAN IP or WAN PPP connection service is chosen, and
        // its exact type text is kept in serviceType.
        if (!type || (std::strcmp(type, kServiceWanIp) != 0 && std::strcmp(type, kServiceWanPpp) != 0)) continue;
        serviceType = type;
        const char* control = service.GetChild("controlURL").GetText(0);
        controlUrl = control ? control : "";
        if (controlUrl.find("http://") == std::string::npos && controlUrl.find("HTTP://") == std::string::npos)
            controlUrl = baseUrl + controlUrl;
        return true;
    }
    // Reached when neither service type was found, including when serviceList is empty.
    lastError = "can't find  \" SERVICE_WANIP \" or \" SERVICE_WANPPP \" service.\n";
    return false;
}
