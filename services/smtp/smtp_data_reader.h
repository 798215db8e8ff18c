#pragma once
// The client's data of one SMTP DATA step, up to its end line, in the form in which it is stored
// and relayed.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "net/conn_stream.h"
#include "store/wire_form.h"

class CServiceBasic;

// Reads the data up to CR LF "." CR LF, in the wire form of store/wire_form.h (CDotStuffedWriter).
// Lines of at most 1019 bytes come whole, longer ones in pieces. The whole data must come within
// the DATA time limit, however slowly it trickles in.
class CSmtpDataReader {
public:
    CSmtpDataReader(CConnStream& stream, const CServiceBasic& service);
    CSmtpDataReader(const CSmtpDataReader&) = delete;
    CSmtpDataReader& operator=(const CSmtpDataReader&) = delete;

    // The next piece, and whether it begins a line; false at the end line (Ended()) or when the
    // client, the time limit or the stop of the service ended the data first.
    bool Next(std::string& piece, bool& lineStart);
    bool Ended() const { return m_wire.Ended(); }
    // The last moment at which the reader found no byte of the data waiting and had to wait for
    // more (the epoch while it never had to): what came after it came later.
    std::chrono::steady_clock::time_point LastWait() const { return m_lastWait; }

private:
    bool ReadRaw();  // reads the next piece from the stream into m_ready; false: no more data

    CConnStream& m_stream;
    const CServiceBasic& m_service;
    const std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastWait;
    std::deque<std::pair<std::string, bool>> m_ready;  // pieces and whether each begins a line
    CDotStuffedWriter m_wire;
    const CDotStuffedWriter::Put m_put;  // into m_ready
};
