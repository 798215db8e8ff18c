#pragma once
// Header-field coders: apply encoded words to structured, unstructured, address and parameter
// fields when writing, and decode the encoded words of a field value when reading.

#include <string>

#include "mime/mime_code.h"

class CFieldCodeBase : public CMimeCodeBase {
public:
    void SetCharset(const std::string& charset) { m_charset = charset; }
    std::string GetCharset() const { return m_charset; }

    int GetEncodeLength() const override;
    int Encode(char* buffer, int size) override;
    int Decode(char* buffer, int size) override;

    virtual bool IsDelimiter(unsigned char c) const;
    virtual int GetQuoteState() const;

protected:
    // Length of the word starting at pos (without its ending byte) and its count of non-ASCII
    // bytes; state carries the closing character of a quoted part between words.
    int NextWord(int pos, int& state, int& nonAscii) const;
    // 'B' or 'Q' for a word of length a with b non-ASCII bytes.
    static int SelectEncoding(int a, int b);

private:
    template <typename Out>
    void Walk(Out& out) const;

    std::string m_charset;
};

class CFieldCodeText : public CFieldCodeBase {
public:
    int GetQuoteState() const override { return 255; }
};

class CFieldCodeAddress : public CFieldCodeBase {
public:
    bool IsDelimiter(unsigned char c) const override { return c == ',' || c == ':'; }
};

class CFieldCodeParameter : public CFieldCodeBase {
public:
    bool IsDelimiter(unsigned char c) const override { return c == ';'; }
};
