#pragma once
// The pictures of console/art, embedded into the program by the build.

#include <cstddef>

struct ArtFile {
    const char* name;  // file name, e.g. "icon_128_16.png"
    const unsigned char* data;
    size_t size;
};

extern const ArtFile kArtFiles[];
extern const int kArtFileCount;
