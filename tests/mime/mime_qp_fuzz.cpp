// Quoted-printable: decoding arbitrary bytes, and encode-decode round trips within the bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/mime_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* in = reinterpret_cast<const char*>(data);
    CMimeCodeQP dec;
    dec.SetInput(in, static_cast<int>(size), false);
    std::string plain(dec.GetOutputLength(), '\0');
    // Decoding arbitrary bytes must never report more output than the bound from GetOutputLength.
    if (dec.GetOutput(plain.data(), static_cast<int>(plain.size())) > static_cast<int>(plain.size())) abort();

    CMimeCodeQP enc;
    enc.SetInput(in, static_cast<int>(size), true);
    std::string encoded(enc.GetOutputLength(), '\0');
    int n = enc.GetOutput(encoded.data(), static_cast<int>(encoded.size()));
    // The encoded text is cut to the length written. The round trip then aborts unless decoding it
    // restores the input byte for byte.
    encoded.resize(n);
    CMimeCodeQP back;
    back.SetInput(encoded.data(), n, false);
    std::string decoded(back.GetOutputLength(), '\0');
    decoded.resize(back.GetOutput(decoded.data(), static_cast<int>(decoded.size())));
    if (decoded != std::string(in, size)) abort();
    return 0;
}
