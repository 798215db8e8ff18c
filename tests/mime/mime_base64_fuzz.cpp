// Base64: decoding arbitrary bytes, and encode-decode round trips with and without line breaks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/mime_code.h"

// Decoding arbitrary bytes only has to finish without a crash; its output is sized by
// GetOutputLength and is not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* in = reinterpret_cast<const char*>(data);
    CMimeCodeBase64 dec;
    dec.SetInput(in, static_cast<int>(size), false);
    std::string plain(dec.GetOutputLength(), '\0');
    dec.GetOutput(plain.data(), static_cast<int>(plain.size()));

    // Each pass encodes with and without line breaks, decodes the result and aborts unless the
    // original bytes come back, so the decoder has to pass over any breaks the encoder inserted.
    for (bool lineBreaks : {true, false}) {
        CMimeCodeBase64 enc;
        enc.SetAddLineBreak(lineBreaks);
        enc.SetInput(in, static_cast<int>(size), true);
        std::string encoded(enc.GetOutputLength(), '\0');
        // The string is cut to the length GetOutput reports, so the spare zeros of the bound never
        // reach the decoder.
        encoded.resize(enc.GetOutput(encoded.data(), static_cast<int>(encoded.size())));
        CMimeCodeBase64 back;
        back.SetInput(encoded.data(), static_cast<int>(encoded.size()), false);
        std::string decoded(back.GetOutputLength(), '\0');
        decoded.resize(back.GetOutput(decoded.data(), static_cast<int>(decoded.size())));
        if (decoded != std::string(in, size)) abort();
    }
    return 0;
}
