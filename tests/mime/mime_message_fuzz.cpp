// Loads arbitrary bytes as a stored message, walks the model and stores it again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/mime_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 1 << 20 = 1048576 bytes are skipped.
    if (size > 1 << 20) return 0;
    CMimeMessage m;
    m.Load(reinterpret_cast<const char*>(data), static_cast<int>(size));
    CBodyList leaves, attachments;
    m.GetBodyPartList(leaves);
    m.GetAttachmentList(attachments);
    // Each leaf body's accessors and content are called only to drive the parser over the loaded
    // model; their results are thrown away.
    for (CMimeBody* b : leaves) {
        (void)b->GetMainType();
        (void)b->GetSubType();
        (void)b->GetFilename();
        (void)b->GetCharset();
        (void)b->IsAttachment();
        std::string content;
        b->GetContentString(content);
    }
    // Each part reached by GetFirstPart and GetNextPart is also parsed as an embedded message,
    // whether or not it holds one.
    for (CMimeBody* p = m.GetFirstPart(); p; p = m.GetNextPart()) {
        CMimeMessage inner;
        p->GetMessage(inner);
    }
    int length = m.GetLength();
    std::string out(static_cast<size_t>(length), '\0');
    int stored = m.Store(out.data(), length);
    // Store must not report more than the GetLength bound it was handed. Whatever it wrote is
    // loaded again to see that the stored text parses.
    if (stored > length) abort();
    if (stored > 0) {
        CMimeMessage again;
        again.Load(out.data(), stored);
    }
    return 0;
}
