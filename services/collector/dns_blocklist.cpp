/*
 * Checks the bracketed IPv4 addresses of header lines against DNS blocklist zones. CheckBlocklists
 * takes the candidates from BlocklistCandidates, skips the private ranges, and for each zone from
 * BlocklistZones asks for an A record and then a TXT record of the reversed-octet name, through a
 * CResolver built for that call alone. The only state shared between calls is the test override of
 * the name server, which each resolver copies under its lock when it is built. The first listing
 * found ends the check.
 */
#include "services/collector/dns_blocklist.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "data/config_settings.h"
#include "data/data_system.h"
#include "platform/operator_log.h"
#include "platform/text.h"
#include "services/collector/service_pop3_remote.h"

namespace {

struct ServerOverride {
    bool set = false;
    sockaddr_in address{};
};
std::mutex g_overrideLock;
// Read by every CResolver constructor and written by the two test functions below, always under
// g_overrideLock.
ServerOverride g_override;

// One resolver state, for one check on one thread.
class CResolver {
public:
    CResolver() {
        std::memset(&m_state, 0, sizeof m_state);
        m_ok = res_ninit(&m_state) == 0;
        ServerOverride server;
        {
            std::lock_guard<std::mutex> guard(g_overrideLock);
            // A copy is taken, so a set or reset made while a check runs does not change the
            // resolver already built.
            server = g_override;
        }
        if (m_ok && server.set) {
            // The system's name servers are replaced by the one override address, with one try and
            // a 1 s retransmission.
            m_state.nscount = 1;
            m_state.nsaddr_list[0] = server.address;
            m_state.retrans = 1;
            m_state.retry = 1;
        }
    }
    ~CResolver() {
        if (m_ok) res_nclose(&m_state);
    }
    CResolver(const CResolver&) = delete;
    CResolver& operator=(const CResolver&) = delete;

    bool Ok() const { return m_ok; }

    // The answer section of a query for `name` of `type`; false when the query fails.
    bool Query(const std::string& name, int type, ns_msg& message) {
        int size = static_cast<int>(m_answer.size());
        // The reply length can be larger than the buffer when the answer was cut short, so the
        // parse below is held to the buffer's size.
        int length = res_nquery(&m_state, name.c_str(), ns_c_in, type, m_answer.data(), size);
        if (length < 0) return false;
        return ns_initparse(m_answer.data(), std::min(length, size), &message) == 0;
    }

private:
    struct __res_state m_state;
    bool m_ok = false;
    // 65536 bytes, the largest a DNS message can be.
    std::vector<unsigned char> m_answer = std::vector<unsigned char>(65536);
};

// The first address of an A query, as dotted text.
bool FirstAddress(CResolver& resolver, const std::string& name, std::string& dotted) {
    ns_msg message;
    if (!resolver.Query(name, ns_t_a, message)) return false;
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr record;
        // A record that cannot be parsed ends the search, since later offsets are not trustworthy
        // after it.
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) break;
        // Skips records that are not four-byte A records, such as a CNAME that comes ahead of the
        // address.
        if (ns_rr_type(record) != ns_t_a || ns_rr_rdlen(record) != 4) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, ns_rr_rdata(record), text, sizeof text);
        dotted = text;
        return true;
    }
    return false;
}

// The zone's explanation: the last string of the last TXT record of the run of TXT records that
// opens the answer (empty when the first record is not one). False when the query fails or
// gives no records.
bool ExplanationText(CResolver& resolver, const std::string& name, std::string& text) {
    ns_msg message;
    if (!resolver.Query(name, ns_t_txt, message) || ns_msg_count(message, ns_s_an) == 0) return false;
    text.clear();
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) break;
        // A record that is not TXT ends the run; when it is the first record, text stays empty but
        // the call still succeeds.
        if (ns_rr_type(record) != ns_t_txt || ns_rr_rdlen(record) == 0) break;
        const unsigned char* p = ns_rr_rdata(record);
        const unsigned char* end = p + ns_rr_rdlen(record);
        // TXT data is a row of length-prefixed strings, and only the last whole one is kept.
        // Example: bytes 3 'a' 'b' 'c' 2 'd' 'e' leave text as "de". A string whose length runs
        // past the end stops the loop.
        while (p < end && p + 1 + *p <= end) {
            text.assign(reinterpret_cast<const char*>(p + 1), *p);
            p += 1 + *p;
        }
    }
    return true;
}

std::string Trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

}  // namespace

std::vector<std::string> BlocklistCandidates(const std::vector<std::string>& lines) {
    std::vector<std::string> candidates;
    for (const std::string& line : lines) {
        size_t open = line.find('[');
        size_t close = line.find(']');
        // Only the first "[" and the first "]" of a line count; a line like "x] [y" gives nothing.
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::string text = line.substr(open + 1, close - open - 1);
        in_addr address{};
        // inet_aton also accepts shorter numeric forms, and these are kept exactly as they were
        // written.
        if (inet_aton(text.c_str(), &address) != 0) candidates.push_back(text);
    }
    return candidates;
}

bool IsPrivateBlocklistAddress(uint32_t a) {
    return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168);
}

const std::vector<std::string>& DefaultBlocklistZones() {
    static const std::vector<std::string> zones = {
        "zen.spamhaus.org", "bl.spamcop.net",      "b.barracudacentral.org", "dnsbl.sorbs.net", "psbl.surriel.com",
        "bl.mailspike.net", "ix.dnsbl.manitu.net", "dnsbl.dronebl.org",      "all.s5h.net",
    };
    return zones;
}

std::vector<std::string> BlocklistZones() {
    std::vector<std::string> zones;
    for (const std::string& piece : Split(theDataSystem.GetParam(kDnsBlocklistZonesSetting), ',')) {
        std::string zone = Trimmed(piece);
        if (!zone.empty()) zones.push_back(zone);
    }
    // The defaults are used when the setting is empty or holds only blanks and commas.
    return zones.empty() ? DefaultBlocklistZones() : zones;
}

void SetBlocklistServerForTest(const std::string& address, uint16_t port) {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    // Cleared first, so an address that inet_pton rejects leaves set false and the system's
    // servers in use.
    g_override = ServerOverride{};
    g_override.address.sin_family = AF_INET;
    g_override.address.sin_port = htons(port);
    g_override.set = inet_pton(AF_INET, address.c_str(), &g_override.address.sin_addr) == 1;
}

void ResetBlocklistServer() {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    g_override = ServerOverride{};
}

int CServicePop3Remote::CheckBlocklists(const std::vector<std::string>& lines, std::string& resultText) {
    CResolver resolver;
    // A resolver failure returns 0, the same as an unlisted result, but resultText is left
    // untouched.
    if (!resolver.Ok()) {
        ReportToOperator("DNS blocklist check: no resolver could be initialised");
        return 0;
    }
    std::vector<std::string> candidates = BlocklistCandidates(lines);
    // With two or more candidates the last one is not asked; a single candidate is kept.
    if (candidates.size() >= 2) candidates.pop_back();
    std::vector<std::string> zones;
    for (const std::string& candidate : candidates) {
        in_addr address{};
        inet_aton(candidate.c_str(), &address);
        uint32_t host = ntohl(address.s_addr);
        if (IsPrivateBlocklistAddress(host)) continue;
        // The zones are loaded once, and only when a public candidate appears.
        if (zones.empty()) zones = BlocklistZones();
        std::string reversed = std::to_string(host & 0xFF) + "." + std::to_string((host >> 8) & 0xFF) + "." +
                               std::to_string((host >> 16) & 0xFF) + "." + std::to_string(host >> 24);
        for (const std::string& zone : zones) {
            std::string name = reversed + "." + zone;
            std::string dotted, text;
            // Only an answer inside 127.0.0.x counts as a listing; any other address, or none,
            // moves on to the next zone.
            if (!FirstAddress(resolver, name, dotted) || dotted.rfind("127.0.0.", 0) != 0) continue;
            if (!ExplanationText(resolver, name, text)) continue;
            resultText = candidate + " " + zone + ": " + text;
            return 1;
        }
    }
    // Nothing was listed: the result is 0 with the text "OK", while a listing returns 1 with the
    // address, zone and explanation.
    resultText = "OK";
    return 0;
}
