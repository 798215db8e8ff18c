#include "store/wire_form.h"

#include <cstring>

void CDotUndoubler::Feed(const char* data, size_t size, std::string& out) {
    size_t i = 0;
    while (i < size) {
        if (m_lineStart) {
            m_lineStart = false;
            if (data[i] == '.') ++i;
            continue;
        }
        const void* lf = std::memchr(data + i, '\n', size - i);
        size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) + 1 : size;
        out.append(data + i, end - i);
        i = end;
        if (lf) m_lineStart = true;
    }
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
