#pragma once
// A raw line client for the session tests: it sends exactly the bytes given and sees the exact
// bytes of every reply.

#include <string>
#include <vector>

class CLineClient {
public:
    // Connects to 127.0.0.1:port.
    explicit CLineClient(int port);
    ~CLineClient();
    CLineClient(const CLineClient&) = delete;
    CLineClient& operator=(const CLineClient&) = delete;

    bool Connected() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Send(const std::string& bytes);
    // One line with its CR LF; empty when the connection closed or 5 s passed.
    std::string Line();
    // Sends the line (CR LF added) and returns the one reply line.
    std::string Ask(const std::string& line);
    // Sends an IMAP command line (CR LF added) and reads reply lines up to and including the one
    // that begins with the tag (the first word of the line); all of them, in order.
    std::vector<std::string> Command(const std::string& line);
    // Everything up to and including "\r\n.\r\n" (or the close).
    std::string Multi();
    // True when the server closed the connection (or reset it) without sending anything more.
    bool Closed();
    // True when the server ended the connection in order (no reset) without sending anything more.
    bool ClosedSilently();
    // True when the server closed the connection within ms (what it sent before is dropped).
    bool ClosedWithin(int ms);
    void Close();

private:
    int m_fd = -1;
    std::string m_pending;
};
