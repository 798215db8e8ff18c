// CServicePop3Remote::CheckBlocklists against a scripted DNS server on 127.0.0.1 that answers A
// and TXT queries for the names it is given and records every query. Only made-up zones are
// named; no real zone is ever asked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/data_system.h"
#include "program_folder.h"
#include "services/collector/dns_blocklist.h"
#include "services/collector/service_pop3_remote.h"

namespace {

// Question type codes as carried in the two bytes after the name; Answer compares them with each
// stored record's type, so an A question never returns TXT data.
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeTxt = 16;

// A DNS server over UDP on 127.0.0.1: A and TXT records by name (lower case, no final dot);
// names under a silent zone get no answer at all; other names are NXDOMAIN.
class CFakeDns {
public:
    // One question as the server saw it: the name lower-cased and joined with dots, and its type.
    // The defaulted equality lets a test compare a whole list of queries with an expected one.
    struct Query {
        std::string name;
        uint16_t type;
        bool operator==(const Query&) const = default;
    };

    // Binds to loopback with port 0, so the system picks a free port, and getsockname reads the
    // chosen port back for Port(). The serving thread starts only after m_fd and m_port are set,
    // because Serve reads m_fd.
    CFakeDns() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Serve checks m_stop at least every 50 ms, so join returns within one poll timeout. The
    // socket is closed only after the thread has finished with it.
    ~CFakeDns() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    uint16_t Port() const { return m_port; }

    // The record data is the four address bytes in network order, exactly as they go on the wire.
    void AddA(const std::string& name, const std::string& address) {
        in_addr a{};
        inet_pton(AF_INET, address.c_str(), &a);
        Add(name, kTypeA, std::string(reinterpret_cast<const char*>(&a), 4));
    }
    // One TXT record holding `strings`.
    void AddTxt(const std::string& name, const std::vector<std::string>& strings) {
        // Each string becomes one length byte followed by its text, so {"first", "second"} gives
        // "\x05first\x06second".
        std::string data;
        for (const std::string& s : strings) data += static_cast<char>(s.size()) + s;
        Add(name, kTypeTxt, data);
    }
    // A listing: 127.0.0.2 and one TXT string.
    void AddListing(const std::string& name, const std::string& text) {
        // The A answer marks the name as listed, and the TXT string supplies the reason text.
        AddA(name, "127.0.0.2");
        AddTxt(name, {text});
    }
    // Any question whose name is longer than the zone and ends with it is recorded but never
    // answered, so the client can only time out.
    void Silence(const std::string& zone) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_silent.push_back(zone);
    }
    // Returns a copy taken under the lock, because the serving thread may be appending at the same
    // time.
    std::vector<Query> Queries() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_queries;
    }
    // The names asked with A, in order.
    std::vector<std::string> AskedA() {
        // Keeps the order in which the server received the questions, so a test can check which
        // zones were asked and in what sequence.
        std::vector<std::string> names;
        for (const Query& q : Queries())
            if (q.type == kTypeA) names.push_back(q.name);
        return names;
    }

private:
    // One resource record, with the type and its data already in wire form.
    struct Record {
        uint16_t type;
        std::string data;
    };

    // A name can hold several records, of the same type or of different types. Every stored record
    // of the asked type is returned, in the order it was added.
    void Add(const std::string& name, uint16_t type, const std::string& data) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_records[name].push_back({type, data});
    }

    void Serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            unsigned char packet[1500];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(m_fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // 17 bytes is the shortest question: a 12-byte header, at least the terminating zero
            // label, and 4 bytes of type and class.
            if (n < 17) continue;
            std::string reply = Answer(packet, static_cast<size_t>(n));
            // An empty reply means the packet is dropped. That happens for a silenced zone and for
            // a question that cannot be parsed.
            if (!reply.empty()) sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    // Writes the value big-endian, which is the byte order of every DNS field.
    static void Put16(std::string& out, uint16_t v) {
        out += static_cast<char>(v >> 8);
        out += static_cast<char>(v & 0xFF);
    }

    std::string Answer(const unsigned char* packet, size_t size) {
        // The question starts right after the 12-byte header. Each label is one length byte
        // followed by that many bytes, lower-cased here so lookups ignore case.
        size_t pos = 12;
        std::string name;
        while (pos < size && packet[pos] != 0) {
            size_t label = packet[pos];
            if (pos + 1 + label > size) return "";
            if (!name.empty()) name += '.';
            for (size_t i = 0; i < label; ++i) name += static_cast<char>(std::tolower(packet[pos + 1 + i]));
            pos += 1 + label;
        }
        // pos now points at the zero that ends the name. That zero, two type bytes and two class
        // bytes need 5 bytes, and the type is read from pos+1 and pos+2.
        if (pos + 5 > size) return "";
        uint16_t type = static_cast<uint16_t>(packet[pos + 1] << 8 | packet[pos + 2]);
        size_t questionEnd = pos + 5;
        std::vector<Record> answers;
        bool known = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The query is recorded before the silence check, so a question that gets no answer
            // still shows up in Queries and AskedA.
            m_queries.push_back({name, type});
            for (const std::string& zone : m_silent)
                if (name.size() > zone.size() && name.compare(name.size() - zone.size(), zone.size(), zone) == 0)
                    return "";
            auto it = m_records.find(name);
            // known depends on the name alone. A name that has only an A record therefore answers
            // a TXT question with no error and zero answers, not with NXDOMAIN.
            known = it != m_records.end();
            if (known)
                for (const Record& r : it->second)
                    if (r.type == type) answers.push_back(r);
        }
        std::string out(reinterpret_cast<const char*>(packet), 2);  // the query's id
        // Both values set the reply, recursion-desired and recursion-available bits. The low bits
        // are response code 0 for success or 3 for a name that does not exist.
        Put16(out, known ? 0x8180 : 0x8183);                        // a reply; NXDOMAIN when unknown
        // The counts are one question, the matching answers, and no authority or additional
        // records.
        Put16(out, 1);
        Put16(out, static_cast<uint16_t>(answers.size()));
        Put16(out, 0);
        Put16(out, 0);
        // The question is echoed byte for byte from the request, so it starts at offset 12, where
        // the compression pointer below refers.
        out.append(reinterpret_cast<const char*>(packet + 12), questionEnd - 12);
        for (const Record& r : answers) {
            Put16(out, 0xC00C);  // the question's name
            Put16(out, r.type);
            // Class 1 is IN. The next two fields are the 32-bit TTL written as two 16-bit halves,
            // giving 60 seconds.
            Put16(out, 1);
            Put16(out, 0);
            Put16(out, 60);
            // RDLENGTH, the length of the record data that follows.
            Put16(out, static_cast<uint16_t>(r.data.size()));
            out += r.data;
        }
        return out;
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    // Written by the destructor and read by the serving thread without the lock, hence atomic.
    std::atomic<bool> m_stop{false};
    // Guards m_records, m_silent and m_queries, which the test thread and the serving thread both
    // touch.
    std::mutex m_lock;
    std::map<std::string, std::vector<Record>> m_records;
    std::vector<std::string> m_silent;
    std::vector<Query> m_queries;
    std::thread m_thread;
};

// The result of parsing the setting in SetUp, where the empty item between ",," and the
// surrounding spaces are dropped.
const std::vector<std::string> kZones = {"one.bl.test", "two.bl.test", "three.bl.test"};

// A program folder of its own with three made-up zones set, and the checks pointed at m_dns.
class DnsBlocklistTest : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        ASSERT_TRUE(theDataSystem.SetParam("DnsBlocklistZones", "one.bl.test, two.bl.test,,three.bl.test"));
        // Every blocklist lookup now goes to the fake server instead of a real resolver.
        SetBlocklistServerForTest("127.0.0.1", m_dns.Port());
    }
    void TearDown() override {
        // Resets the lookup server before the folder goes, so no later test sends queries to the
        // port of a server that no longer exists.
        ResetBlocklistServer();
        DataFolderTest::TearDown();
    }

    // A member is constructed before SetUp runs, so Port() already holds the bound port at that
    // point.
    CFakeDns m_dns;
};

TEST_F(DnsBlocklistTest, ZonesComeFromTheSettingElseTheDefaults) {
    EXPECT_EQ(BlocklistZones(), kZones);
    // A setting that holds only separators and spaces counts as empty, so the default zone list is
    // used.
    ASSERT_TRUE(theDataSystem.SetParam("DnsBlocklistZones", " , "));
    EXPECT_EQ(BlocklistZones(), DefaultBlocklistZones());
    EXPECT_EQ(DefaultBlocklistZones().size(), 9u);
}

TEST(DnsBlocklistParts, CandidatesAndPrivateRanges) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> candidates;
    };
    const Case cases[] = {
        {{"Received: from a (a [203.0.113.7]) by b", "X: [198.51.100.9] [192.0.2.1]"},
         {"203.0.113.7", "198.51.100.9"}},         // one per line: its first brackets
        {{"Received: ] from [203.0.113.7]"}, {}},  // "]" before "["
        {{"Received: from [mail.example]"}, {}},   // not an address
        {{"[203.0.113.7"}, {}},
        {{"via [10]"}, {"10"}},  // every form inet_aton accepts
    };
    // Only the first bracketed text on each line is a candidate, and only when "[" comes before
    // "]" and inet_aton accepts the text. That is why the second bracket on the "X:" line is
    // ignored and "[10]" passes.
    for (const Case& c : cases) EXPECT_EQ(BlocklistCandidates(c.lines), c.candidates) << c.lines[0];

    struct Range {
        const char* address;
        bool isPrivate;
    };
    // Each range is checked at both edges and at the addresses just outside it: 10/8, 172.16/12
    // and 192.168/16, plus loopback and a public address.
    const Range ranges[] = {
        {"9.255.255.255", false}, {"10.0.0.0", true},         {"10.255.255.255", true}, {"11.0.0.0", false},
        {"127.0.0.1", true},      {"172.15.255.255", false},  {"172.16.0.0", true},     {"172.31.255.255", true},
        {"172.32.0.0", false},    {"192.167.255.255", false}, {"192.168.0.0", true},    {"192.168.255.255", true},
        {"192.169.0.0", false},   {"203.0.113.7", false},
    };
    for (const Range& r : ranges) {
        in_addr a{};
        inet_pton(AF_INET, r.address, &a);
        // The function takes the address in host byte order, hence the ntohl.
        EXPECT_EQ(IsPrivateBlocklistAddress(ntohl(a.s_addr)), r.isPrivate) << r.address;
    }
}

TEST_F(DnsBlocklistTest, WhichAddressesAreAskedAndWhatTheAnswerSays) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::vector<std::string> listings;  // names listed as "<name>|<text>"
        int result;
        std::string text;
        std::vector<std::string> askedA;
    };
    const std::vector<std::string> allZones = {"7.113.0.203.one.bl.test", "7.113.0.203.two.bl.test",
                                               "7.113.0.203.three.bl.test"};
    const Case cases[] = {
        {"three candidates: the last dropped, the private skipped",
         {"Received: from a ([192.168.1.5])", "Received: from b ([203.0.113.7])", "Received: from c ([198.51.100.9])"},
         {},
         0,
         "OK",
         allZones},
        {"a single public address is asked",
         {"Received: from b ([203.0.113.7])"},
         {"7.113.0.203.two.bl.test|Listed for testing"},
         1,
         "203.0.113.7 two.bl.test: Listed for testing",
         {"7.113.0.203.one.bl.test", "7.113.0.203.two.bl.test"}},
        {"\"]\" before \"[\"", {"Received: ] from [203.0.113.7]"}, {}, 0, "OK", {}},
        {"no candidate", {"Subject: hello", "From: a@b.test"}, {}, 0, "OK", {}},
        {"only private addresses", {"[10.1.2.3]", "[127.0.0.1]", "[172.20.0.1]"}, {}, 0, "OK", {}},
    };
    for (const Case& c : cases) {
        // A fresh server for each case, so AskedA shows only that case's queries. The lookups are
        // pointed at it on the next line, and TearDown resets them at the end.
        CFakeDns dns;
        SetBlocklistServerForTest("127.0.0.1", dns.Port());
        for (const std::string& listing : c.listings) {
            // The name is everything before the first "|", and the listing text is everything
            // after it.
            size_t bar = listing.find('|');
            dns.AddListing(listing.substr(0, bar), listing.substr(bar + 1));
        }
        // "unset" shows that the text is overwritten even when nothing is listed, with "OK" in
        // that case.
        std::string text = "unset";
        EXPECT_EQ(CServicePop3Remote::CheckBlocklists(c.lines, text), c.result) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(dns.AskedA(), c.askedA) << c.name;
    }
}

TEST_F(DnsBlocklistTest, OnlyAnswersIn127_0_0AreListingsExplainedByTxt) {
    const std::vector<std::string> lines = {"Received: from b ([203.0.113.7])"};
    m_dns.AddA("7.113.0.203.one.bl.test", "10.0.0.2");  // not a listing
    m_dns.AddTxt("7.113.0.203.one.bl.test", {"ignored"});
    // This address is a listing, but the TXT question gets zero answers, so the check goes on to
    // the third zone.
    m_dns.AddA("7.113.0.203.two.bl.test", "127.0.0.4");  // listed, but no TXT to explain it
    m_dns.AddA("7.113.0.203.three.bl.test", "127.0.0.10");
    m_dns.AddTxt("7.113.0.203.three.bl.test", {"first", "second"});
    // The third zone has two TXT records. The text reported is the last string of the last record.
    m_dns.AddTxt("7.113.0.203.three.bl.test", {"third", "last string of the last record"});
    std::string text;
    EXPECT_EQ(CServicePop3Remote::CheckBlocklists(lines, text), 1);
    EXPECT_EQ(text, "203.0.113.7 three.bl.test: last string of the last record");
    std::vector<CFakeDns::Query> expected = {
        {"7.113.0.203.one.bl.test", 1},   {"7.113.0.203.two.bl.test", 1},    {"7.113.0.203.two.bl.test", 16},
        {"7.113.0.203.three.bl.test", 1}, {"7.113.0.203.three.bl.test", 16},
    };
    // The exact sequence: a TXT question follows an A question only when the A answer was in
    // 127.0.0.x.
    EXPECT_EQ(m_dns.Queries(), expected);
}

TEST_F(DnsBlocklistTest, ZoneThatTimesOutMovesOnToTheNext) {
    // The first zone never answers, so the check has to wait out its timeout before moving on.
    m_dns.Silence("one.bl.test");
    m_dns.AddListing("7.113.0.203.two.bl.test", "Listed in two");
    std::string text;
    EXPECT_EQ(CServicePop3Remote::CheckBlocklists({"[203.0.113.7]"}, text), 1);
    EXPECT_EQ(text, "203.0.113.7 two.bl.test: Listed in two");
    // The silent zone was still asked first, which shows the listing came from moving on and not
    // from skipping it.
    EXPECT_EQ(m_dns.AskedA().front(), "7.113.0.203.one.bl.test");
}

TEST_F(DnsBlocklistTest, TwoThreadsCheckAtOnce) {
    m_dns.AddListing("7.113.0.203.three.bl.test", "listed 203.0.113.7");
    m_dns.AddListing("9.100.51.198.one.bl.test", "listed 198.51.100.9");
    std::string first, second;
    int firstResult = -1, secondResult = -1;
    // Each thread repeats its check up to 20 times and stops at the first result that is not 1. A
    // final result of 1 therefore means all 20 checks reported the listing.
    std::thread a([&] {
        for (int i = 0; i < 20 && firstResult != 0; ++i)
            firstResult = CServicePop3Remote::CheckBlocklists({"[203.0.113.7]"}, first) == 1 ? 1 : 0;
    });
    std::thread b([&] {
        for (int i = 0; i < 20 && secondResult != 0; ++i)
            secondResult = CServicePop3Remote::CheckBlocklists({"[198.51.100.9]"}, second) == 1 ? 1 : 0;
    });
    a.join();
    b.join();
    // Each thread has its own text and result variable, so matching texts show the two concurrent
    // checks did not mix up their answers.
    EXPECT_EQ(firstResult, 1);
    EXPECT_EQ(first, "203.0.113.7 three.bl.test: listed 203.0.113.7");
    EXPECT_EQ(secondResult, 1);
    EXPECT_EQ(second, "198.51.100.9 one.bl.test: listed 198.51.100.9");
}

}  // namespace
