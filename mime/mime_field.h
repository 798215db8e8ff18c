#pragma once
// One header field: name, decoded value and the charset of its first encoded word.

#include <string>
#include <utility>
#include <vector>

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
    // The parameter's value: a quoted string unquoted, its quoted pairs resolved and its folds
    // undone (a CR LF that a line fold left in it removed).
    bool GetParameter(const char* name, std::string& out) const;
    // Every parameter as name and value (as GetParameter gives it), in order.
    std::vector<std::pair<std::string, std::string>> GetParameters() const;
    // Sets or appends a parameter; the value is written in double quotes.
    void SetParameter(const char* name, const std::string& value);

    // Parses one field; bytes consumed, 0 when no field was read.
    int Load(const char* data, int length);
    // Name length + 4 + the encode length of the value.
    int GetLength() const;
    // Bytes written; 0 when size is below name length + 4.
    int Store(char* buffer, int size) const;

private:
    // The parameter from p on: its name [nameStart, nameEnd) and value [valueStart, valueEnd)
    // (quotes included); p moves past it. False when no further parameter follows.
    bool NextParameter(size_t& p, size_t& nameStart, size_t& nameEnd, size_t& valueStart, size_t& valueEnd) const;

    std::string m_name;
    std::string m_value;
    std::string m_charset;
};
