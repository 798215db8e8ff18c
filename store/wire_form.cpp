#include "store/wire_form.h"

#include <cstring>

bool CDotStuffedWriter::Feed(const char* data, size_t size, const Put& put) {
    if (m_ended) return false;
    size_t i = 0;
    while (i < size) {
        const char c = data[i];
        if (m_heldCr) {
            m_heldCr = false;
            if (c == '\n') {
                ++i;
                if (m_heldDot && !m_bareOpened) {
                    m_ended = true;
                    return false;
                }
                EndLine(false, put);
                continue;
            }
            EndLine(true, put);  // a bare CR
        }
        if (m_secondDot) {
            m_secondDot = false;
            if (c == '.') {  // the sender's stuffing: the line's ".." is stored already
                ++i;
                continue;
            }
        }
        if (m_lineStart) {
            m_lineStart = false;
            if (c == '.') {
                ++i;
                if (m_bareOpened) {
                    m_line += "..";
                    m_secondDot = true;
                } else {
                    m_heldDot = true;
                }
                continue;
            }
        }
        if (c == '\r') {
            m_heldCr = true;
            ++i;
            continue;
        }
        if (c == '\n') {
            ++i;
            EndLine(true, put);
            continue;
        }
        if (m_heldDot) {
            m_heldDot = false;
            m_line += '.';
        }
        // Up to the next CR or LF the bytes are stored as they came.
        size_t end = i + 1;
        while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
        m_line.append(data + i, end - i);
        i = end;
    }
    if (!m_line.empty()) {
        put(m_line.data(), m_line.size(), !m_given);
        m_given = true;
        m_line.clear();
    }
    return true;
}

// Ends the current line with CR LF; `bare`: a bare LF or CR ended it, so a "." alone is content.
void CDotStuffedWriter::EndLine(bool bare, const Put& put) {
    if (m_heldDot) m_line += bare ? ".." : ".";
    m_heldDot = false;
    m_line += "\r\n";
    put(m_line.data(), m_line.size(), !m_given);
    m_line.clear();
    m_given = false;
    m_lineStart = true;
    m_bareOpened = bare;
}

void CAppendWireWriter::Feed(const char* data, size_t size, std::string& out) {
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (m_lineStart && c == '.') out += '.';
        m_lineStart = false;
        if (c == '\n') {
            if (!m_afterCR) out += '\r';
            m_lineStart = true;
        }
        out += c;
        m_afterCR = c == '\r';
    }
}

void CWireFormReader::Feed(const char* data, size_t size, std::string& out) {
    const bool pop3 = m_view == View::Pop3;
    size_t i = 0;
    while (i < size) {
        if (m_heldDotCr) {
            // A stored "." CR LF line reads as an empty line; POP3 sends it stuffed, so that it
            // does not end the answer before the rest of the message.
            m_heldDotCr = false;
            if (data[i] == '\n') {
                out += pop3 ? "..\r\n" : "\r\n";
                m_at = At::CrLfStart;
                m_afterCr = false;
                ++i;
                continue;
            }
            out += pop3 ? ".\r" : "\r";
            m_at = At::Inside;
            m_afterCr = true;
        } else if (m_heldDot) {
            // Stuffing, unless a bare LF ends the "." line.
            m_heldDot = false;
            if (data[i] == '\r') {
                m_heldDotCr = true;
                ++i;
                continue;
            }
            if (data[i] == '\n') out += pop3 ? ".." : ".";
            else if (pop3) out += '.';
            m_afterCr = false;
        } else if (m_at != At::Inside && data[i] == '.') {
            ++i;
            if (m_at == At::CrLfStart) {
                m_heldDot = true;
                continue;
            }
            out += pop3 ? ".." : ".";  // content behind a bare LF
            m_afterCr = false;
        }
        m_at = At::Inside;
        // Up to the next LF the bytes pass unchanged.
        const void* lf = std::memchr(data + i, '\n', size - i);
        const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : size;
        if (end > i) {
            out.append(data + i, end - i);
            m_afterCr = data[end - 1] == '\r';
        }
        if (!lf) return;
        if (pop3 && !m_afterCr) out += '\r';
        out += '\n';
        m_at = m_afterCr ? At::CrLfStart : At::BareLfStart;
        m_afterCr = false;
        i = end + 1;
    }
}

void CWireFormReader::Finish(std::string& out) {
    if ((m_heldDot || m_heldDotCr) && m_view == View::Pop3) out += '.';
    if (m_heldDotCr) out += '\r';
    m_heldDot = m_heldDotCr = false;
}
