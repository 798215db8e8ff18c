#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "net/stop_flag.h"
#include "platform/port_text.h"
#include "platform/service_limits.h"

class CConnStream;
struct SessionJob;

// The local address a direct outbound connection binds to before it connects.
extern const char* const g_localBindAddress;

// Proxy for an outbound connection (null or enabled 0: connect directly).
struct ProxySettings {
    int enabled = 0;
    std::string host;  // the proxy's host name or dotted IPv4 address
    int port = 0;
    std::string type;      // "HTTPS", "HTTP" or "SOCKS5", any letter case
    int authenticate = 0;  // non-zero: send user and password
    std::string user;
    std::string password;
    int direct = 0;  // non-zero: connected once the proxy accepts the TCP connection
};

// Common base of the network services: the listening socket with its listener thread that hands
// each accepted connection to theJobPool, start/restart/stop, the status text, and the blocking
// socket operations every session uses. Every wait polls in steps of 1 second and gives up once
// m_running clears, so a stopped service ends its listener and sessions within about a second.
class CServiceBasic {
public:
    CServiceBasic();
    virtual ~CServiceBasic();  // calls Stop
    CServiceBasic(const CServiceBasic&) = delete;
    CServiceBasic& operator=(const CServiceBasic&) = delete;

    // 1 when the service runs after the call (also when it ran already; the port is then
    // ignored), 0 when it cannot be started. Port 0: a port-less service, one job on the pool.
    int Start(int port);
    // Moves a listening service to another port or starts one whose earlier start failed.
    // Returns 1 at once when the port equals m_port and the listener is alive.
    int Restart(int port);
    // Stops the listener (joined) and clears m_running; sessions notice it. Always 1. A service
    // whose jobs wait on something else than a socket overrides it to wake them as well.
    virtual int Stop();

    // Body of the listener thread; returns when the service stops or accepting fails for good.
    virtual void AcceptLoop();
    // Runs one pool job to its end on the calling worker. Must not throw and must not close
    // job->socket (the pool closes it afterwards).
    virtual int RunJob(SessionJob* job) = 0;
    // The one-line status of the service.
    virtual std::string GetStatusText() = 0;

    // The port the listener is bound to in fact (differs from m_port after a start on port 0);
    // 0 when there is no listener.
    int ListeningPort() const { return m_boundPort.load(); }
    int IsRunning() const { return m_running.load(); }
    // The flag that ends the waits of the service's connections when it stops.
    StopFlag GetStopFlag() const { return StopFlag(m_running); }
    // The text of the last failed start (empty after a successful start on a port).
    std::string Message() const;
    // Whether the last start failed because binding its port needs a privilege that the process
    // lacks (a port below 1024 without root or the capability).
    bool LacksPortPrivilege() const { return m_lacksPortPrivilege; }

    // --- readiness ---
    // 1 readable, 0 nothing within the seconds, -1 error or exception condition.
    static int WaitReadable(int socket, int seconds);
    static int WaitReadableMs(int socket, int milliseconds);
    // WaitReadable with 1 second.
    static int PollReadable(int socket);
    // 1 writable, 0 not writable at once, -1 otherwise. Offered: nothing calls it yet.
    static int WaitWritable(int socket);

    // --- output ---
    // 1 when the whole block was sent; 0 on failure, time-out (IoTimeoutSeconds() for each
    // 4096 bytes) or stop.
    int SendData(int socket, const char* bytes, int length);
    // 1 when every byte was sent (length 0: 1, nothing sent).
    int SendBuffer(int socket, const char* bytes, unsigned length);
    int SendText(int socket, const char* text);
    // The same on a connection stream: what it has queued goes first, then the bytes, at once.
    int SendBuffer(CConnStream& stream, const char* bytes, unsigned length);
    int SendText(CConnStream& stream, const char* text);

    // --- input ---
    // Reads one line from the stream into buffer (size >= 4; room for size - 3 bytes of text):
    // 1 with the line ended by exactly one "\r\n" whatever its terminator (CR LF, LF or CR), or
    // 1 with the next size - 3 bytes of a longer line without line end (the rest comes with the
    // next calls); 0 on close, error, idle limit or stop. The line rules are those of
    // CConnStream; a NUL is copied as data.
    int ReadLine(CConnStream& stream, char* buffer, int size);
    // flags without MSG_WAITALL: one receive of up to *length bytes once data is there; 1 with
    // *length set to the count, else 0. With MSG_WAITALL: exactly *length bytes; 1 when they came
    // and the service still runs.
    int Receive(int socket, char* buffer, int* length, int flags);
    // Copies data both ways between two sockets while *jobState is 2 and the service runs.
    // 0 on idle time-out or a failed read, 10 when the wait failed, 16 when cancelled or stopped.
    // Offered: only tests call it.
    int RelaySockets(const std::atomic<int32_t>* jobState, int first, int second);

    // --- base64 (platform/base64.h; no line breaks) ---
    // Decodes in place (NUL-terminated result) as Base64Decode does. Returns the number of input
    // characters: every CR and LF, and the others in groups of 4 (a short last group counts whole).
    static int DecodeBase64(char* text);
    // Encodes into output (size bytes, NUL included); stops after the last whole group that
    // fits, never writing past size.
    static void EncodeBase64(const void* bytes, unsigned length, char* output, unsigned size);

    // --- outbound ---
    // Connects the caller's unconnected IPv4 stream socket to host:port, directly or through an
    // HTTP(S) CONNECT or SOCKS5 proxy. 1 connected (the tunnel stands), 0 otherwise; the caller
    // closes the socket on failure. Offered: only tests call it; the program connects through
    // ConnectDirect.
    int Connect(int socket, const std::string& host, int port, const ProxySettings* proxy);

protected:
    // The status text of a server: "<prefix> <152> <port>." or "<prefix> <153>: <m_message>".
    std::string FormatStatusText(const char* prefix) const;

    std::atomic<int> m_socket{-1};  // the listening socket; -1 when there is none
    int32_t m_port = 0;             // the port of the last successful start; 0 before
    std::string m_message;          // empty after a successful start, else the failure text
    // Guards m_message and m_port: Start and Restart write them on one thread while the status
    // text is read on others.
    mutable std::mutex m_statusLock;
    void SetMessage(std::string message);
    std::thread m_thread;           // the listener thread
    std::atomic<int> m_running{0};  // 1 from a successful start until Stop

private:
    static void ListenerThreadProc(CServiceBasic* service);
    // Listens on `port` of every IPv4 address and starts the listener thread: 1, with the port
    // kept and the failure text cleared; 0 with the failure text set (the port is no port, it is
    // held by another process, or binding it needs a privilege), nothing listening.
    int BindAndListen(int port);
    void StopListener();  // shuts the listener down, joins it, closes the socket
    int ConnectTcp(int socket, const std::string& host, int port);
    int ConnectHttpProxy(int socket, const std::string& host, int port, const ProxySettings& proxy);
    int ConnectSocks5(int socket, const std::string& host, int port, const ProxySettings& proxy);

    std::atomic<bool> m_listenerStop{false};   // tells the listener thread to leave its loop
    std::atomic<bool> m_listenerAlive{false};  // the listener thread is in its loop
    std::atomic<int> m_boundPort{0};
    std::atomic<bool> m_lacksPortPrivilege{false};
};

// The IPv4 address of a host: a dotted address as it stands, otherwise the first answer of the
// name lookup. false when there is none.
bool ResolveIPv4(const std::string& host, in_addr& address);

// A TCP connection to host:port (its IPv4 address), within `limitMs` (0: the connect time
// limit) and until `stop`: 1 when connected, else 0 with errno telling why (ETIMEDOUT when the
// time ran out, ECANCELED on the stop). ConnectDirect binds to g_localBindAddress first, as every
// outbound connection without a proxy does.
int ConnectTcpSocket(int socket, const std::string& host, int port, const StopFlag& stop, int limitMs = 0);
int ConnectDirect(int socket, const std::string& host, int port, const StopFlag& stop, int limitMs = 0);
// CServiceBasic::ReadLine for any stream: a line with its CR LF (room for size - 3 bytes of
// text), or the next size - 3 bytes of a longer line; 0 on close, failure, stop or time-out.
int ReadStreamLine(CConnStream& stream, char* buffer, int size);

// The first occurrence of what in text, or null.
const char* FindSubstring(const char* text, const char* what);
// Copies the UTF-8 text with its NUL into output (size bytes); the output, or null when an
// argument is null or the text does not fit. Text is UTF-8 throughout, so nothing is converted.
char* WideToNarrow(char* output, const char* text, int size);
