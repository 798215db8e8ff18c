#pragma once
// Sockets on 127.0.0.1 for the tests: a listener on a port the system picks, a client
// connection, and a port that was free a moment ago.

// A listening socket on 127.0.0.1 with SO_REUSEADDR; port gets the port (0: any free one is
// picked). -1 when it cannot listen.
int ListenLoopback(int& port, int backlog = 16);
// A client socket connected to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);
// A port on 127.0.0.1 that nothing listened on a moment ago.
int FreePort();
