/*
 * Encodes and decodes header field values. Walk splits the value into words, turns each word
 * holding bytes of 128 or above into an encoded word, and feeds the result to FieldOut, which
 * builds and folds the text, or to FieldLength, which only sums sizes. GetEncodeLength and Encode
 * therefore share one scan. Decode expands encoded words, records the first word's charset and,
 * with auto-folding on, turns each fold into one blank. IsDelimiter and GetQuoteState shape the
 * split; both are neutral here.
 */
#include "mime/mime_field_code.h"

#include <cstring>
#include <type_traits>

#include "mime/mime_chars.h"
#include "mime/mime_encoded_word.h"
#include "mime/mime_registry.h"

namespace {

// Output of the field encoder, with optional folding of long lines at a blank.
struct FieldOut {
    bool fold = false;
    std::string out;
    size_t lineStart = 0;
    long space = -1;

    void Put(char c) {
        if (c == '\r' || c == '\n') {
            out += c;
            lineStart = out.size();
            space = -1;
            return;
        }
        // Past 76 bytes, CR LF TAB goes in before the last blank; the new line starts at the TAB,
        // at space + 2.
        if (fold && out.size() - lineStart >= 76 && space > static_cast<long>(lineStart)) {
            out.insert(static_cast<size_t>(space), "\r\n\t");
            lineStart = static_cast<size_t>(space) + 2;
            space = -1;
        }
        // Leading blanks of a line are not break points.
        if (MimeIsSpace(c) && out.size() > lineStart) space = static_cast<long>(out.size());
        out += c;
    }
    void Put(const char* p, int n) {
        for (int i = 0; i < n; ++i) Put(p[i]);
    }
};

// Sums the encode length instead of writing.
struct FieldLength {
    long sum = 0;
};

}  // namespace

bool CFieldCodeBase::IsDelimiter(unsigned char) const { return false; }

int CFieldCodeBase::GetQuoteState() const { return 0; }

// A word ends at a delimiter outside quotes, and a quote, comment or angle opener sets state to
// its closer. Inside, only that closer ends the word, across calls. High bytes are only counted.
// The ending byte is not in the length.
int CFieldCodeBase::NextWord(int pos, int& state, int& nonAscii) const {
    nonAscii = 0;
    int i = pos;
    for (; i < m_inputLength; ++i) {
        unsigned char c = m_input[i];
        if (c >= 128) {
            ++nonAscii;
            continue;
        }
        if (state != 0 && c == state) {
            state = 0;
            break;
        }
        if (state == 0 && MimeIsDelimiter(c)) {
            if (c == '"') state = '"';
            else if (c == '(') state = ')';
            else if (c == '<') state = '>';
            break;
        }
    }
    return i - pos;
}

// B wins when base64 beats the QP estimate and over a fifth of bytes are high; e.g. 10 bytes with
// 4 high: 16 < 18 and 10 < 20 give B, while with 1, 16 < 12 fails.
int CFieldCodeBase::SelectEncoding(int a, int b) { return (((a + 2) / 3) * 4 < a + 2 * b && a < 5 * b) ? 'B' : 'Q'; }

template <typename Out>
void CFieldCodeBase::Walk(Out& out) const {
    // With no charset at all, words are copied unencoded.
    std::string charset = m_charset.empty() ? CMimeRegistry::GetDefaultCharset() : m_charset;
    int state = GetQuoteState();
    int pos = 0;
    while (pos < m_inputLength) {
        int nonAscii;
        int len = NextWord(pos, state, nonAscii);
        if (nonAscii > 0 && !charset.empty()) {
            CMimeEncodedWord word;
            word.SetEncoding(SelectEncoding(len, nonAscii), charset);
            word.SetInput(m_input + pos, len, true);
            if constexpr (std::is_same_v<Out, FieldLength>) {
                out.sum += word.GetEncodeLength();
            } else {
                std::string text(word.GetEncodeLength(), '\0');
                text.resize(word.GetOutput(text.data(), static_cast<int>(text.size())));
                out.Put(text.data(), static_cast<int>(text.size()));
            }
        } else {
            if constexpr (std::is_same_v<Out, FieldLength>) out.sum += len;
            else out.Put(m_input + pos, len);
        }
        pos += len;
        // One byte is counted for each word's ending byte, even at end of input.
        if constexpr (std::is_same_v<Out, FieldLength>) out.sum += 1;
        if (pos >= m_inputLength) break;
        unsigned char end = m_input[pos++];
        if constexpr (!std::is_same_v<Out, FieldLength>) out.Put(static_cast<char>(end));
        // After a delimiter that asks for it, a CR LF TAB fold follows and the blanks after it are
        // skipped.
        if (IsDelimiter(end)) {
            if constexpr (std::is_same_v<Out, FieldLength>) out.sum += 3;
            else out.Put("\r\n\t", 3);
            while (pos < m_inputLength && MimeIsSpace(m_input[pos])) ++pos;
        }
    }
}

int CFieldCodeBase::GetEncodeLength() const {
    // With no charset and no folding the value is copied unchanged.
    if (m_charset.empty() && CMimeRegistry::GetDefaultCharset().empty() && !CMimeRegistry::GetAutoFolding())
        return m_inputLength;
    FieldLength length;
    Walk(length);
    long sum = length.sum;
    // Folding may add up to 6 bytes per 76.
    if (CMimeRegistry::GetAutoFolding()) sum += (sum / 76) * 6;
    return sum > 0x7fffffff ? 0x7fffffff : static_cast<int>(sum);
}

int CFieldCodeBase::Encode(char* buffer, int size) {
    if (m_charset.empty() && CMimeRegistry::GetDefaultCharset().empty() && !CMimeRegistry::GetAutoFolding())
        return CMimeCodeBase::Encode(buffer, size);
    FieldOut out;
    out.fold = CMimeRegistry::GetAutoFolding();
    Walk(out);
    int n = out.out.size() < static_cast<size_t>(size) ? static_cast<int>(out.out.size()) : size;
    if (n > 0) std::memcpy(buffer, out.out.data(), n);
    return n > 0 ? n : 0;
}

int CFieldCodeBase::Decode(char* buffer, int size) {
    CMimeEncodedWord word;
    word.SetInput(m_input, m_inputLength, false);
    std::string text(word.GetOutputLength(), '\0');
    text.resize(word.GetOutput(text.data(), static_cast<int>(text.size())));
    m_charset = word.GetCharset();
    if (CMimeRegistry::GetAutoFolding()) {
        std::string unfolded;
        for (size_t i = 0; i < text.size(); ++i) {
            // Each CR LF and the blanks after it become one blank; e.g. "a\r\n\tb" gives "a b".
            // The --i offsets the loop's ++i.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                i += 2;
                while (i < text.size() && MimeIsSpace(text[i])) ++i;
                unfolded += ' ';
                --i;
            } else {
                unfolded += text[i];
            }
        }
        text.swap(unfolded);
    }
    int n = text.size() < static_cast<size_t>(size) ? static_cast<int>(text.size()) : size;
    if (n > 0) std::memcpy(buffer, text.data(), n);
    return n > 0 ? n : 0;
}
