// The SOAP actions on the gateway's WAN connection service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>

#include "upnp/upnp_requests.h"
#include "upnp/upnp_session.h"
#include "upnp/xml_node.h"

namespace {

// A plain substring test: "200 OK" anywhere in the reply, in the header or the body, counts as
// success.
bool HasOk(const std::string& reply) { return reply.find("200 OK") != std::string::npos; }

// The action's response element of a SOAP reply, or the empty node.
XMLNode ResponseElement(const std::string& reply, const char* responseName) {
    XMLNode envelope = XMLNode::Parse(reply.c_str(), "SOAP-ENV:Envelope");
    return envelope.GetChild("SOAP-ENV:Body").GetChild(responseName);
}

}  // namespace

bool UpnpSession::Exchange(const std::string& action, const std::string& arguments, std::string& reply,
                           uint32_t* localAddress) {
    // The reply is cleared first, so a failed exchange never leaves text from an earlier one.
    reply.clear();
    std::string host, path;
    uint16_t port = 0;
    // Each action uses its own TCP connection to the host and port taken from controlUrl.
    if (!SplitUrlOrFail(controlUrl, host, port, path) || !ConnectTcp(host, port)) return false;
    std::string envelope = BuildSoapEnvelope(action, serviceType, arguments);
    // The envelope is built first because its size goes into the header's length.
    bool ok = SendAndReceive(BuildSoapHeader(path, host, port, serviceType, action, envelope.size()) + envelope, reply);
    if (ok && localAddress) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // The local address is read before CloseTcp while the socket is still connected. It is
        // kept as s_addr, in network byte order.
        if (getsockname(tcpSocket, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            *localAddress = local.sin_addr.s_addr;
    }
    CloseTcp();
    return ok;
}

bool UpnpSession::AddPortMapping(const std::string& description, const std::string& internalClient,
                                 uint16_t externalPort, uint16_t internalPort, const std::string& protocol) {
    std::string reply;
    std::string arguments = AddPortMappingArguments(externalPort, protocol, internalPort, internalClient, description);
    // When Exchange fails it returns without setting lastError here; only a reply lacking "200 OK"
    // sets this message.
    if (!Exchange("AddPortMapping", arguments, reply)) return false;
    if (HasOk(reply)) return true;
    lastError = "Fail to add port mapping (" + description + "/" + protocol + ")\n";
    return false;
}

bool UpnpSession::DeletePortMapping(uint16_t externalPort, const std::string& protocol) {
    std::string reply;
    if (!Exchange("DeletePortMapping", DeletePortMappingArguments(externalPort, protocol), reply)) return false;
    if (HasOk(reply)) return true;
    lastError = "Fail to del port mapping (" + protocol + "/" + std::to_string(externalPort) + ")\n";
    return false;
}

bool UpnpSession::GetExternalIPAddress(uint32_t* externalAddress, uint32_t* localAddress) {
    uint32_t local = 0;
    // Uses replyText, so that member holds this reply afterwards. Both outputs stay untouched
    // unless every step below succeeds.
    if (!Exchange("GetExternalIPAddress", GetExternalIPAddressArguments(), replyText, &local) || !HasOk(replyText))
        return false;
    XMLNode element = ResponseElement(replyText, "u:GetExternalIPAddressResponse").GetChild("NewExternalIPAddress");
    if (element.IsNull()) return false;
    const char* text = element.GetText(0);
    in_addr external{};
    // A null text becomes "", which inet_pton rejects, so a NewExternalIPAddress element with no
    // text fails.
    if (inet_pton(AF_INET, text ? text : "", &external) != 1) return false;
    *externalAddress = external.s_addr;
    *localAddress = local;
    return true;
}

bool UpnpSession::EnumeratePortMappings() {
    std::string host, path;
    uint16_t port = 0;
    if (!SplitUrlOrFail(controlUrl, host, port, path)) return false;
    descriptions.clear();
    clients.clear();
    externalPorts.clear();
    internalPorts.clear();
    protocols.clear();
    // One deadline covers the whole enumeration, not each request. A failed exchange counts as a
    // timeout only when WithinDeadline(1) answers 0.
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.listTimeoutMs);
    size_t listBytes = 0;
    // The loop asks for entries 0 to kMaxMappingEntries-1. Reaching that cap returns true with the
    // entries gathered so far.
    for (int32_t index = 0; index < kMaxMappingEntries; ++index) {
        if (!Exchange("GetGenericPortMappingEntry", GetGenericPortMappingEntryArguments(index), replyText)) {
            if (WithinDeadline(1) == 0)
                lastError = "The mapping list did not end within " + std::to_string(m_config.listTimeoutMs) + " ms\n";
            return false;
        }
        // A reply without "200 OK" is taken as the end of the list and counts as success.
        if (!HasOk(replyText)) return true;
        // A malformed entry fails the whole enumeration; entries already accepted stay in the
        // vectors.
        if (!ParseMappingEntry()) return false;
        // The entry that takes the list past its cap fails it before its line is written.
        listBytes += descriptions.back().size() + clients.back().size() + externalPorts.back().size() +
                     internalPorts.back().size() + protocols.back().size();
        if (listBytes > m_config.listCapBytes) {
            lastError = "The mapping list is longer than " + std::to_string(m_config.listCapBytes) + " bytes\n";
            return false;
        }
        // Each accepted entry is printed and flushed as soon as it arrives, so partial output
        // survives a later failure.
        std::string line = "mapping[" + std::to_string(index) + "]:" + displayLines.back() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    return true;
}

bool UpnpSession::ParseMappingEntry() {
    XMLNode response = ResponseElement(replyText, "u:GetGenericPortMappingEntryResponse");
    // All five elements must be present before anything is pushed, so a rejected entry leaves the
    // six vectors the same length.
    if (response.IsNull()) return false;
    static const char* const kNames[] = {"NewExternalPort", "NewProtocol", "NewInternalPort", "NewInternalClient",
                                         "NewPortMappingDescription"};
    std::string values[5];
    for (int i = 0; i < 5; ++i) {
        XMLNode element = response.GetChild(kNames[i]);
        if (element.IsNull()) return false;
        const char* text = element.GetText(0);
        values[i] = text ? text : "";
    }
    // These indexes follow the order of kNames.
    const std::string& externalPort = values[0];
    const std::string& protocol = values[1];
    const std::string& internalPort = values[2];
    const std::string& client = values[3];
    const std::string& description = values[4];
    // FormatMappingLine takes its fields in a different order from kNames, so the names above keep
    // the order straight.
    displayLines.push_back(FormatMappingLine(externalPort, protocol, description, client, internalPort));
    descriptions.push_back(description);
    clients.push_back(client);
    externalPorts.push_back(externalPort);
    internalPorts.push_back(internalPort);
    protocols.push_back(protocol);
    return true;
}

bool UpnpSession::CopyMappings(std::vector<std::string>& descriptionsOut, std::vector<std::string>& clientsOut,
                               std::vector<std::string>& externalPortsOut, std::vector<std::string>& internalPortsOut,
                               std::vector<std::string>& protocolsOut) {
    // The outputs are assigned only on success, so after a failure they keep whatever they held
    // before. The session also keeps its own lists.
    if (!EnumeratePortMappings()) return false;
    descriptionsOut = descriptions;
    clientsOut = clients;
    externalPortsOut = externalPorts;
    internalPortsOut = internalPorts;
    protocolsOut = protocols;
    return true;
}
