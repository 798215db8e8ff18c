// The port-mapping entry points against a fake gateway on loopback, with the loopback-only
// guard on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "fake_gateway.h"
#include "tests/net/net_support.h"
#include "upnp/upnp_api.h"
#include "upnp/upnp_requests.h"

// Drives the port-mapping entry points end to end against a scripted fake gateway on loopback.
// Each call sends a UDP search, fetches the description over HTTP, then sends SOAP actions. The
// tests check return values, the error texts written into caller buffers, the exact requests
// received, and the limits on time and size. ScriptedGateway answers from fields each test sets
// before the call, and Lists holds the enumeration's five output lists and frees them. Every test
// builds its own gateway, so no ports or recorded requests carry over between tests.
bool RunsInOwnNetwork();

namespace {

using Entry = std::array<std::string, 5>;  // external port, protocol, internal port, client, description

// A gateway with a description, a mapping table and an external address, answering the four
// actions as a real one does.
struct ScriptedGateway {
    // No URLBase and one kServiceWanIp service at /ctl/IPConn, so control requests go to the host
    // and port the description came from.
    std::string description = GatewayDescription("", {{kServiceWanIp, "/ctl/IPConn"}});
    std::vector<Entry> table;
    std::string externalIpReply = HttpReply(
        "200 OK",
        SoapBody("u:GetExternalIPAddressResponse", "<NewExternalIPAddress>203.0.113.5</NewExternalIPAddress>"));
    std::atomic<bool> refuse{false};  // AddPortMapping and DeletePortMapping answer a fault
    // When set, every index of the mapping table is answered with this reply: a table without end.
    std::function<FakeReply(size_t index)> endlessEntry;
    bool holdDescription = false;  // the description's connection stays open after the reply
    int trickleDescriptionMs = 0;  // > 0: the description comes one byte at a time, this far apart
    FakeGateway fake;              // last: it stops before the script goes

    // The handler captures this, so a ScriptedGateway must not be copied or moved after it is
    // built.
    ScriptedGateway() {
        fake.SetHandler([this](const std::string& request) { return Answer(request); });
    }

    FakeReply Answer(const std::string& request) {
        std::string action = SoapActionOf(request);
        // A request with no SOAP action is treated as a GET. Only a request line starting "GET
        // /rootDesc.xml " gets the description; the trailing space keeps longer paths out.
        if (action.empty()) {
            if (request.rfind("GET /rootDesc.xml ", 0) != 0) return {HttpReply("404 Not Found", "")};
            return {HttpReply("200 OK", description), holdDescription, trickleDescriptionMs};
        }
        if (action == "AddPortMapping" || action == "DeletePortMapping") {
            if (refuse) return {SoapFaultReply()};
            return {HttpReply("200 OK", SoapBody("u:" + action + "Response", ""))};
        }
        if (action == "GetExternalIPAddress") return {externalIpReply};
        if (action == "GetGenericPortMappingEntry") {
            // An index at or past the table's size gets the fault, which ends the enumeration; an
            // empty table therefore ends at index 0.
            size_t index = std::stoul(ElementOf(request, "NewPortMappingIndex"));
            // When set, endlessEntry is used in place of the table for every index.
            if (endlessEntry) return endlessEntry(index);
            if (index >= table.size()) return {SoapFaultReply()};
            const Entry& e = table[index];
            return {MappingEntryReply(e[0], e[1], e[2], e[3], e[4])};
        }
        // Any other action gets the same fault as a refused one.
        return {SoapFaultReply()};
    }

    UpnpConfig Config() const { return fake.Config(); }
};

struct Lists {
    StringList* l[5] = {};  // descriptions, clients, external ports, internal ports, protocols
    // Frees the lists whatever Get returned, so a test can simply let them go out of scope.
    ~Lists() { UpnpGetPortMappingFree(l[0], l[1], l[2], l[3], l[4]); }
    int Get(const UpnpConfig& config) { return UpnpGetPortMapping(config, &l[0], &l[1], &l[2], &l[3], &l[4]); }
    // Assumes list i is non-null, that is, Get has been called.
    std::vector<std::string> Items(int i) const {
        return std::vector<std::string>(l[i]->items, l[i]->items + l[i]->count);
    }
};

TEST(UpnpGateway, RunsInItsOwnNetworkWhereAllowed) {
    // Skips rather than fails, so the rest of the suite still runs on the host's loopback.
    if (!RunsInOwnNetwork()) GTEST_SKIP() << "no network namespace of our own; loopback of the host";
    SUCCEED();
}

TEST(UpnpGateway, AddMappingSendsTheRequestsOfTheWholeWalk) {
    ScriptedGateway gw;
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // 70000 does not fit in 16 bits, so the request carries 70000 - 65536 = 4464. On success the
    // whole 16-byte buffer is zeroed, not only its first byte.
    EXPECT_EQ(UpnpPortAdd(gw.Config(), "192.168.1.20", 70000, 80, "web", "TCP", buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));

    ASSERT_EQ(gw.fake.SearchDatagrams().size(), 1u);
    EXPECT_EQ(gw.fake.SearchDatagrams()[0], BuildSearchRequest());
    std::vector<std::string> requests = gw.fake.Requests();
    // Exactly two requests: the description GET and AddPortMapping, with no action sent
    // beforehand.
    ASSERT_EQ(requests.size(), 2u);
    std::string port = std::to_string(gw.fake.HttpPort());
    EXPECT_EQ(requests[0], BuildDescriptionRequest("/rootDesc.xml", "127.0.0.1", gw.fake.HttpPort()));
    std::string envelope = BuildSoapEnvelope("AddPortMapping", kServiceWanIp,
                                             AddPortMappingArguments(4464, "TCP", 80, "192.168.1.20", "web"));
    EXPECT_EQ(requests[1], BuildSoapHeader("/ctl/IPConn", "127.0.0.1", gw.fake.HttpPort(), kServiceWanIp,
                                           "AddPortMapping", envelope.size()) +
                               envelope);
    EXPECT_EQ(ElementOf(requests[1], "NewExternalPort"), "4464");  // 70000 in 16 bits
}

TEST(UpnpGateway, RefusedActionsGiveTheirTexts) {
    ScriptedGateway gw;
    gw.refuse = true;
    char buffer[64];
    EXPECT_EQ(UpnpPortAdd(gw.Config(), "192.168.1.20", 8080, 80, "web", "TCP", buffer, sizeof buffer), 0);
    // A refused add names the description and the protocol; a refused remove names the protocol
    // and the external port.
    EXPECT_STREQ(buffer, "Fail to add port mapping (web/TCP)\n");
    EXPECT_EQ(UpnpPortAdd(gw.Config(), "192.168.1.20", 8080, 80, nullptr, "UDP", buffer, sizeof buffer), 0);
    // A null description leaves nothing before the slash.
    EXPECT_STREQ(buffer, "Fail to add port mapping (/UDP)\n");
    EXPECT_EQ(UpnpPortRemove(gw.Config(), 8080, "TCP", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Fail to del port mapping (TCP/8080)\n");
    gw.refuse = false;
    // After a success the buffer holds an empty string.
    EXPECT_EQ(UpnpPortRemove(gw.Config(), 8080, "TCP", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(gw.fake.Searches(), 4);  // every call finds the gateway anew
}

TEST(UpnpGateway, NoAnswerToTheSearch) {
    ScriptedGateway gw;
    gw.fake.SetSearchAnswer("");
    UpnpConfig config = gw.Config();
    // 200 ms keeps each of the unanswered searches below short.
    config.discoveryTimeoutMs = 200;
    const std::string text = "Fail to find an UPNP NAT.\n";
    struct Case {
        int size;
        std::string expected;  // the whole buffer (at least two bytes)
    };
    // The text is cut to size - 1 bytes plus a zero byte. Size 10 gives the first nine characters,
    // size 1 writes only the zero, and size 0 writes nothing; the '#' fill shows which bytes were
    // touched.
    const Case cases[] = {
        {64, text + std::string(64 - text.size(), '\0')},
        {10, std::string("Fail to f") + '\0'},
        {1, std::string(1, '\0') + "#"},  // one zero byte, nothing after it
        {0, "##"},                        // nothing written
    };
    for (const Case& c : cases) {
        // At least two bytes, so sizes 0 and 1 still leave a byte that must stay '#'.
        std::string buffer(std::max(c.size, 2), '#');
        EXPECT_EQ(UpnpPortAdd(config, "192.168.1.20", 1, 1, "d", "TCP", buffer.data(), c.size), 0);
        EXPECT_EQ(buffer, c.expected) << c.size;
    }
    EXPECT_EQ(UpnpPortAdd(config, "192.168.1.20", 1, 1, "d", "TCP", nullptr, 64), 0);
    // 7 and 9 show that a failed call leaves both outputs untouched.
    uint32_t external = 7, local = 9;
    EXPECT_EQ(UpnpGetIPAddress(config, &external, &local), 0);
    EXPECT_EQ(external, 7u);
    EXPECT_EQ(local, 9u);
    Lists lists;
    EXPECT_EQ(lists.Get(config), 0);
    // Even on failure, all five lists are allocated and empty, not null.
    for (StringList* list : lists.l) {
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count, 0);
    }
    // The free function accepts all null pointers and answers 1.
    EXPECT_EQ(UpnpGetPortMappingFree(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST(UpnpGateway, MissingClientOrProtocolFailsBeforeTheSearch) {
    ScriptedGateway gw;
    char buffer[80];
    EXPECT_EQ(UpnpPortAdd(gw.Config(), nullptr, 1, 1, "d", "TCP", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "The internal client and the protocol must be given.\n");
    EXPECT_EQ(UpnpPortAdd(gw.Config(), "192.168.1.20", 1, 1, "d", nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(UpnpPortRemove(gw.Config(), 1, nullptr, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "The internal client and the protocol must be given.\n");
    // Both argument checks come before any datagram, so the search count stays 0.
    EXPECT_EQ(gw.fake.Searches(), 0);
}

TEST(UpnpGateway, EnumerationReadsTheTableToItsEnd) {
    ScriptedGateway gw;
    gw.table = {{"8080", "TCP", "80", "192.168.1.20", "web"},
                {"5353", "UDP", "5353", "192.168.1.21", ""},
                {"2222", "TCP", "22", "192.168.1.22", "ssh"}};
    Lists lists;
    testing::internal::CaptureStdout();
    EXPECT_EQ(lists.Get(gw.Config()), 1);
    // Each entry is printed as mapping[i]:external/protocol[description]-->client:internal,
    // followed by "\r\n\n".
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mapping[0]:8080/TCP[web]-->192.168.1.20:80\r\n\n"
              "mapping[1]:5353/UDP[]-->192.168.1.21:5353\r\n\n"
              "mapping[2]:2222/TCP[ssh]-->192.168.1.22:22\r\n\n");
    // Items indices follow the order of l: descriptions, clients, external ports, internal ports,
    // protocols.
    EXPECT_EQ(lists.Items(0), (std::vector<std::string>{"web", "", "ssh"}));
    EXPECT_EQ(lists.Items(1), (std::vector<std::string>{"192.168.1.20", "192.168.1.21", "192.168.1.22"}));
    EXPECT_EQ(lists.Items(2), (std::vector<std::string>{"8080", "5353", "2222"}));
    EXPECT_EQ(lists.Items(3), (std::vector<std::string>{"80", "5353", "22"}));
    EXPECT_EQ(lists.Items(4), (std::vector<std::string>{"TCP", "UDP", "TCP"}));

    ScriptedGateway empty;
    Lists none;
    EXPECT_EQ(none.Get(empty.Config()), 1);
    EXPECT_EQ(none.l[0]->count, 0);
}

TEST(UpnpGateway, IncompleteEntryFailsTheWholeEnumeration) {
    ScriptedGateway gw;
    // The second entry's empty client leaves out NewInternalClient altogether.
    gw.table = {{"8080", "TCP", "80", "192.168.1.20", "web"}, {"8081", "TCP", "81", "", "no client"}};
    Lists lists;
    testing::internal::CaptureStdout();
    EXPECT_EQ(lists.Get(gw.Config()), 0);
    // The captured output is only discarded here, so it does not mix into the test log.
    testing::internal::GetCapturedStdout();
    for (StringList* list : lists.l) EXPECT_EQ(list->count, 0);  // partial lists are not handed out
}

// True when `out` is nothing but whole "mapping[i]:" lines for the indices 0, 1, 2 ... in order;
// their number in *lines.
bool WholeMappingLines(const std::string& out, size_t* lines) {
    // Each match must start exactly where the previous one ended, and its index must equal its
    // position. The final check rejects trailing text after the last whole line. Example:
    // "mapping[0]:a\r\n\nmapping[2]:b\r\n\n" fails on the second index. *lines is set only when no
    // match is rejected.
    static const std::regex line(R"(mapping\[(\d+)\]:[^\n]*\r\n\n)");
    size_t count = 0, end = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it, ++count) {
        if (static_cast<size_t>(it->position()) != end || std::stoul((*it)[1]) != count) return false;
        end += static_cast<size_t>(it->length());
    }
    *lines = count;
    return end == out.size();
}

TEST(UpnpGateway, MappingListStopsAtItsByteCap) {
    ScriptedGateway gw;
    const std::string big(1000000, 'd');  // each entry a 1 MB description
    gw.endlessEntry = [&](size_t) { return FakeReply{MappingEntryReply("1000", "TCP", "1000", "192.168.1.20", big)}; };
    // A session is used directly, so the enumeration runs on its own after a single search and
    // description fetch.
    UpnpSession session(gw.Config());
    ASSERT_TRUE(session.Init(1) && session.FindGateway());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(session.EnumeratePortMappings());
    std::string out = testing::internal::GetCapturedStdout();
    // 4194304 is 4 × 1048576. Four million-byte descriptions stay below it; a fifth passes it.
    EXPECT_STREQ(session.GetLastErrorText(), "The mapping list is longer than 4194304 bytes\n");
    // Four entries fit in 4 MiB; the fifth fails the list before its line is written.
    EXPECT_EQ(gw.fake.Requests().size(), 1u + 5u);  // the description and five entries
    std::string expected;
    for (int i = 0; i < 4; ++i)
        expected += "mapping[" + std::to_string(i) + "]:1000/TCP[" + big + "]-->192.168.1.20:1000\r\n\n";
    EXPECT_TRUE(out == expected) << out.size() << " bytes written";
}

TEST(UpnpGateway, MappingListEndsWithinItsTime) {
    struct Case {
        const char* name;
        int trickleMs;  // 0: each entry at once, the table never ends
    } const cases[] = {{"endless quick entries", 0}, {"an entry trickling past the list's time", 200}};
    for (const Case& c : cases) {
        // At the end of each case the fake's trickle loop sees m_stop between its 50 ms sleeps, so
        // tearing the gateway down does not wait for the rest of an entry.
        ScriptedGateway gw;
        gw.endlessEntry = [&](size_t) {
            return FakeReply{MappingEntryReply("1000", "TCP", "1000", "192.168.1.20", "web"), false, c.trickleMs};
        };
        UpnpConfig config = gw.Config();
        // At 200 ms per byte, even the first entry's reply takes far longer than 1500 ms, so the
        // trickling case stores and prints no line.
        config.listTimeoutMs = 1500;
        UpnpSession session(config);
        ASSERT_TRUE(session.Init(1) && session.FindGateway()) << c.name;
        auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(session.EnumeratePortMappings()) << c.name;
        std::string out = testing::internal::GetCapturedStdout();
        // Far below the exchange's own limit (15 s) and the 65536 entries of the table.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
        EXPECT_STREQ(session.GetLastErrorText(), "The mapping list did not end within 1500 ms\n") << c.name;
        size_t lines = 0;
        EXPECT_TRUE(WholeMappingLines(out, &lines)) << c.name;
        // The printed lines match the entries kept in descriptions, so an entry is printed only
        // when it is stored.
        EXPECT_EQ(lines, session.descriptions.size()) << c.name;
        if (c.trickleMs) {
            EXPECT_EQ(lines, 0u) << c.name;
        }
    }
}

TEST(UpnpGateway, ExternalAddress) {
    auto reply = [](const std::string& address, const std::string& envelope = "SOAP-ENV:Envelope") {
        return HttpReply("200 OK", SoapBody("u:GetExternalIPAddressResponse",
                                            "<NewExternalIPAddress>" + address + "</NewExternalIPAddress>", envelope));
    };
    struct Case {
        std::string name;
        std::string reply;
        bool ok;
    };
    // Only a dotted IPv4 address inside a SOAP-ENV:Envelope, with a 200 status, is accepted.
    const Case cases[] = {
        {"dotted address", reply("203.0.113.5"), true},
        {"other envelope prefix", reply("203.0.113.5", "s:Envelope"), false},
        {"HTTP error",
         HttpReply("500 Internal Server Error", SoapBody("u:GetExternalIPAddressResponse",
                                                         "<NewExternalIPAddress>203.0.113.5</NewExternalIPAddress>")),
         false},
        {"unreadable address", reply("300.1.2.3"), false},
        {"empty address", reply(""), false},
        {"a name", reply("gateway.example"), false},
    };
    for (const Case& c : cases) {
        ScriptedGateway gw;
        gw.externalIpReply = c.reply;
        uint32_t external = 7, local = 9;
        EXPECT_EQ(UpnpGetIPAddress(gw.Config(), &external, &local), c.ok ? 1 : 0) << c.name;
        EXPECT_EQ(external, c.ok ? inet_addr("203.0.113.5") : 7u) << c.name;
        // inet_addr gives network byte order, so both outputs are compared in that order. On
        // success, local is the address used toward the gateway, here loopback.
        EXPECT_EQ(local, c.ok ? inet_addr("127.0.0.1") : 9u) << c.name;
    }
}

TEST(UpnpGateway, ConnectionHeldOpenEndsAtTheIdleLimit) {
    ScriptedGateway gw;
    gw.holdDescription = true;  // the reply arrives, then the gateway never closes
    UpnpConfig config = gw.Config();
    config.idleTimeoutMs = 300;
    char buffer[64];
    // The description's reply is complete, but its connection is never closed. The call still
    // succeeds, because the 300 ms idle limit ends that read.
    EXPECT_EQ(UpnpPortAdd(config, "192.168.1.20", 8080, 80, "web", "TCP", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "");
}

TEST(UpnpGateway, TricklingGatewayEndsAtTheExchangeLimit) {
    ScriptedGateway gw;
    // A byte every 1000 ms keeps the 3000 ms idle limit from firing, so only the 4000 ms limit on
    // the whole exchange can end the fetch.
    gw.trickleDescriptionMs = 1000;  // never silent for the idle limit
    UpnpConfig config = gw.Config();
    config.idleTimeoutMs = 3000;
    config.exchangeTimeoutMs = 4000;
    char buffer[64];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UpnpPortAdd(config, "192.168.1.20", 8080, 80, "web", "TCP", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "The gateway's reply did not end within 4000 ms\n");
    // Bounded far below the time the whole description would take at this pace.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(gw.fake.Requests().size(), 1u);  // no action was sent
}

TEST(UpnpGateway, EndlessReplyStopsAtTheCap) {
    ScriptedGateway gw;
    // 20000 spaces push the description far past the 8192-byte cap, so the read stops before any
    // action is sent.
    gw.description += std::string(20000, ' ') + "<padding/>";
    UpnpConfig config = gw.Config();
    config.replyCapBytes = 8192;
    char buffer[64];
    EXPECT_EQ(UpnpPortAdd(config, "192.168.1.20", 8080, 80, "web", "TCP", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "The gateway's reply is longer than 8192 bytes\n");
    EXPECT_EQ(gw.fake.Requests().size(), 1u);
}

TEST(UpnpGateway, OnlyDottedLoopbackHostsAreContacted) {
    struct Case {
        std::string location;
        std::string text;
    };
    // A non-loopback dotted address is refused before connecting; a host name, even localhost,
    // gives the connect failure text; a location without a path fails to parse.
    const Case cases[] = {
        {"http://192.0.2.1:5000/rootDesc.xml",
         "Refused to connect to 192.0.2.1:5000: only loopback addresses are allowed\n"},
        {"http://localhost:5000/rootDesc.xml", "Fail to connect to localhost:5000 (using TCP)\n"},
        {"http://127.0.0.1:5000", "Fail to parseURl: http://127.0.0.1:5000\n"},
    };
    for (const Case& c : cases) {
        ScriptedGateway gw;
        gw.fake.SetSearchAnswer(SearchAnswer(c.location));
        char buffer[96];
        EXPECT_EQ(UpnpPortAdd(gw.Config(), "192.168.1.20", 1, 1, "d", "TCP", buffer, sizeof buffer), 0);
        EXPECT_EQ(std::string(buffer), c.text);
        // No case reaches the fake's HTTP listener.
        EXPECT_TRUE(gw.fake.Requests().empty());
    }
    // The real multicast group is never a target while the guard is on.
    ScriptedGateway gw;
    UpnpConfig config = gw.Config();
    config.ssdpAddress = "239.255.255.250";
    config.ssdpPort = 1900;
    char buffer[96];
    EXPECT_EQ(UpnpPortAdd(config, "192.168.1.20", 1, 1, "d", "TCP", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Refused to send the search to 239.255.255.250: only loopback addresses are allowed\n");
}

TEST(UpnpGateway, UrlsWithALineBreakAreRefusedBeforeAnyRequest) {
    {
        // The search answer's location: nothing is fetched.
        ScriptedGateway gw;
        // A line break in the location, as in a header injection, fails URL parsing, and the whole
        // location appears in the text.
        const std::string location = gw.fake.HttpBase() + "/rootDesc.xml\nX-Injected: 1";
        gw.fake.SetSearchAnswer(SearchAnswer(location));
        char buffer[128];
        EXPECT_EQ(UpnpPortAdd(gw.Config(), "192.168.1.20", 1, 1, "d", "TCP", buffer, sizeof buffer), 0);
        EXPECT_EQ(std::string(buffer), "Fail to parseURl: " + location + "\n");
        EXPECT_TRUE(gw.fake.Requests().empty());
    }
    // The description's controlURL or URLBase: the description is read, no action is sent.
    const std::pair<std::string, std::string> descriptions[] = {
        {"", "/ctl/IPConn\nX-Injected: 1"},
        {"http://127.0.0.1:1\r\nX-Injected: 1", "/ctl/IPConn"},
    };
    for (const auto& [urlBase, control] : descriptions) {
        ScriptedGateway gw;
        gw.description = GatewayDescription(urlBase, {{kServiceWanIp, control}});
        char buffer[160];
        EXPECT_EQ(UpnpPortRemove(gw.Config(), 1, "TCP", buffer, sizeof buffer), 0) << control;
        EXPECT_EQ(std::string(buffer).rfind("Fail to parseURl: ", 0), 0u) << buffer;
        EXPECT_EQ(gw.fake.Requests().size(), 1u) << control;  // the description's GET only
    }
}

TEST(UpnpGateway, ClosedControlPortFailsWithTheConnectText) {
    ScriptedGateway gw;
    std::string port = std::to_string(nettest::FreePort());  // nothing listens there
    // With a URLBase given, the control URL is built on it, so the action goes to this unused port
    // and the connect failure names that host and port.
    gw.description = GatewayDescription("http://127.0.0.1:" + port, {{kServiceWanIp, "/ctl"}});
    char buffer[96];
    EXPECT_EQ(UpnpPortRemove(gw.Config(), 1, "TCP", buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), "Fail to connect to 127.0.0.1:" + port + " (using TCP)\n");
}

}  // namespace
