/*
 * Loads a MIME entity into a tree of bodies and walks or prunes that tree. LoadBody reads the
 * header through CMimeHeader::Load and keeps the bytes up to the first boundary delimiter, or up
 * to the first uuencode block, as this body's content. LoadParts then cuts the rest at each
 * delimiter, creates a part of the registry's class for that part's main type, and loads it one
 * level deeper. Parts are owned through raw pointers in m_parts, and deleting and listing them use
 * explicit stacks instead of recursion. Every change to m_parts sets m_cursor to the end, so a
 * walk begun by GetFirstPart yields nothing more once the list changes.
 */
#include "mime/mime_body.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "mime/mime_chars.h"
#include "mime/mime_message.h"
#include "mime/mime_registry.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Start of the first CR LF CR LF "begin " + three digits + blank in data[from, length), or -1.
int FindUuencodeBlock(const char* data, int length, int from) {
    // The pattern is 10 bytes, so the three digits sit at p+10 to p+12 and the blank at p+13; p+14
    // <= length keeps all four inside the data. For example "\r\n\r\nbegin 644 a.txt" matches at
    // 0. A candidate that fails is skipped by searching again from p+1.
    for (int p = MimeFind(data, length, from, "\r\n\r\nbegin "); p >= 0;
         p = MimeFind(data, length, p + 1, "\r\n\r\nbegin ")) {
        if (p + 14 <= length && IsDigit(data[p + 10]) && IsDigit(data[p + 11]) && IsDigit(data[p + 12]) &&
            data[p + 13] == ' ')
            return p;
    }
    return -1;
}

}  // namespace

CMimeBody::~CMimeBody() {
    DeleteAllParts();
    FreeBuffer();
}

void CMimeBody::Clear() {
    DeleteAllParts();
    FreeBuffer();
    CMimeHeader::Clear();
}

void CMimeBody::DeleteTrees(std::vector<CMimeBody*> pending) {
    // Children are taken out before each delete, so no destructor recurses.
    while (!pending.empty()) {
        CMimeBody* part = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), part->m_parts.begin(), part->m_parts.end());
        part->m_parts.clear();
        // The list is cleared before the delete, so the part's destructor finds no children and
        // each child is deleted exactly once, from pending.
        part->m_cursor = part->m_parts.end();
        delete part;
    }
}

void CMimeBody::DeleteAllParts() {
    // The pointers are copied and the list emptied before any delete, so this body is already
    // empty with its cursor at the end while its parts are destroyed.
    std::vector<CMimeBody*> parts(m_parts.begin(), m_parts.end());
    m_parts.clear();
    m_cursor = m_parts.end();
    DeleteTrees(std::move(parts));
}

void CMimeBody::ErasePart(CMimeBody* part) {
    // Only direct children are searched; a pointer that is not one of them leaves everything
    // unchanged.
    auto it = std::find(m_parts.begin(), m_parts.end(), part);
    if (it == m_parts.end()) return;
    m_parts.erase(it);
    m_cursor = m_parts.end();
    DeleteTrees({part});
}

CMimeBody* CMimeBody::CreatePart(const char* mainType, CMimeBody* position) {
    CMimeBody* part = CMimeRegistry::CreateBodyPart(mainType);
    part->m_level = m_level + 1;
    auto it = std::find(m_parts.begin(), m_parts.end(), position);
    // When position is not found, find gives end(), so a foreign position appends just as null
    // does. The part's level is one deeper, so a later load into it respects kMimeMaxNesting.
    m_parts.insert(position ? it : m_parts.end(), part);
    m_cursor = m_parts.end();
    return part;
}

CMimeBody* CMimeBody::GetFirstPart() {
    m_cursor = m_parts.begin();
    return GetNextPart();
}

CMimeBody* CMimeBody::GetNextPart() {
    if (m_cursor == m_parts.end()) return nullptr;
    return *m_cursor++;
}

// Only non-multipart bodies are listed. Children are pushed in reverse so the first one is popped
// first: for parts A and B the stack is [B, A] and A comes out first. The list is appended to, not
// cleared, and the count covers this call only.
int CMimeBody::GetBodyPartList(CBodyList& list) {
    // Depth first in document order, without recursion.
    int count = 0;
    std::vector<CMimeBody*> stack{this};
    while (!stack.empty()) {
        CMimeBody* body = stack.back();
        stack.pop_back();
        if (body->GetMediaType() != MEDIA_MULTIPART) {
            list.push_back(body);
            ++count;
        } else {
            stack.insert(stack.end(), body->m_parts.rbegin(), body->m_parts.rend());
        }
    }
    return count;
}

int CMimeBody::GetAttachmentList(CBodyList& list) {
    int count = 0;
    std::vector<CMimeBody*> stack{this};
    while (!stack.empty()) {
        CMimeBody* body = stack.back();
        stack.pop_back();
        int type = body->GetMediaType();
        // A uuencode body is searched like a multipart, and its blocks are its parts. A container
        // is never listed itself, even when it has a name.
        if (type == MEDIA_MULTIPART || type == MEDIA_UUENCODE) {
            stack.insert(stack.end(), body->m_parts.rbegin(), body->m_parts.rend());
        } else if (!body->GetName().empty()) {
            list.push_back(body);
            ++count;
        }
    }
    return count;
}

// The content is handed over as it stands, still transfer-encoded.
int CMimeBody::GetMessage(CMimeMessage& message) const { return message.Load(m_content, m_contentLength); }

int CMimeBody::Load(const char* data, int length) {
    try {
        return LoadBody(data, length);
    } catch (...) {  // out of memory: report that nothing was loaded
        return 0;
    }
}

int CMimeBody::LoadBody(const char* data, int length) {
    int headerLength = CMimeHeader::Load(data, length);
    // Both lengths are recorded, clamped at zero, before the header result is checked, so they
    // hold even when loading fails.
    m_textLength = std::max(length, 0);
    m_headerLength = std::max(headerLength, 0);
    if (headerLength <= 0) return headerLength;
    FreeBuffer();
    const int contentStart = headerLength;
    int contentEnd = length;
    int rest = -1;
    std::string delimiter;
    bool uuencode = false;
    const std::string boundary = GetBoundary();
    if (m_level >= kMimeMaxNesting) {
        // Deeper text stays the content of this part.
    } else if (IsMultiPart() && !boundary.empty()) {
        // The search starts 2 bytes early so the CR LF that ends the header's empty line can begin
        // the delimiter. With a 40-byte header and data[40..] = "--b\r\n", it finds "\r\n--b" at
        // 38, and contentEnd = max(40, 40) gives no content.
        delimiter = "\r\n--" + boundary;
        int d = MimeFind(data, length, contentStart - 2, delimiter);
        if (d >= 0) {
            // Content runs to the "--", so it keeps the CR LF before the delimiter.
            contentEnd = std::max(d + 2, contentStart);
            rest = contentEnd;
        }
    } else {
        int u = FindUuencodeBlock(data, length, contentStart);
        if (u >= 0) {
            contentEnd = u;
            rest = u;
            delimiter = "\r\n\r\nbegin ";
            uuencode = true;
            // Appends a Content-Type field of value uuencode, a value that MimeMediaTypeOf maps to
            // MEDIA_UUENCODE.
            CMimeField type;
            type.SetName("Content-Type");
            type.SetValue("uuencode");
            AppendField(type);
        }
    }
    // When there is no content the buffer stays freed, so GetContent returns null.
    if (contentEnd > contentStart) SetContent(data + contentStart, contentEnd - contentStart);
    if (rest >= 0 && rest < length) return LoadParts(data, length, rest, delimiter, uuencode);
    return length;
}

int CMimeBody::LoadParts(const char* data, int length, int start, const std::string& delimiter, bool uuencode) {
    const int dl = static_cast<int>(delimiter.size());
    // Parts of a digest without a Content-Type of their own are messages.
    const bool digest = !uuencode && MimeEqualNoCase(GetSubType().c_str(), "digest");
    // lineEnd is the end of the delimiter line, so padding after the boundary is skipped. A
    // delimiter with no CR LF after it ends the loop.
    int pos = MimeFind(data, length, start - 2, delimiter);
    while (pos >= 0) {
        int lineEnd = MimeFind(data, length, pos + 2, "\r\n");
        if (lineEnd < 0) break;
        // A closing delimiter returns the bytes up to the end of its line, so any text after it is
        // not counted.
        if (pos + dl + 2 <= length && data[pos + dl] == '-' && data[pos + dl + 1] == '-') return lineEnd + 2;
        // An inline uuencode part begins with its "begin" line.
        const int partStart = uuencode ? pos + 4 : lineEnd + 2;
        // The search again starts 2 bytes early so that an empty part, a delimiter right after the
        // delimiter line, is still found. The part's text stops before the CR LF that opens the
        // next delimiter.
        const int next = MimeFind(data, length, partStart - 2, delimiter);
        const int partEnd = next < 0 ? length : next;
        const char* text = data + partStart;
        const int textLength = partEnd - partStart;
        CMimeHeader probe;
        probe.SetDigestPart(digest);
        // A throwaway header is loaded first only to learn the main type, because the registry
        // chooses the part's class from it.
        std::string mainType = probe.Load(text, textLength) > 0 ? probe.GetMainType() : std::string();
        CMimeBody* part = CMimeRegistry::CreateBodyPart(mainType.c_str());
        part->SetDigestPart(digest);
        part->m_level = m_level + 1;
        // Offsets add up to the outermost data: a parent at 100 with a part 150 bytes into its own
        // text gives 250.
        part->m_textStart = m_textStart + partStart;
        m_parts.push_back(part);
        m_cursor = m_parts.end();
        // A part whose header cannot be loaded is kept, empty.
        if (part->Load(text, textLength) <= 0) part->Clear();
        pos = next;
    }
    // Without a closing delimiter, the whole length counts as loaded.
    return length;
}
