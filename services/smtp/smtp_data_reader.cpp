#include "services/smtp/smtp_data_reader.h"

#include "net/service_basic.h"

namespace {

const size_t kDataPieceRoom = 1019;  // the longest piece of a data line read at once

}  // namespace

CSmtpDataReader::CSmtpDataReader(CConnStream& stream, const CServiceBasic& service)
    : m_stream(stream), m_service(service), m_start(std::chrono::steady_clock::now()) {
    m_stream.SetLfLinesOnly(true);
}

CSmtpDataReader::~CSmtpDataReader() { m_stream.SetLfLinesOnly(false); }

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
    if (m_stream.ReadPiece(raw, kDataPieceRoom) != LineStatus::Line) return false;
    const LineEnd end = m_stream.LastLineEnd();
    if (end != LineEnd::None) raw.resize(raw.size() - 2);  // the "\r\n" that stands for the end
    if (end == LineEnd::CrLf && m_opened == Opened::CrLf && raw == ".") {
        m_ended = true;
        return false;
    }
    // Every CR left in the text is a bare one: it ends a line of its own.
    size_t from = 0;
    for (size_t cr; (cr = raw.find('\r', from)) != std::string::npos; from = cr + 1) {
        Add(raw.substr(from, cr - from), true);
        m_opened = Opened::Bare;
    }
    Add(raw.substr(from), end != LineEnd::None);
    if (end != LineEnd::None) m_opened = end == LineEnd::CrLf ? Opened::CrLf : Opened::Bare;
    return true;
}

void CSmtpDataReader::Add(const std::string& text, bool ended) {
    const bool lineStart = m_opened != Opened::Inside;
    if (text.empty() && !ended) return;  // nothing yet of the line that begins here
    std::string piece;
    if (lineStart && !text.empty() && text[0] == '.' &&
        (m_opened == Opened::Bare || (text == "." && ended)))
        piece = ".";
    piece += text;
    if (ended) piece += "\r\n";
    m_ready.emplace_back(std::move(piece), lineStart);
    m_opened = Opened::Inside;
}
