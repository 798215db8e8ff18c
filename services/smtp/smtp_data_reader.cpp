#include "services/smtp/smtp_data_reader.h"

#include "net/service_basic.h"

namespace {

const size_t kDataPieceRoom = 1021;  // the most of a data line read at once: 1019 bytes and CR LF

}  // namespace

CSmtpDataReader::CSmtpDataReader(CConnStream& stream, const CServiceBasic& service)
    : m_stream(stream),
      m_service(service),
      m_start(std::chrono::steady_clock::now()),
      m_put([this](const char* data, size_t size, bool lineStart) {
          m_ready.emplace_back(std::string(data, size), lineStart);
      }) {}

bool CSmtpDataReader::Next(std::string& piece, bool& lineStart) {
    while (m_ready.empty())
        if (!ReadRaw()) return false;
    piece = std::move(m_ready.front().first);
    lineStart = m_ready.front().second;
    m_ready.pop_front();
    return true;
}

bool CSmtpDataReader::ReadRaw() {
    if (m_wire.Ended() || !m_service.IsRunning()) return false;
    if (std::chrono::steady_clock::now() - m_start > std::chrono::milliseconds(DataTransferMs())) return false;
    if (m_stream.WaitReadable(0) != 1) m_lastWait = std::chrono::steady_clock::now();
    std::string raw;
    // Each piece waits the idle limit; the data's own limit is checked above between pieces.
    if (m_stream.ReadRawPiece(raw, kDataPieceRoom, std::chrono::steady_clock::time_point::max()) != LineStatus::Line)
        return false;
    m_wire.Feed(raw.data(), raw.size(), m_put);
    return true;
}
