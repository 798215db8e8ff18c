// The texts the gateway client builds and the parsers of what it receives.
#include <gtest/gtest.h>

#include "fake_gateway.h"
#include "upnp/upnp_requests.h"
#include "upnp/upnp_session.h"

namespace {

// Compares the whole datagram, so any change to header order, spacing, case or the CRLF line ends
// breaks it; the size check alone pins the length at 99 bytes.
TEST(UpnpRequests, SearchDatagramByteForByte) {
    std::string search = BuildSearchRequest();
    EXPECT_EQ(search.size(), 99u);
    EXPECT_EQ(search,
              "M-SEARCH * HTTP/1.1\r\nST:UPnP:rootdevice\r\nMX: 3\r\nMan:\"ssdp:discover\"\r\n"
              "HOST: 239.255.255.250:1900\r\n\r\n");
}

TEST(UpnpRequests, SearchAnswer) {
    struct Case {
        std::string datagram;
        // counts is the expected return of ParseSearchAnswer; url is read only when counts is
        // true, so the failing cases can leave it nullptr.
        bool counts;
        const char* url;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1:5000/rootDesc.xml\r\n\r\n", true,
         "http://10.0.0.1:5000/rootDesc.xml"},
        // Any header name, the first URL; "200 OK" may stand anywhere.
        {"NOTIFY x\r\nX-Where:http://a/b\r\nAL: http://c/d\r\nSERVER: 200 OK\r\n", true, "http://a/b"},
        {"HTTP/1.1 200 OK\r\nLOCATION: HTTP://10.0.0.1/rootDesc.xml\r\n", false, nullptr},
        {"HTTP/1.1 404 Not Found\r\nLOCATION: http://10.0.0.1/x\r\n", false, nullptr},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1/x", false, nullptr},  // no "\r" after it
        // The text ends at the first zero byte.
        {std::string("HTTP/1.1 200 OK\r\n") + '\0' + "LOCATION: http://10.0.0.1/x\r\n", false, nullptr},
    };
    for (const Case& c : cases) {
        std::string url = "unchanged";
        // The datagram is streamed into the failure message so a failing case can be told apart
        // from the others in the table.
        EXPECT_EQ(ParseSearchAnswer(c.datagram, url), c.counts) << c.datagram;
        if (c.counts) {
            EXPECT_EQ(url, c.url);
        }
    }
}

TEST(UpnpRequests, SplitUrl) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* path;
    };
    // The port is atoi of the text after the host's colon, cut to uint16_t (70000 - 65536 = 4464).
    // atoi stops at the first non-digit, giving 0 for "abc" and 12 for "12ab". With no colon the
    // port is 80, whatever the scheme. A URL with no "://" or no slash after the host fails. DEL
    // (0x7f) and tab count as control characters too.
    const Case cases[] = {
        {"http://192.168.1.1:5000/rootDesc.xml", true, "192.168.1.1", 5000, "/rootDesc.xml"},
        {"http://192.168.1.1/rootDesc.xml", true, "192.168.1.1", 80, "/rootDesc.xml"},
        {"http://192.168.1.1:5000/", true, "192.168.1.1", 5000, "/"},
        {"http://192.168.1.1:70000/x", true, "192.168.1.1", 4464, "/x"},  // kept in 16 bits
        {"http://192.168.1.1:abc/x", true, "192.168.1.1", 0, "/x"},       // atoi: no digits
        {"http://192.168.1.1:12ab/x", true, "192.168.1.1", 12, "/x"},
        {"ftp://h/x?a=b:c", true, "h", 80, "/x?a=b:c"},  // a ":" after the "/" is path
        {"http://192.168.1.1:5000", false, "", 0, ""},
        {"192.168.1.1:5000/x", false, "", 0, ""},
        // A control character anywhere would reach the request line.
        {"http://192.168.1.1:5000/rootDesc.xml\nX-Injected: 1", false, "", 0, ""},
        {"http://192.168.1.1:5000/a\rb", false, "", 0, ""},
        {"http://192.168.1.1:5000/a\tb", false, "", 0, ""},
        {"http://192.168.1.1:5000/a\x7f", false, "", 0, ""},
        {"http://192.168.\n1.1/x", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        std::string host, path;
        // port starts at 0, but on a false return the loop skips the checks, so what SplitUrl
        // leaves in host, port and path then is not compared.
        uint16_t port = 0;
        // ASSERT stops the whole test on a wrong return, before the outputs of a wrongly accepted
        // or rejected URL are compared.
        ASSERT_EQ(SplitUrl(c.url, host, port, path), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

TEST(UpnpRequests, DescriptionGet) {
    // The Host header joins host and port with a colon. "Connection: close" asks the server to
    // close the connection after its reply, as HTTP/1.1 defines.
    EXPECT_EQ(BuildDescriptionRequest("/rootDesc.xml", "10.0.0.1", 5000),
              "GET /rootDesc.xml HTTP/1.1\r\nHost: 10.0.0.1:5000\r\nConnection: close\r\n\r\n");
}

TEST(UpnpRequests, SoapHeaderAndEnvelope) {
    // The action element is named after the action and takes the service type as its "u"
    // namespace; the argument lines sit inside it unchanged.
    std::string envelope =
        BuildSoapEnvelope("DeletePortMapping", kServiceWanIp, DeletePortMappingArguments(8080, "TCP"));
    EXPECT_EQ(envelope,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
              "<s:Body>\r\n"
              "<u:DeletePortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n"
              "<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>8080</NewExternalPort>\r\n"
              "<NewProtocol>TCP</NewProtocol>\r\n</u:DeletePortMapping>\r\n"
              "</s:Body>\r\n"
              "</s:Envelope>\r\n");
    // BuildSoapHeader does not measure the body: it is handed envelope.size(), so the envelope
    // must be built first. The space before the CRLF after the length is part of the expected
    // text.
    EXPECT_EQ(BuildSoapHeader("/ctl/IPConn", "10.0.0.1", 5000, kServiceWanIp, "DeletePortMapping", envelope.size()),
              "POST /ctl/IPConn HTTP/1.1\r\nHOST: 10.0.0.1:5000\r\n"
              "SOAPACTION:\"urn:schemas-upnp-org:service:WANIPConnection:1#DeletePortMapping\"\r\n"
              "CONTENT-TYPE: text/xml ; charset=\"utf-8\"\r\nContent-Length: " +
                  std::to_string(envelope.size()) + " \r\nConnection: close\r\n\r\n");
    // The action element of GetExternalIPAddress closes on the line of its argument.
    EXPECT_NE(BuildSoapEnvelope("GetExternalIPAddress", kServiceWanIp, GetExternalIPAddressArguments())
                  .find("<NewExternalIPAddress></NewExternalIPAddress></u:GetExternalIPAddress>\r\n"),
              std::string::npos);
}

TEST(UpnpRequests, ActionArguments) {
    // Texts go in unescaped.
    EXPECT_EQ(AddPortMappingArguments(8080, "TCP", 80, "192.168.1.20", "a<b"),
              "<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>8080</NewExternalPort>\r\n"
              "<NewProtocol>TCP</NewProtocol>\r\n<NewInternalPort>80</NewInternalPort>\r\n"
              "<NewInternalClient>192.168.1.20</NewInternalClient>\r\n<NewEnabled>1</NewEnabled>\r\n"
              "<NewPortMappingDescription>a<b</NewPortMappingDescription>\r\n"
              "<NewLeaseDuration>63072000</NewLeaseDuration>\r\n");
    // 77 is the length of the expected prefix: 44 for the index element, 31 for the remote host
    // element and 2 for its CRLF. The index element has no CRLF of its own, unlike the others.
    EXPECT_EQ(GetGenericPortMappingEntryArguments(3).substr(0, 77),
              "<NewPortMappingIndex>3</NewPortMappingIndex><NewRemoteHost></NewRemoteHost>\r\n");
    // The arguments come as external port, protocol, description, client, internal port; the line
    // puts the description in brackets and ends in CRLF.
    EXPECT_EQ(FormatMappingLine("8080", "TCP", "web", "192.168.1.20", "80"), "8080/TCP[web]-->192.168.1.20:80\r\n");
}

// ParseDescription over a fetched reply.
TEST(UpnpDescription, WalkToTheConnectionService) {
    const std::string url = "http://10.0.0.1:5000/rootDesc.xml";
    // Each ServiceEntry pairs a service type with the control URL that the generated description
    // lists for it.
    const ServiceEntry ip{kServiceWanIp, "/ctl/IPConn"};
    const ServiceEntry ppp{kServiceWanPpp, "/ctl/PPPConn"};
    // The failure texts must match byte for byte, including the space before each closing quote.
    const std::string notFoundGateway =
        "Fail to find device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n";
    std::string printer =
        "<?xml version=\"1.0\"?><root><device><deviceType>"
        "urn:schemas-upnp-org:device:Printer:1</deviceType></device></root>";
    std::string lowerCase = GatewayDescription("", {ip});
    // 21 is the length of "InternetGatewayDevice". Only the first occurrence is lowercased, and
    // the case expects failure, so device types are matched with exact case.
    lowerCase.replace(lowerCase.find("InternetGatewayDevice"), 21, "internetgatewaydevice");
    std::string noWan = GatewayDescription("", {ip});
    // 11 is the length of "WANDevice:1"; changing the version is enough for no device to match.
    noWan.replace(noWan.find("WANDevice:1"), 11, "WANDevice:2");
    std::string noServiceList = GatewayDescription("", {});
    // 13 and 14 are the lengths of the two tags, so the list element is renamed and the XML stays
    // well formed while no serviceList is found.
    noServiceList.replace(noServiceList.find("<serviceList>"), 13, "<other>");
    noServiceList.replace(noServiceList.find("</serviceList>"), 14, "</other>");
    std::string gatewayWithoutList =
        "<root><device><deviceType>"
        "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
        "</deviceType></device></root>";
    struct Case {
        std::string name;
        std::string url;
        std::string body;
        // A case fails exactly when serviceType is empty; on success the loop compares controlUrl
        // with this field, on failure lastError.
        std::string controlUrl;  // or the failure text
        std::string serviceType;
    };
    const Case cases[] = {
        {"relative control URL", url, GatewayDescription("", {ip}), "http://10.0.0.1:5000/ctl/IPConn", kServiceWanIp},
        {"URLBase with a slash", url, GatewayDescription("http://10.0.0.2:6000/", {ip}),
         "http://10.0.0.2:6000//ctl/IPConn", kServiceWanIp},
        {"URLBase without a slash", url, GatewayDescription("http://10.0.0.2:6000", {ip}),
         "http://10.0.0.2:6000/ctl/IPConn", kServiceWanIp},
        {"LAN device first", url, GatewayDescription("", {ip}, true), "http://10.0.0.1:5000/ctl/IPConn", kServiceWanIp},
        {"both services, PPP first", url, GatewayDescription("", {ppp, ip}), "http://10.0.0.1:5000/ctl/PPPConn",
         kServiceWanPpp},
        {"other service passed over", url,
         GatewayDescription("", {{"urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3"}, ip}),
         "http://10.0.0.1:5000/ctl/IPConn", kServiceWanIp},
        {"absolute control URL", url, GatewayDescription("", {{kServiceWanIp, "http://10.0.0.3:1/c"}}),
         "http://10.0.0.3:1/c", kServiceWanIp},
        {"printer", url, printer, notFoundGateway, ""},
        {"device type in other case", url, lowerCase, notFoundGateway, ""},
        {"no device list", url, gatewayWithoutList,
         " Fail to find deviceList of device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n", ""},
        {"no WAN device", url, noWan, "Fail to find device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n", ""},
        {"no service list", url, noServiceList,
         "Fail to find serviceList of device \"urn:schemas-upnp-org:device:WANConnectionDevice:1\"\n", ""},
        {"no connection service", url,
         GatewayDescription("", {{"urn:schemas-upnp-org:service:WANIPConnection:2", "/x"}}),
         "can't find  \" SERVICE_WANIP \" or \" SERVICE_WANPPP \" service.\n", ""},
        {"not XML", url, "<html>x > y</html>",
         "The device descripe XML file is not a valid XML file. Cann't find root element.\n", ""},
        {"no base", "http://10.0.0.1", GatewayDescription("", {ip}),
         "Fail to get base_URL from XMLNode \"URLBase\" or describe_url.\n", ""},
    };
    for (const Case& c : cases) {
        UpnpSession session;
        session.descriptionUrl = c.url;
        // The body is wrapped in a whole HTTP reply, so ParseDescription has to get past the
        // status line and headers.
        session.descriptionText = HttpReply("200 OK", c.body);
        bool ok = session.ParseDescription();
        EXPECT_EQ(ok, !c.serviceType.empty()) << c.name;
        EXPECT_EQ(ok ? session.controlUrl : session.lastError, c.controlUrl) << c.name;
        EXPECT_EQ(session.serviceType, c.serviceType) << c.name;
    }
}

TEST(UpnpDescription, MappingEntry) {
    struct Case {
        std::string name;
        std::string reply;
        bool ok;
        const char* line;
    };
    // The reply names its envelope "s:Envelope", and the case expects ParseMappingEntry to reject
    // it.
    std::string otherPrefix =
        HttpReply("200 OK", SoapBody("u:GetGenericPortMappingEntryResponse",
                                     "<NewExternalPort>1</NewExternalPort><NewProtocol>TCP</NewProtocol>"
                                     "<NewInternalPort>1</NewInternalPort><NewInternalClient>c</NewInternalClient>"
                                     "<NewPortMappingDescription>d</NewPortMappingDescription>",
                                     "s:Envelope"));
    // An empty description is accepted, but an empty internal client fails the whole entry. On
    // failure nothing is added to displayLines or clients.
    const Case cases[] = {
        {"complete", MappingEntryReply("8080", "TCP", "80", "192.168.1.20", "web"), true,
         "8080/TCP[web]-->192.168.1.20:80\r\n"},
        {"empty description", MappingEntryReply("8080", "UDP", "81", "192.168.1.21", ""), true,
         "8080/UDP[]-->192.168.1.21:81\r\n"},
        {"no internal client", MappingEntryReply("8080", "TCP", "80", "", "web"), false, nullptr},
        {"other envelope prefix", otherPrefix, false, nullptr},
    };
    for (const Case& c : cases) {
        UpnpSession session;
        session.replyText = c.reply;
        EXPECT_EQ(session.ParseMappingEntry(), c.ok) << c.name;
        // ASSERT here keeps displayLines[0] from being read when the vector is empty.
        ASSERT_EQ(session.displayLines.size(), c.ok ? 1u : 0u) << c.name;
        EXPECT_EQ(session.clients.size(), c.ok ? 1u : 0u) << c.name;
        if (c.ok) {
            EXPECT_EQ(session.displayLines[0], c.line) << c.name;
        }
    }
    // A fresh session checks that each field lands at index 0 of its own vector, in line with
    // displayLines.
    UpnpSession session;
    session.replyText = MappingEntryReply("8080", "TCP", "80", "192.168.1.20", "web");
    ASSERT_TRUE(session.ParseMappingEntry());
    EXPECT_EQ(session.externalPorts[0], "8080");
    EXPECT_EQ(session.protocols[0], "TCP");
    EXPECT_EQ(session.internalPorts[0], "80");
    EXPECT_EQ(session.clients[0], "192.168.1.20");
    EXPECT_EQ(session.descriptions[0], "web");
}

}  // namespace
