#pragma once
// One header field: name, decoded value and the charset of its first encoded word.

#include <string>

class CMimeField {
public:
    CMimeField() = default;
    void Clear();

    void SetName(const std::string& name) { m_name = name; }
    void SetValue(const std::string& value) { m_value = value; }
    void SetCharset(const std::string& charset) { m_charset = charset; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetValue() const { return m_value; }
    const std::string& GetCharset() const { return m_charset; }

    // The value up to its first ";" without the space bytes before it; the whole value without ";".
    void GetValueWithoutParameters(std::string& out) const;
    // Position and size (quotes included) of a parameter's value inside the value.
    bool FindParameter(const char* name, int& position, int& size) const;
    // The parameter's value without one leading and one trailing double quote.
    bool GetParameter(const char* name, std::string& out) const;
    // Sets or appends a parameter; the value is written in double quotes.
    void SetParameter(const char* name, const std::string& value);

    // Parses one field; bytes consumed, 0 when no field was read.
    int Load(const char* data, int length);
    // Name length + 4 + the encode length of the value.
    int GetLength() const;
    // Bytes written; 0 when size is below name length + 4.
    int Store(char* buffer, int size) const;

private:
    std::string m_name;
    std::string m_value;
    std::string m_charset;
};
