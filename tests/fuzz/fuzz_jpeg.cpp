// Texture files as a server may send them: any bytes handed to the JPEG
// decoder. A damaged file must come back as an error (never end the
// process, never read or write outside the image), and a decoded image must
// be exactly width x height x 3 bytes.
#include <cstdint>
#include <cstdio>

#include "jpeg/jpeg_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    DecodedImage image;
    char error[256];
    if (jpeg_decode_file(file, &image, error, sizeof error)) {
        if (image.rgb.size() != (size_t)image.width * (size_t)image.height * 3) __builtin_trap();
    }
    fclose(file);
    return 0;
}
