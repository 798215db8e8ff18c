/*
 * Runs a scripted TCP peer: the constructor binds a loopback listener, with m_port updated to the
 * port bound, and starts a thread that accepts connections one at a time, hands each descriptor to
 * the script and closes it afterwards. The destructor sets m_stop, joins that thread and closes
 * the listener.
 */
#include "loopback_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback.h"

namespace {

constexpr int kStepMs = 20;  // how soon a peer of any number sees its end

}  // namespace

CLoopbackPeer::CLoopbackPeer(Script script, int connections, int waitMs, int port) : m_port(port) {
    m_listen = ListenLoopback(m_port);
    m_thread =
        std::thread([this, script = std::move(script), connections, waitMs] { Serve(script, connections, waitMs); });
}

CLoopbackPeer::~CLoopbackPeer() {
    m_stop = true;
    m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
}

void CLoopbackPeer::Serve(const Script& script, int connections, int waitMs) {
    for (int served = 0; connections == 0 || served < connections;) {
        int fd = -1;
        // Polls in 20 ms steps so a peer of any number sees m_stop within one step; a peer of a
        // fixed number ignores m_stop and gives up only after waitMs, e.g. 5000 ms is 250 steps.
        for (int waited = 0; fd < 0 && (connections == 0 || waited < waitMs); waited += kStepMs) {
            if (connections == 0 && m_stop) return;
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, kStepMs) > 0) fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0) return;  // none came in time
        ++served;
        script(fd);
        ::close(fd);
    }
}
