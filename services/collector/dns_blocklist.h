#pragma once
// The DNS blocklist check (CServicePop3Remote::CheckBlocklists) and its parts: the addresses in
// square brackets that header lines name, the private ranges that are never asked, and the
// ordered list of zones. Lookups go through libresolv on a resolver state of each call's own.
// Offered: no path of the program runs the check yet; only tests/dnsbl calls it.

#include <cstdint>
#include <string>
#include <vector>

// The bracketed IPv4 addresses of `lines`, as written: for each line the text between its first
// "[" and its first "]" when the "]" comes later and inet_aton accepts the text.
std::vector<std::string> BlocklistCandidates(const std::vector<std::string>& lines);
// 10/8, 127/8, 172.16/12 and 192.168/16, as a host-order number.
bool IsPrivateBlocklistAddress(uint32_t hostOrder);
// The zones asked, in order: the DnsBlocklistZones setting (comma-separated) when it names any,
// else the nine default zones.
std::vector<std::string> BlocklistZones();
const std::vector<std::string>& DefaultBlocklistZones();

// Tests only: every later check asks the name server at `address`:`port` (one try of 1 s per
// query) instead of the system's. ResetBlocklistServer goes back to the system's.
void SetBlocklistServerForTest(const std::string& address, uint16_t port);
void ResetBlocklistServer();
