#include "services/smtp/smtp_data_reader.h"

#include "net/service_basic.h"

namespace {

const size_t kDataPieceRoom = 1021;  // the most of a data line read at once: 1019 bytes and CR LF

}  // namespace

CSmtpDataReader::CSmtpDataReader(CConnStream& stream, const CServiceBasic& service)
    : m_stream(stream), m_service(service), m_start(std::chrono::steady_clock::now()) {}

bool CSmtpDataReader::Next(std::string& piece, bool& lineStart) {
    while (m_ready.empty())
        if (!ReadRaw()) return false;
    piece = std::move(m_ready.front().first);
    lineStart = m_ready.front().second;
    m_ready.pop_front();
    return true;
}

bool CSmtpDataReader::ReadRaw() {
    if (m_ended || !m_service.IsRunning()) return false;
    if (std::chrono::steady_clock::now() - m_start > std::chrono::milliseconds(DataTransferMs())) return false;
    std::string raw;
    // Each piece waits the idle limit; the data's own limit is checked above between pieces.
    if (m_stream.ReadRawPiece(raw, kDataPieceRoom, std::chrono::steady_clock::time_point::max()) != LineStatus::Line)
        return false;
    // A CR that ended the last piece belongs to this one: with this piece's LF it is a CR LF.
    if (m_heldCr) raw.insert(0, 1, '\r');
    m_heldCr = false;
    PieceEnd end = PieceEnd::No;
    if (raw.back() == '\n') {
        raw.pop_back();
        end = PieceEnd::Lf;
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
            end = PieceEnd::CrLf;
        }
    } else if (raw.back() == '\r') {
        raw.pop_back();
        m_heldCr = true;
    }
    if (end == PieceEnd::CrLf && m_opened == Opened::CrLf && raw == ".") {
        m_ended = true;
        return false;
    }
    // Every CR left in the text is a bare one: it ends a line of its own.
    size_t from = 0;
    for (size_t cr; (cr = raw.find('\r', from)) != std::string::npos; from = cr + 1) {
        Add(raw.substr(from, cr - from), true);
        m_opened = Opened::Bare;
    }
    Add(raw.substr(from), end != PieceEnd::No);
    if (end != PieceEnd::No) m_opened = end == PieceEnd::CrLf ? Opened::CrLf : Opened::Bare;
    return true;
}

void CSmtpDataReader::Add(const std::string& text, bool ended) {
    const bool lineStart = m_opened != Opened::Inside;
    if (text.empty() && !ended) return;  // nothing yet of the line that begins here
    std::string piece;
    if (lineStart && !text.empty() && text[0] == '.' && (m_opened == Opened::Bare || (text == "." && ended)))
        piece = ".";
    piece += text;
    if (ended) piece += "\r\n";
    m_ready.emplace_back(std::move(piece), lineStart);
    m_opened = Opened::Inside;
}
