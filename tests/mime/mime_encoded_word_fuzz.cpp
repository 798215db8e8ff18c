// Encoded words and field coders: decoding arbitrary header text (with and without charset
// conversion), and encode-decode round trips of both word forms.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mime/mime_encoded_word.h"
#include "mime/mime_field_code.h"
#include "mime/mime_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* in = reinterpret_cast<const char*>(data);
    const int n = static_cast<int>(size);
    CMimeEncodedWord dec;
    dec.SetInput(in, n, false);
    std::string plain(dec.GetOutputLength(), '\0');
    dec.GetOutput(plain.data(), static_cast<int>(plain.size()));
    // The input is set again so that DecodeToUtf8 works on the same text as the plain pass above.
    dec.SetInput(in, n, false);
    (void)dec.DecodeToUtf8(4095);

    // Each named field gets its coder from the registry. That coder first decodes the raw input,
    // and a second coder then encodes the same input with the utf-8 charset.
    for (const char* field : {"Subject", "To", "Content-Type", "Received"}) {
        std::unique_ptr<CFieldCodeBase> coder(CMimeRegistry::CreateFieldCoder(field));
        coder->SetInput(in, n, false);
        std::string out(coder->GetOutputLength(), '\0');
        coder->GetOutput(out.data(), static_cast<int>(out.size()));
        std::unique_ptr<CFieldCodeBase> enc(CMimeRegistry::CreateFieldCoder(field));
        enc->SetCharset("utf-8");
        enc->SetInput(in, n, true);
        int bound = enc->GetOutputLength();
        // Sixteen spare bytes let an encoder that writes past its own GetOutputLength bound be
        // caught by the abort instead of overrunning the buffer.
        std::string encoded(static_cast<size_t>(bound) + 16, '\0');
        if (enc->GetOutput(encoded.data(), static_cast<int>(encoded.size())) > bound) abort();
    }

    // The round trip below takes its charset length from the first byte, so empty input stops
    // here.
    if (size == 0) return 0;
    // The first byte picks the charset length; the rest is the text.
    std::string charset(1 + data[0] % 70, 'c');
    // Both word forms have to stay within the length they announce and decode back to the
    // remaining bytes exactly.
    for (int letter : {'B', 'Q'}) {
        CMimeEncodedWord enc;
        enc.SetEncoding(letter, charset);
        enc.SetInput(in + 1, n - 1, true);
        int bound = enc.GetOutputLength();
        std::string encoded(static_cast<size_t>(bound) + 16, '\0');
        int written = enc.GetOutput(encoded.data(), static_cast<int>(encoded.size()));
        if (written > bound) abort();
        encoded.resize(written);
        CMimeEncodedWord back;
        back.SetInput(encoded.data(), written, false);
        std::string decoded(back.GetOutputLength(), '\0');
        decoded.resize(back.GetOutput(decoded.data(), static_cast<int>(decoded.size())));
        if (decoded != std::string(in + 1, size - 1)) abort();
    }
    return 0;
}
