#pragma once
// The ordered list of fields of a message or part. Names may repeat; every lookup takes the first
// field whose name matches without case.

#include <list>
#include <string>

#include "mime/mime_field.h"

class CMimeHeader {
public:
    CMimeHeader() = default;
    virtual ~CMimeHeader() = default;
    CMimeHeader(const CMimeHeader&) = default;
    CMimeHeader& operator=(const CMimeHeader&) = default;

    virtual void Clear();
    virtual int GetLength() const;
    virtual int Store(char* buffer, int size) const;
    virtual int Load(const char* data, int length);

    CMimeField* GetField(const char* name);
    const CMimeField* GetField(const char* name) const;
    // The value of the first field of that name, or null (valid until fields change).
    const char* GetFieldValue(const char* name) const;
    // A parameter's value without quotes; "" when the field or the parameter is missing.
    std::string GetParameter(const char* fieldName, const char* paramName) const;
    const std::list<CMimeField>& GetFields() const { return m_fields; }

    const char* GetContentType() const;
    std::string GetBoundary() const;
    std::string GetCharset() const;
    std::string GetName() const;
    std::string GetFilename() const;
    const char* GetTransferEncoding() const;
    const char* GetDisposition() const;
    bool IsAttachment() const;
    int GetMediaType() const;
    bool IsMultiPart() const;
    std::string GetMainType() const;
    std::string GetSubType() const;
    // The type that stands for a missing Content-Type: text/plain, or message/rfc822 for the
    // parts of a multipart/digest.
    void SetDigestPart(bool digestPart) { m_digestPart = digestPart; }

    void SetField(const CMimeField& field);
    void SetFieldValue(const char* name, const std::string& value, const char* charset = nullptr);
    void SetContentType(const std::string& value, const char* charset = nullptr);
    void SetCharset(const std::string& charset);
    void SetName(const std::string& name);
    // A null boundary makes a new one.
    void SetBoundary(const char* boundary = nullptr);

protected:
    void AppendField(const CMimeField& field) { m_fields.push_back(field); }

private:
    std::list<CMimeField> m_fields;
    bool m_digestPart = false;
};
