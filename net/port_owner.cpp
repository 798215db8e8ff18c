/*
 * Finds the process that holds a local TCP port through Linux procfs. The port's socket inode is
 * looked up in /proc/net/tcp and tcp6, each /proc/<pid>/fd is searched for a link naming that
 * socket, and the owner's program path is read from /proc/<pid>/exe. KillPortOwner only sends
 * SIGTERM to a given pid.
 */
#include "net/port_owner.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kTcpListen = 0x0A;

// The inode of the socket holding the port: a LISTEN row of /proc/net/tcp or tcp6 first, else the
// first row of any state that has an owner. 0 when there is none.
unsigned long FindSocketInode(int port) {
    // A listening row in either table wins; otherwise the first owned row of any state is kept as
    // the fallback.
    unsigned long any = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned long uid = 0, timeout = 0, inode = 0;
            if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            // The local column is the address and port in hex, split at the last colon:
            // "0100007F:1F90" gives port 0x1F90, which is 8080.
            size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            int localPort = static_cast<int>(std::strtoul(local.c_str() + colon + 1, nullptr, 16));
            if (localPort != port || inode == 0) continue;
            if (static_cast<int>(std::strtoul(state.c_str(), nullptr, 16)) == kTcpListen) return inode;
            if (any == 0) any = inode;
        }
    }
    return any;
}

// The process that has the socket open, through the links in /proc/<pid>/fd; 0 when none is
// visible to this process.
int32_t FindInodeOwner(unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int32_t owner = 0;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only all-digit names are processes; a name with trailing characters leaves end past its
        // digits and is skipped.
        if (pid <= 0 || *end) continue;
        std::string fdFolder = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = opendir(fdFolder.c_str());
        // Folders that cannot be opened, for lack of permission or because the process ended, are
        // skipped, so an owner may go unfound.
        if (!fds) continue;
        while (dirent* fd = readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            char target[64];
            std::string link = fdFolder + "/" + fd->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (wanted == target) {
                owner = static_cast<int32_t>(pid);
                break;
            }
        }
        closedir(fds);
        if (owner) break;
    }
    closedir(proc);
    return owner;
}

}  // namespace

int FindPortOwner(int port, int32_t& pid, std::string& path) {
    // The path is set before any lookup, so every failure leaves it as "System" and pid untouched.
    path = "System";
    unsigned long inode = FindSocketInode(port);
    if (inode == 0) return 0;
    int32_t owner = FindInodeOwner(inode);
    if (owner == 0) return 0;
    pid = owner;
    char exe[4096];
    std::string link = "/proc/" + std::to_string(owner) + "/exe";
    // A program path that cannot be read leaves "System" but still reports the owner found.
    ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
    if (n > 0) path.assign(exe, static_cast<size_t>(n));
    return 1;
}

int KillPortOwner(int32_t pid) {
    // Pids of 0 or below are refused, since kill would then signal a process group.
    if (pid <= 0) return 0;
    return ::kill(pid, SIGTERM) == 0 ? 1 : 0;
}
