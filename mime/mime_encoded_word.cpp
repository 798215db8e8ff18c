/*
 * Decodes and encodes RFC 2047 encoded words in header text. Walk scans the input once and hands
 * each piece to a sink: BufferSink copies raw bytes into a bounded buffer for Decode, while
 * Utf8Sink converts each decoded word from its charset for DecodeToUtf8. Walk also records the
 * charset and letter of the first word, so GetCharset and GetEncoding answer for the last decode.
 * Encode goes the other way with SetEncoding's letter and charset, splitting the input into
 * several words whose size leaves room for the markers.
 */
#include "mime/mime_encoded_word.h"

#include <climits>
#include <cstring>

#include "mime/mime_chars.h"
#include "platform/base64.h"
#include "platform/charset.h"
#include "platform/text.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

// Bounded output buffer.
struct BufferSink {
    char* buffer;
    int size;
    int used = 0;
    bool Full() const { return used >= size; }
    void Text(const char* p, int n) {
        // Bytes beyond the remaining room are dropped, not refused.
        int k = n < size - used ? n : size - used;
        if (k > 0) std::memcpy(buffer + used, p, k), used += k;
    }
    void Word(const std::string&, const char* p, int n) { Text(p, n); }
};

struct Utf8Sink {
    std::string out;
    size_t max;
    // Full only stops Walk between pieces, so out can grow past max; DecodeToUtf8 trims it.
    bool Full() const { return out.size() >= max; }
    void Text(const char* p, int n) { out.append(p, n); }
    void Word(const std::string& charset, const char* p, int n) { out += CharsetToUtf8(charset, std::string(p, n)); }
};

// Q-encoded text: underscores are blanks, the rest is quoted-printable.
std::string DecodeWordText(int letter, const char* p, int n) {
    // Two spare bytes. Either decoder writes at most out.size() bytes, and the string is shrunk to
    // the count returned.
    std::string out(n + 2, '\0');
    int len;
    if (letter == 'b') {
        len = Base64Decode(p, n, out.data(), static_cast<int>(out.size()));
    } else {
        std::string text(p, n);
        // Underscores become blanks before decoding, so "=5F" still yields an underscore.
        for (char& c : text)
            if (c == '_') c = ' ';
        len = MimeQPDecode(text.data(), n, out.data(), static_cast<int>(out.size()));
    }
    out.resize(len);
    return out;
}

}  // namespace

template <typename Sink>
void CMimeEncodedWord::Walk(Sink& sink) {
    const char* in = m_input;
    const int n = m_inputLength;
    m_charset.clear();
    m_encoding = 0;
    bool haveSegment = false;
    int pos = 0;
    while (pos < n && !sink.Full()) {
        // A word needs "=?", a charset up to the next "?", a letter and another "?"; e.g.
        // "=?utf-8?q?a?=" gives charset utf-8, letter q and text a.
        if (n - pos >= 2 && in[pos] == '=' && in[pos + 1] == '?') {
            int q1 = MimeFind(in, n, pos + 2, "?");
            if (q1 >= 0 && q1 + 3 < n && in[q1 + 2] == '?') {
                int letter = LowerAscii(in[q1 + 1]);
                if (letter == 'b' || letter == 'q') {
                    std::string charset(in + pos + 2, q1 - pos - 2);
                    int textStart = q1 + 3;
                    int textEnd = MimeFind(in, n, textStart, "?=");
                    // A word without "?=" runs to the end of the input.
                    int wordEnd = textEnd < 0 ? n : textEnd + 2;
                    if (textEnd < 0) textEnd = n;
                    // Only the first word sets the recorded charset and letter.
                    if (!m_encoding) {
                        m_encoding = letter;
                        m_charset = charset;
                    }
                    std::string bytes = DecodeWordText(letter, in + textStart, textEnd - textStart);
                    sink.Word(charset, bytes.data(), static_cast<int>(bytes.size()));
                    haveSegment = true;
                    pos = wordEnd;
                    continue;
                }
            }
        }
        // Plain text up to the next "=?" after this position.
        int next = MimeFind(in, n, pos + 1, "=?");
        // The search starts after pos, so a "=?" that did not form a word comes out as text.
        int end = next < 0 ? n : next;
        bool onlySpace = true;
        for (int i = pos; i < end && onlySpace; ++i) onlySpace = MimeIsSpace(in[i]);
        // White space and folds between two encoded words disappear.
        if (!(onlySpace && haveSegment && next >= 0)) sink.Text(in + pos, end - pos);
        haveSegment = true;
        pos = end;
    }
}

int CMimeEncodedWord::Decode(char* buffer, int size) {
    BufferSink sink{buffer, size};
    Walk(sink);
    return sink.used;
}

std::string CMimeEncodedWord::DecodeToUtf8(int maxBytes) {
    // A non-positive maxBytes makes the limit 0; Full is then true at once and the result is
    // empty.
    Utf8Sink sink{std::string(), static_cast<size_t>(maxBytes > 0 ? maxBytes : 0)};
    Walk(sink);
    if (sink.out.size() > sink.max) {
        // Cut before a UTF-8 sequence that would not fit whole.
        size_t cut = sink.max;
        // Steps back over up to 3 continuation bytes; e.g. max 5 landing on the second byte of a
        // sequence starting at 4 moves the cut to 4.
        for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(sink.out[cut]) & 0xC0) == 0x80; ++back)
            --cut;
        // On a lead or ASCII byte the partial sequence is dropped; otherwise the plain byte limit
        // stands.
        if ((static_cast<unsigned char>(sink.out[cut]) & 0xC0) != 0x80) sink.out.resize(cut);
        else sink.out.resize(sink.max);
    }
    return sink.out;
}

int CMimeEncodedWord::GetEncodeLength() const {
    const int n = m_inputLength;
    // Without a charset Encode copies, so the bound is the input length.
    if (m_charset.empty() || n == 0) return n;
    const int cs = static_cast<int>(m_charset.size());
    CMimeCodeBase* inner;
    CMimeCodeBase64 b64;
    CMimeCodeQP qp;
    if (m_encoding == 'B' || m_encoding == 'b') {
        b64.SetAddLineBreak(false);
        inner = &b64;
    } else {
        inner = &qp;
    }
    inner->SetInput(m_input, n, true);
    const int a = inner->GetEncodeLength();
    const long long per = 64 - cs > 0 ? 64 - cs : 1;
    // The inner length a, plus cs + 11 bytes for each of a / per + 1 words; e.g. cs 5 and a 120
    // give 3*16 + 120 = 168.
    long long length = (a / per + 1) * (cs + 11LL) + a;
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

int CMimeEncodedWord::Encode(char* buffer, int size) {
    const int n = m_inputLength;
    if (m_charset.empty()) return CMimeCodeBase::Encode(buffer, size);
    if (n == 0) return 0;
    const int cs = static_cast<int>(m_charset.size());
    BufferSink sink{buffer, size};
    const std::string open = "=?" + m_charset + "?";
    if (m_encoding == 'B' || m_encoding == 'b') {
        // Whole base64 groups per word; e.g. charset length 5 gives (63/4)*3 = 45 bytes, 60
        // characters of text.
        int chunk = ((68 - cs) / 4) * 3;
        // Even a long charset name gets one group per word.
        if (chunk < 3) chunk = 3;
        for (int i = 0; i < n && !sink.Full(); i += chunk) {
            int len = n - i < chunk ? n - i : chunk;
            if (i > 0) sink.Text(" ", 1);
            CMimeCodeBase64 b64;
            b64.SetAddLineBreak(false);
            b64.SetInput(m_input + i, len, true);
            std::string text(b64.GetOutputLength(), '\0');
            text.resize(b64.GetOutput(text.data(), static_cast<int>(text.size())));
            std::string word = open + "B?" + text + "?=";
            sink.Text(word.data(), static_cast<int>(word.size()));
        }
        return sink.used;
    }
    const int limit = 68 - cs;
    std::string word = open + "Q?";
    int textLen = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char c = m_input[i];
        char piece[3];
        int len = 1;
        // '?' and '_' are escaped, since they would end the word or read back as a blank; e.g. '_'
        // becomes =5F.
        if (c >= '!' && c <= '~' && c != '=' && c != '?' && c != '_') {
            piece[0] = c;
        } else {
            piece[0] = '=', piece[1] = kHex[c >> 4], piece[2] = kHex[c & 15];
            len = 3;
        }
        // A full word is closed with a trailing blank and written out. An escape never splits
        // across words, and the first piece of a word always goes in.
        if (textLen > 0 && textLen + len > limit) {
            word += "?= ";
            sink.Text(word.data(), static_cast<int>(word.size()));
            if (sink.Full()) return sink.used;
            word = open + "Q?";
            textLen = 0;
        }
        word.append(piece, len);
        textLen += len;
    }
    word += "?=";
    sink.Text(word.data(), static_cast<int>(word.size()));
    return sink.used;
}
