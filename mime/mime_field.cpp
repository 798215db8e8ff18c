/*
 * Parses, queries and writes one header field. Load reads a name and a folded value and decodes
 * the value with the field coder that CMimeRegistry creates for the name. It keeps the decoded
 * text and the charset that coder reports. GetLength and Store run the same coder the other way
 * with that charset. Parameter access starts at the first ';' and walks with NextParameter, shared
 * by FindParameter, GetParameters and SetParameter, so the positions reported are offsets into
 * m_value.
 */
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

bool CMimeField::NextParameter(size_t& p, size_t& nameStart, size_t& nameEnd, size_t& valueStart,
                               size_t& valueEnd) const {
    const std::string& v = m_value;
    const size_t len = v.size();
    while (p < len && (MimeIsSpace(v[p]) || v[p] == ';')) ++p;
    // The name runs from p to the next '=' anywhere after it; no '=' left ends the scan.
    size_t eq = v.find('=', p);
    if (eq == std::string::npos) return false;
    nameStart = p;
    nameEnd = eq;
    while (nameEnd > nameStart && MimeIsSpace(v[nameEnd - 1])) --nameEnd;
    size_t vs = eq + 1;
    while (vs < len && MimeIsSpace(v[vs])) ++vs;
    size_t ve = vs;
    if (vs < len && v[vs] == '"') {
        // A quoted string, to its closing quote; a backslash keeps the next byte.
        for (ve = vs + 1; ve < len && v[ve] != '"'; ++ve)
            if (v[ve] == '\\') ++ve;
        // An unclosed quote runs to the end of the value.
        ve = ve < len ? ve + 1 : len;
    } else {
        while (ve < len && (v[ve] == '.' || MimeIsToken(v[ve]))) ++ve;
    }
    valueStart = vs;
    valueEnd = ve;
    p = ve;
    return true;
}

bool CMimeField::FindParameter(const char* name, int& position, int& size) const {
    if (!name) return false;
    size_t p = m_value.find(';');
    if (p == std::string::npos) return false;
    size_t ns, ne, vs, ve;
    while (NextParameter(p, ns, ne, vs, ve)) {
        // Names match without regard to case; the first match wins.
        if (MimeEqualNoCase(m_value.substr(ns, ne - ns).c_str(), name)) {
            position = static_cast<int>(vs);
            size = static_cast<int>(ve - vs);
            return true;
        }
    }
    return false;
}

namespace {

// A parameter's value as written: unquoted, quoted pairs resolved, folds undone.
std::string ParameterValue(const std::string& raw) {
    const bool quoted = !raw.empty() && raw.front() == '"';
    size_t b = quoted ? 1 : 0, e = raw.size();
    // e.g. the raw text "x\"y", quotes included, gives x"y.
    if (quoted && e > 1 && raw.back() == '"') --e;
    std::string out;
    for (size_t i = b; i < e; ++i) {
        if (raw[i] == '\r' || raw[i] == '\n') continue;
        if (quoted && raw[i] == '\\' && i + 1 < e) ++i;
        out += raw[i];
    }
    return out;
}

}  // namespace

bool CMimeField::GetParameter(const char* name, std::string& out) const {
    int pos = 0, size = 0;
    out.clear();
    if (!FindParameter(name, pos, size)) return false;
    out = ParameterValue(m_value.substr(pos, size));
    return true;
}

std::vector<std::pair<std::string, std::string>> CMimeField::GetParameters() const {
    std::vector<std::pair<std::string, std::string>> out;
    size_t p = m_value.find(';');
    if (p == std::string::npos) return out;
    size_t ns, ne, vs, ve;
    while (NextParameter(p, ns, ne, vs, ve))
        if (ne > ns) out.emplace_back(m_value.substr(ns, ne - ns), ParameterValue(m_value.substr(vs, ve - vs)));
    return out;
}

void CMimeField::SetParameter(const char* name, const std::string& value) {
    std::string quoted = value;
    // Quotes are added only where missing; e.g. abc becomes "abc" and "abc" stays as it is.
    if (quoted.empty() || quoted.front() != '"') quoted.insert(0, 1, '"');
    if (!(value.size() >= 2 && value.back() == '"')) quoted += '"';
    int pos = 0, size = 0;
    // A found value is replaced in place, keeping the rest of the field; otherwise ; name="value"
    // is appended.
    if (FindParameter(name, pos, size)) m_value.replace(pos, size, quoted);
    else m_value += std::string("; ") + (name ? name : "") + "=" + quoted;
}

int CMimeField::Load(const char* data, int length) {
    Clear();
    int pos = 0;
    // Stray continuation lines before the field are skipped; an empty line ends the header.
    while (pos < length && MimeIsSpace(data[pos])) {
        // A CR here starts the empty line that ends the header, so no field is read.
        if (data[pos] == '\r') return 0;
        int e = MimeFind(data, length, pos, "\r\n");
        // A continuation line without CR LF ends the data, and nothing is read.
        if (e < 0) return 0;
        pos = e + 2;
    }
    if (pos >= length) return 0;
    const int lineStart = pos;
    int colon = -1;
    // The name ends at the first ':' on the first line. A line without one gives an empty name,
    // and the whole line becomes the value.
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
        // A field without a closing CR LF is not read.
        if (end < 0) return 0;
        // e.g. "a\r\n b\r\nC" goes past the first CR LF and ends at the second.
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
    // The count includes the closing CR LF.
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
    // Room for the name, ": " and CR LF is checked first. The value gets the rest, so a short
    // buffer cuts the value but keeps the CR LF.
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
