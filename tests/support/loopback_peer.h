#pragma once
// A scripted peer on 127.0.0.1 for the tests of clients: a listener on a port the system picks and
// a thread that accepts connections one after the other and runs the script on each; the
// connection is closed when the script returns.

#include <atomic>
#include <functional>
#include <thread>

class CLoopbackPeer {
public:
    using Script = std::function<void(int fd)>;
    // connections: how many it serves (0: any number, until it goes); waitMs: how long a peer of a
    // fixed number waits for each of them; port: 0 for one the system picks.
    explicit CLoopbackPeer(Script script, int connections = 1, int waitMs = 5000, int port = 0);
    // A peer of any number stops accepting and waits for the script under way; a peer of a fixed
    // number first waits for its connections (each at most waitMs), so that their scripts have run.
    ~CLoopbackPeer();
    CLoopbackPeer(const CLoopbackPeer&) = delete;
    CLoopbackPeer& operator=(const CLoopbackPeer&) = delete;

    int Port() const { return m_port; }
    // True once the peer is going: scripts that wait on their connection end then.
    bool Stopping() const { return m_stop.load(); }

private:
    void Serve(const Script& script, int connections, int waitMs);

    int m_listen = -1;
    int m_port;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
