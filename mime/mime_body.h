#pragma once
// One entity: a header plus its raw content and its child parts.

#include <list>
#include <string>
#include <vector>

#include "mime/mime_header.h"

class CMimeBody;
class CMimeMessage;
typedef std::list<CMimeBody*> CBodyList;

// Nesting levels kept by loading; the message is level 1.
constexpr int kMimeMaxNesting = 100;

class CMimeBody : public CMimeHeader {
public:
    CMimeBody() = default;
    ~CMimeBody() override;
    CMimeBody(const CMimeBody&) = delete;
    CMimeBody& operator=(const CMimeBody&) = delete;

    void Clear() override;
    int GetLength() const override;
    int Store(char* buffer, int size) const override;
    // Loads a message or part; adds to what the object holds (meant for an empty object).
    int Load(const char* data, int length) override;

    // Raw content (still transfer-encoded when loaded), NUL-terminated, or null.
    const char* GetContent() const { return m_content; }
    int GetContentLength() const { return m_contentLength; }
    // Where the text of this body stood in the data given to the outermost Load: its start, the
    // bytes of its header (the empty line included) and all of its bytes.
    int GetTextStart() const { return m_textStart; }
    int GetHeaderLength() const { return m_headerLength; }
    int GetTextLength() const { return m_textLength; }
    int SetContent(const char* data, int length = 0);
    int CopyContent(char* buffer, int size) const;
    int GetContentString(std::string& out) const;
    bool AllocateBuffer(int size);
    void FreeBuffer();

    // One traversal at a time per body.
    CMimeBody* GetFirstPart();
    CMimeBody* GetNextPart();
    const std::list<CMimeBody*>& GetParts() const { return m_parts; }
    int GetBodyPartList(CBodyList& list);
    int GetAttachmentList(CBodyList& list);

    int GetMessage(CMimeMessage& message) const;
    bool SetMessage(const CMimeMessage& message);
    bool ReadFromFile(const char* path);
    bool WriteToFile(const char* path) const;

    // Inserted before position, or appended when position is null or not a part of this body.
    CMimeBody* CreatePart(const char* mainType = nullptr, CMimeBody* position = nullptr);
    void ErasePart(CMimeBody* part);
    void DeleteAllParts();

protected:
    char* m_content = nullptr;
    int m_contentLength = 0;

private:
    int LoadBody(const char* data, int length);
    int StoreBody(char* buffer, int size) const;
    int LengthOfBody() const;
    bool EmbedMessage(const CMimeMessage& message);
    bool ReadFile(const char* path);
    static void DeleteTrees(std::vector<CMimeBody*> pending);
    int LoadParts(const char* data, int length, int start, const std::string& delimiter, bool uuencode);

    std::list<CMimeBody*> m_parts;
    std::list<CMimeBody*>::iterator m_cursor = m_parts.end();
    int m_level = 1;  // nesting level while loading
    int m_textStart = 0;
    int m_headerLength = 0;
    int m_textLength = 0;
};
