/*
 * Keeps a header's fields in order and derives the content facts from them. Lookups take the first
 * field whose name matches without case. The Content-Type getters fall back to text, or for a
 * digest part to message/rfc822, when the field is missing. Load parses fields up to the blank
 * line, or turns an inline uuencode begin line into two made-up fields; GetLength and Store write
 * the fields followed by that blank line. The setters replace the first field of a name in place
 * or append one, and SetBoundary keeps generated boundaries apart through a process-wide counter
 * taken under a lock.
 */
#include "mime/mime_header.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "mime/mime_chars.h"

namespace {

// One row of the extension table: a file extension, the media type code and the subtype written
// after the slash.
struct ExtensionType {
    const char* extension;
    int mediaType;
    const char* subType;
};

// Several extensions share a subtype (jpg and jpeg, tif and tiff); SetName uses the table to pick
// the Content-Type of a newly named part.
const ExtensionType kExtensions[] = {
    {"xml", MEDIA_APPLICATION, "xml"},
    {"doc", MEDIA_APPLICATION, "msword"},
    {"rtf", MEDIA_APPLICATION, "rtf"},
    {"xls", MEDIA_APPLICATION, "vnd.ms-excel"},
    {"ppt", MEDIA_APPLICATION, "vnd.ms-powerpoint"},
    {"pdf", MEDIA_APPLICATION, "pdf"},
    {"zip", MEDIA_APPLICATION, "zip"},
    {"jpeg", MEDIA_IMAGE, "jpeg"},
    {"jpg", MEDIA_IMAGE, "jpeg"},
    {"gif", MEDIA_IMAGE, "gif"},
    {"tif", MEDIA_IMAGE, "tiff"},
    {"tiff", MEDIA_IMAGE, "tiff"},
    {"wav", MEDIA_AUDIO, "basic"},
    {"mp3", MEDIA_AUDIO, "basic"},
    {"mpg", MEDIA_VIDEO, "mpeg"},
    {"mpeg", MEDIA_VIDEO, "mpeg"},
};

// Only the text after the last dot is tested, so "archive.tar.gz" tests "gz"; a name without a
// dot, or with an unlisted extension, gets application/octet-stream.
std::string TypeOfName(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        std::string ext = name.substr(dot + 1);
        for (const auto& e : kExtensions)
            if (MimeEqualNoCase(ext.c_str(), e.extension))
                return std::string(MimeMediaTypeName(e.mediaType)) + "/" + e.subType;
    }
    return "application/octet-stream";
}

// Shared by every header in the process, so headers given boundaries on different threads still
// draw different counter values.
std::mutex theBoundaryLock;
int theBoundaryCounter = 0;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void CMimeHeader::Clear() { m_fields.clear(); }

// Linear scan; when a name repeats, only its first field is reachable through this lookup.
CMimeField* CMimeHeader::GetField(const char* name) {
    for (auto& f : m_fields)
        if (MimeEqualNoCase(f.GetName().c_str(), name)) return &f;
    return nullptr;
}

const CMimeField* CMimeHeader::GetField(const char* name) const {
    for (const auto& f : m_fields)
        if (MimeEqualNoCase(f.GetName().c_str(), name)) return &f;
    return nullptr;
}

const char* CMimeHeader::GetFieldValue(const char* name) const {
    const CMimeField* f = GetField(name);
    return f ? f->GetValue().c_str() : nullptr;
}

std::string CMimeHeader::GetParameter(const char* fieldName, const char* paramName) const {
    std::string out;
    if (const CMimeField* f = GetField(fieldName)) f->GetParameter(paramName, out);
    return out;
}

// A missing Content-Type gives null, except in a digest part, where the implied type is returned
// instead.
const char* CMimeHeader::GetContentType() const {
    const char* value = GetFieldValue("Content-Type");
    return value || !m_digestPart ? value : "message/rfc822";
}
std::string CMimeHeader::GetBoundary() const { return GetParameter("Content-Type", "boundary"); }
std::string CMimeHeader::GetCharset() const { return GetParameter("Content-Type", "charset"); }
std::string CMimeHeader::GetName() const { return GetParameter("Content-Type", "name"); }
std::string CMimeHeader::GetFilename() const { return GetParameter("Content-Disposition", "filename"); }
const char* CMimeHeader::GetTransferEncoding() const { return GetFieldValue("Content-Transfer-Encoding"); }
const char* CMimeHeader::GetDisposition() const { return GetFieldValue("Content-Disposition"); }
// Either a name parameter on Content-Type or a filename parameter on Content-Disposition makes an
// attachment, whatever the disposition's value says.
bool CMimeHeader::IsAttachment() const { return !GetName().empty() || !GetFilename().empty(); }
int CMimeHeader::GetMediaType() const { return MimeMediaTypeOf(GetContentType()); }
bool CMimeHeader::IsMultiPart() const { return GetMediaType() == MEDIA_MULTIPART; }

// With no Content-Type the result is "text"; in a digest part GetContentType already supplies
// message/rfc822, so the result is "message". A value without a slash is returned whole.
std::string CMimeHeader::GetMainType() const {
    const char* type = GetContentType();
    if (!type) return "text";
    std::string value = type;
    size_t slash = value.find('/');
    return slash == std::string::npos ? value : value.substr(0, slash);
}

// Works on the value with its parameters removed. "text/" gives "", "/html" gives "" because the
// slash sits at 0, and "text" without a slash is returned as it stands.
std::string CMimeHeader::GetSubType() const {
    const CMimeField* f = GetField("Content-Type");
    if (!f) return m_digestPart ? "rfc822" : "plain";
    std::string value;
    f->GetValueWithoutParameters(value);
    size_t slash = value.find('/');
    if (slash == std::string::npos) return value;
    return slash == 0 ? std::string() : value.substr(slash + 1);
}

// Returns the bytes consumed, including the blank line that ends the header, and 0 for null or
// empty input. When a field fails, its own result (0 or less) is returned after removing the
// fields this call added, so the list is left as it was before the call.
int CMimeHeader::Load(const char* data, int length) {
    if (!data || length <= 0) return 0;
    // An inline uuencode block: "begin", a three-digit mode, a blank and a file name.
    if (length > 10 && MimeStartsNoCase(std::string(data, 6).c_str(), "begin ") && IsDigit(data[6]) &&
        IsDigit(data[7]) && IsDigit(data[8]) && data[9] == ' ') {
        // For "begin 644 notes.txt\r\n" the name runs from offset 10 to the CR at 19, giving
        // "notes.txt", and 21 is returned to skip the line with its CR LF. Without a CR LF the
        // text falls through to normal field parsing.
        int end = MimeFind(data, length, 10, "\r\n");
        if (end >= 0) {
            CMimeField type;
            type.SetName("Content-Type");
            type.SetValue("application/octet-stream");
            type.SetParameter("name", std::string(data + 10, end - 10));
            m_fields.push_back(type);
            CMimeField encoding;
            encoding.SetName("Content-Transfer-Encoding");
            encoding.SetValue("uuencode");
            m_fields.push_back(encoding);
            return end + 2;
        }
    }
    const size_t before = m_fields.size();
    int pos = 0;
    // A CR or a NUL where a field would start ends the header; each field's Load reports how many
    // bytes it took.
    while (pos < length && data[pos] != '\r' && data[pos] != '\0') {
        CMimeField field;
        int n = field.Load(data + pos, length - pos);
        if (n <= 0) {
            m_fields.resize(before);
            return n;
        }
        m_fields.push_back(std::move(field));
        pos += n;
    }
    // Skips the blank line, whether CR LF or a lone CR; data that ends right after the fields
    // leaves pos at length with nothing to skip.
    if (pos < length && data[pos] == '\r') pos += (pos + 1 < length && data[pos + 1] == '\n') ? 2 : 1;
    return pos;
}

// The 2 is the CR LF of the blank line that Store writes after the fields.
int CMimeHeader::GetLength() const {
    int total = 2;
    for (const auto& f : m_fields) total += f.GetLength();
    return total;
}

// Stops at the first field that does not fit and passes on that field's result; returns 0 when
// only the closing CR LF lacks room.
int CMimeHeader::Store(char* buffer, int size) const {
    int used = 0;
    for (const auto& f : m_fields) {
        int n = f.Store(buffer + used, size - used);
        if (n < 1) return n;
        used += n;
    }
    if (size - used < 2) return 0;
    buffer[used++] = '\r';
    buffer[used++] = '\n';
    return used;
}

// Overwrites the first field of the same name in place, so its position in the header is kept;
// later duplicates stay untouched.
void CMimeHeader::SetField(const CMimeField& field) {
    if (CMimeField* f = GetField(field.GetName().c_str())) *f = field;
    else m_fields.push_back(field);
}

// A null name or charset becomes an empty string.
void CMimeHeader::SetFieldValue(const char* name, const std::string& value, const char* charset) {
    CMimeField field;
    field.SetName(name ? name : "");
    field.SetValue(value);
    field.SetCharset(charset ? charset : "");
    SetField(field);
}

void CMimeHeader::SetContentType(const std::string& value, const char* charset) {
    SetFieldValue("Content-Type", value, charset);
}

// Without a Content-Type, a text/plain one is appended to carry the charset; otherwise only the
// parameter changes and the type stays as it was.
void CMimeHeader::SetCharset(const std::string& charset) {
    if (CMimeField* f = GetField("Content-Type")) {
        f->SetParameter("charset", charset);
        return;
    }
    CMimeField field;
    field.SetName("Content-Type");
    field.SetValue("text/plain");
    field.SetParameter("charset", charset);
    m_fields.push_back(field);
}

// A new Content-Type takes its type from the name's extension; "scan.TIF" gets subtype tiff
// because the extension is compared without case.
void CMimeHeader::SetName(const std::string& name) {
    if (CMimeField* f = GetField("Content-Type")) {
        f->SetParameter("name", name);
        return;
    }
    CMimeField field;
    field.SetName("Content-Type");
    field.SetValue(TypeOfName(name));
    field.SetParameter("name", name);
    m_fields.push_back(field);
}

void CMimeHeader::SetBoundary(const char* boundary) {
    std::string value;
    if (boundary) {
        value = boundary;
    } else {
        // A generator of our own, seeded by the time and this object's address.
        std::minstd_rand gen(static_cast<unsigned>(std::time(nullptr)) ^
                             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
        std::uniform_int_distribution<int> dist(0, 999999);
        int second = dist(gen);
        int first = dist(gen);
        int counter;
        {
            // The counter runs from 1 to 9 and starts over: the call that stores 9 resets it to 0,
            // so the next call gets 1.
            std::lock_guard<std::mutex> lock(theBoundaryLock);
            counter = ++theBoundaryCounter;
            if (theBoundaryCounter >= 9) theBoundaryCounter = 0;
        }
        char text[64];
        // With counter 3, first 42 and second 7 the boundary reads "__=_Part__003_000042.000007",
        // each number padded with zeros to its width.
        std::snprintf(text, sizeof text, "__=_Part__%03d_%06d.%06d", counter, first, second);
        value = text;
    }
    CMimeField* f = GetField("Content-Type");
    if (!f) {
        CMimeField field;
        field.SetName("Content-Type");
        field.SetValue("multipart/mixed");
        m_fields.push_back(field);
        // std::list keeps element addresses stable, so the pointer to the appended field stays
        // valid for the parameter set below.
        f = &m_fields.back();
    } else if (!MimeStartsNoCase(f->GetValue().c_str(), "multipart")) {
        f->SetValue("multipart/mixed");
    }
    f->SetParameter("boundary", value);
}
