#pragma once
// Base64 (RFC 4648 alphabet) for every part that speaks it: the MIME coder and the SMTP login.

// Writes the four characters of one group of `count` bytes (1 to 3); a short group is padded
// with "=".
void Base64EncodeGroup(const unsigned char* bytes, int count, char quad[4]);

// Decodes `length` characters of data into buffer (at most `size` bytes) and returns the bytes
// written. CR and LF are skipped wherever they stand; the first other byte outside the alphabet
// ("=" included) ends the data, and a partial last group gives the bytes its values complete.
// The output never runs ahead of the input, so data and buffer may be the same memory.
int Base64Decode(const char* data, int length, char* buffer, int size);
