// JPEG files decoded to RGB rows for GL: three bytes per pixel, whatever the
// file's colour space, and the rows bottom first (GL's first row is the
// bottom one).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct DecodedImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, bottom row first
};

// Images larger than this many pixels are refused before anything is
// allocated for them.
enum { JPEG_PIXEL_LIMIT = 64 * 1024 * 1024 };

// Decodes the whole of an open file. false for a file that is not a JPEG
// image the library can read, or too large; `error` then holds the
// library's message.
bool jpeg_decode_file(FILE* file, DecodedImage* image, char* error, size_t error_size);
