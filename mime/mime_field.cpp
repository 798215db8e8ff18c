#include "mime/mime_field.h"

#include <cstring>
#include <memory>

#include "mime/mime_chars.h"
#include "mime/mime_field_code.h"
#include "mime/mime_registry.h"

void CMimeField::Clear() {
    m_name.clear();
    m_value.clear();
    m_charset.clear();
}

void CMimeField::GetValueWithoutParameters(std::string& out) const {
    size_t semi = m_value.find(';');
    if (semi == std::string::npos) {
        out = m_value;
        return;
    }
    while (semi > 0 && MimeIsSpace(m_value[semi - 1])) --semi;
    out = m_value.substr(0, semi);
}

bool CMimeField::FindParameter(const char* name, int& position, int& size) const {
    if (!name) return false;
    const std::string& v = m_value;
    const size_t len = v.size(), nameLen = std::strlen(name);
    size_t p = v.find(';');
    if (p == std::string::npos) return false;
    for (;;) {
        while (p < len && (MimeIsSpace(v[p]) || v[p] == ';')) ++p;
        size_t eq = v.find('=', p);
        if (eq == std::string::npos) return false;
        size_t vs = eq + 1, ve = vs;
        if (vs < len && v[vs] == '"') {
            size_t q = v.find('"', vs + 1);
            ve = q == std::string::npos ? len : q + 1;
        } else {
            while (ve < len && (v[ve] == '.' || MimeIsToken(v[ve]))) ++ve;
        }
        if (p + nameLen < len && MimeStartsNoCase(std::string(v, p, nameLen).c_str(), name) &&
            (MimeIsSpace(v[p + nameLen]) || v[p + nameLen] == '=')) {
            position = static_cast<int>(vs);
            size = static_cast<int>(ve - vs);
            return true;
        }
        p = ve;
    }
}

bool CMimeField::GetParameter(const char* name, std::string& out) const {
    int pos = 0, size = 0;
    out.clear();
    if (!FindParameter(name, pos, size)) return false;
    out = m_value.substr(pos, size);
    if (!out.empty() && out.front() == '"') out.erase(0, 1);
    if (!out.empty() && out.back() == '"') out.pop_back();
    return true;
}

void CMimeField::SetParameter(const char* name, const std::string& value) {
    std::string quoted = value;
    if (quoted.empty() || quoted.front() != '"') quoted.insert(0, 1, '"');
    if (!(value.size() >= 2 && value.back() == '"')) quoted += '"';
    int pos = 0, size = 0;
    if (FindParameter(name, pos, size))
        m_value.replace(pos, size, quoted);
    else
        m_value += std::string("; ") + (name ? name : "") + "=" + quoted;
}

int CMimeField::Load(const char* data, int length) {
    Clear();
    int pos = 0;
    // Stray continuation lines before the field are skipped; an empty line ends the header.
    while (pos < length && MimeIsSpace(data[pos])) {
        if (data[pos] == '\r') return 0;
        int e = MimeFind(data, length, pos, "\r\n");
        if (e < 0) return 0;
        pos = e + 2;
    }
    if (pos >= length) return 0;
    const int lineStart = pos;
    int colon = -1;
    for (int i = pos; i < length && data[i] != '\0' && data[i] != '\r' && data[i] != '\n'; ++i)
        if (data[i] == ':') {
            colon = i;
            break;
        }
    int valueStart = lineStart;
    if (colon >= 0) {
        m_name.assign(data + lineStart, colon - lineStart);
        valueStart = colon + 1;
    }
    while (valueStart < length && (data[valueStart] == ' ' || data[valueStart] == '\t')) ++valueStart;
    // The field ends at the first CR LF not followed by a blank or TAB.
    int end = valueStart;
    for (;;) {
        end = MimeFind(data, length, end, "\r\n");
        if (end < 0) return 0;
        if (end + 2 < length && (data[end + 2] == ' ' || data[end + 2] == '\t')) {
            end += 2;
            continue;
        }
        break;
    }
    std::unique_ptr<CFieldCodeBase> coder(CMimeRegistry::CreateFieldCoder(m_name.c_str()));
    coder->SetInput(data + valueStart, end - valueStart, false);
    std::string value(coder->GetOutputLength(), '\0');
    value.resize(coder->GetOutput(value.data(), static_cast<int>(value.size())));
    m_value.swap(value);
    m_charset = coder->GetCharset();
    return end + 2;
}

int CMimeField::GetLength() const {
    std::unique_ptr<CFieldCodeBase> coder(CMimeRegistry::CreateFieldCoder(m_name.c_str()));
    coder->SetCharset(m_charset);
    coder->SetInput(m_value.data(), static_cast<int>(m_value.size()), true);
    return static_cast<int>(m_name.size()) + 4 + coder->GetOutputLength();
}

int CMimeField::Store(char* buffer, int size) const {
    const int nameLen = static_cast<int>(m_name.size());
    if (!buffer || size < nameLen + 4) return 0;
    std::memcpy(buffer, m_name.data(), nameLen);
    buffer[nameLen] = ':';
    buffer[nameLen + 1] = ' ';
    std::unique_ptr<CFieldCodeBase> coder(CMimeRegistry::CreateFieldCoder(m_name.c_str()));
    coder->SetCharset(m_charset);
    coder->SetInput(m_value.data(), static_cast<int>(m_value.size()), true);
    int n = coder->GetOutput(buffer + nameLen + 2, size - nameLen - 4);
    buffer[nameLen + 2 + n] = '\r';
    buffer[nameLen + 3 + n] = '\n';
    return nameLen + 4 + n;
}
