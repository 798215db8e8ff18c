#pragma once
// Sockets on 127.0.0.1 for the tests: a listener on a port the system picks, a client
// connection, and a free port that no other test is given.

// A listening socket on 127.0.0.1 with SO_REUSEADDR; port gets the port (0: any free one is
// picked). -1 when it cannot listen.
int ListenLoopback(int& port, int backlog = 16);
// A client socket connected to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);
// A TCP port that nothing listens on and no other test process will be given, handed out as
// tests/peers/ports.py does: below the system's range for local ports, so that no outgoing
// connection takes it, and held through a lock file for the life of the process. 0 when there
// is none.
int FreePort();
