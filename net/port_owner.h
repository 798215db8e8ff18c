#pragma once

#include <cstdint>
#include <string>

// Finds the process that holds a local TCP port (IPv4 or IPv6; a listening socket first, then
// any socket bound to it). Returns 1 with pid and path set (path "System" when the program file
// cannot be read), 0 with pid left as given and path "System" when no owner was found.
int FindPortOwner(int port, int32_t& pid, std::string& path);
// Sends SIGTERM to the process; 1 when the signal was sent. Offered: only tests call it.
int KillPortOwner(int32_t pid);
