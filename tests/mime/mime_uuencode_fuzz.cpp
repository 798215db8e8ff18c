// Uuencode: decoding arbitrary data lines.
#include <cstdint>
#include <string>

#include "mime/mime_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMimeCodeUUEncode dec;
    // Arbitrary bytes go into a buffer sized by GetOutputLength; the decoded result is not
    // checked, only that decoding completes.
    dec.SetInput(reinterpret_cast<const char*>(data), static_cast<int>(size), false);
    std::string plain(dec.GetOutputLength(), '\0');
    dec.GetOutput(plain.data(), static_cast<int>(plain.size()));
    return 0;
}
