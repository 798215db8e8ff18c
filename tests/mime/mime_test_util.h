#pragma once
// Runs a coder over a string the way callers do: size by GetOutputLength, then GetOutput.

#include <string>

#include "mime/mime_code.h"

inline std::string RunCoder(CMimeCodeBase& coder, const std::string& input, bool encode, int* bound = nullptr) {
    coder.SetInput(input.data(), static_cast<int>(input.size()), encode);
    int length = coder.GetOutputLength();
    if (bound) *bound = length;
    // Room beyond the bound shows any output longer than the bound says.
    std::string out(static_cast<size_t>(length) + 64, '\0');
    out.resize(coder.GetOutput(out.data(), static_cast<int>(out.size())));
    return out;
}

template <typename Coder>
std::string EncodeWith(const std::string& input) {
    Coder c;
    return RunCoder(c, input, true);
}

template <typename Coder>
std::string DecodeWith(const std::string& input) {
    Coder c;
    return RunCoder(c, input, false);
}
