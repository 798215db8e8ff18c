#pragma once
// Transfer-encoding coders. A coder converts one input buffer (not owned, valid until the output
// has been taken) either way: construct, set options, SetInput, GetOutputLength, allocate,
// GetOutput. The length operations give upper bounds; no coder writes a terminating NUL.

class CMimeCodeBase {
public:
    CMimeCodeBase() = default;
    virtual ~CMimeCodeBase() = default;

    void SetInput(const char* data, int length, bool encode);
    int GetInputLength() const { return m_inputLength; }
    int GetOutputLength() const;
    // Bytes written, never more than size.
    int GetOutput(char* buffer, int size);

    virtual int GetEncodeLength() const;
    virtual int GetDecodeLength() const;
    virtual int Encode(char* buffer, int size);
    virtual int Decode(char* buffer, int size);

protected:
    const char* m_input = nullptr;
    int m_inputLength = 0;
    int m_encode = 0;
};

// "7bit" / "8bit": folds long lines at a blank when encoding; decoding copies.
class CMimeCode7bit : public CMimeCodeBase {
public:
    int GetEncodeLength() const override;
    int Encode(char* buffer, int size) override;
};

class CMimeCodeQP : public CMimeCodeBase {
public:
    int GetEncodeLength() const override;
    int Encode(char* buffer, int size) override;
    int Decode(char* buffer, int size) override;

private:
    int m_binaryMode = 0;  // always text mode
};

class CMimeCodeBase64 : public CMimeCodeBase {
public:
    void SetAddLineBreak(bool flag) { m_addLineBreak = flag ? 1 : 0; }
    int GetEncodeLength() const override;
    int GetDecodeLength() const override;
    int Encode(char* buffer, int size) override;
    int Decode(char* buffer, int size) override;

private:
    int m_addLineBreak = 1;
};

// Decodes the data lines of a uuencoded block (the "begin" line already taken off); encoding copies.
class CMimeCodeUUEncode : public CMimeCodeBase {
public:
    int Decode(char* buffer, int size) override;
};

// Plain helpers over the same rules, for callers that work on whole strings.
int MimeQPDecode(const char* data, int length, char* buffer, int size);
