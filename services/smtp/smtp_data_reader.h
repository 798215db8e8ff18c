#pragma once
// The client's data of one SMTP DATA step, up to its end line, in the form in which it is stored
// and relayed.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "net/conn_stream.h"

class CServiceBasic;

// Reads the data up to CR LF "." CR LF: only a "." line that a CR LF opens and a CR LF ends is
// the end (the DATA command's own CR LF opens the first line). Every line comes out ending in
// CR LF: a bare LF or a bare CR also ends a line. A line that a bare LF or CR opens and that
// begins with "." gets a second dot, and so does a "." line that a bare LF or CR ends, so that
// neither reads as the end line where the data is stored or relayed; the lines that a CR LF opens
// keep their dots as the client sent them. Lines of at most 1019 bytes come whole, longer ones
// in pieces. The whole data must come within the DATA time limit, however slowly it trickles in.
class CSmtpDataReader {
public:
    CSmtpDataReader(CConnStream& stream, const CServiceBasic& service);
    CSmtpDataReader(const CSmtpDataReader&) = delete;
    CSmtpDataReader& operator=(const CSmtpDataReader&) = delete;

    // The next piece, and whether it begins a line; false at the end line (Ended()) or when the
    // client, the time limit or the stop of the service ended the data first.
    bool Next(std::string& piece, bool& lineStart);
    bool Ended() const { return m_ended; }

private:
    // What opened the line that the next byte belongs to.
    enum class Opened { CrLf, Bare, Inside };
    // How a piece read from the stream ends.
    enum class PieceEnd { No, CrLf, Lf };
    bool ReadRaw();  // reads the next piece from the stream into m_ready; false: no more data
    void Add(const std::string& text, bool ended);

    CConnStream& m_stream;
    const CServiceBasic& m_service;
    const std::chrono::steady_clock::time_point m_start;
    std::deque<std::pair<std::string, bool>> m_ready;  // pieces and whether each begins a line
    Opened m_opened = Opened::CrLf;
    bool m_heldCr = false;  // the last piece ended with a CR, left out of it: its LF may come next
    bool m_ended = false;
};
