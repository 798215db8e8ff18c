#pragma once
// RFC 2047 encoded words of header text.

#include <string>

#include "mime/mime_code.h"

class CMimeEncodedWord : public CMimeCodeBase {
public:
    // Letter 'B' or 'Q' (any other letter means Q) and charset for encoding.
    void SetEncoding(int letter, const std::string& charset) {
        m_encoding = letter;
        m_charset = charset;
    }
    // Charset of the first encoded word met by the last decoding ("" when none).
    std::string GetCharset() const { return m_charset; }
    // Lower-case letter of that word after decoding (0 when none).
    int GetEncoding() const { return m_encoding; }

    int GetEncodeLength() const override;
    int Encode(char* buffer, int size) override;
    // Replaces each encoded word of the input by its decoded bytes (no charset conversion).
    int Decode(char* buffer, int size) override;

    // Like Decode, but each decoded word is converted from its own declared charset to UTF-8;
    // plain text and bytes that cannot be converted stay as they are. At most maxBytes bytes.
    std::string DecodeToUtf8(int maxBytes);

private:
    template <typename Sink>
    void Walk(Sink& sink);

    int m_encoding = 0;
    std::string m_charset;
};
