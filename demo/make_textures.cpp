// make_textures: writes the demo world's textures, drawn here by code so that
// every picture in the world is our own: floor.jpg (stone tiles), wall.jpg
// (bricks) and crate.jpg (planks in a frame), 128 x 128 JPEG files, into the
// directory given.
//
//     make_textures OUT_DIR
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it needs FILE and size_t

namespace {

constexpr int kSize = 128;  // a power of two, as old GL drivers want

struct Rgb {
    double r, g, b;
};

struct Image {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kSize * kSize * 3);
    void set(int x, int y, Rgb c) {
        auto clamp = [](double v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); };
        uint8_t* p = &pixels[(size_t)(y * kSize + x) * 3];
        p[0] = clamp(c.r);
        p[1] = clamp(c.g);
        p[2] = clamp(c.b);
    }
};

// A repeatable grain in [-1, 1] from the pixel's coordinates, so that the
// files come out the same on every build.
double grain(int x, int y, uint32_t seed) {
    uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (double)(h & 0xFFFF) / 32767.5 - 1.0;
}

Rgb shade(Rgb c, double f) { return {c.r * f, c.g * f, c.b * f}; }

// Stone tiles in two tones, 4 x 4 of them, with dark joints.
Image floor_tiles() {
    Image image;
    const int tile = kSize / 4;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            bool light = ((x / tile) + (y / tile)) % 2 == 0;
            Rgb c = light ? Rgb{170, 165, 150} : Rgb{110, 115, 120};
            int ix = x % tile, iy = y % tile;
            if (ix == 0 || iy == 0) c = {60, 60, 60};
            else if (ix == 1 || iy == 1) c = shade(c, 1.15);  // a bevel catching the light
            c = shade(c, 1.0 + 0.06 * grain(x, y, 1));
            image.set(x, y, c);
        }
    return image;
}

// Bricks, 8 rows of 4, every other row offset by half a brick, with mortar.
Image wall_bricks() {
    Image image;
    const int row = kSize / 8, brick = kSize / 4;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            int r = y / row;
            int shifted = x + (r % 2) * (brick / 2);
            int b = (shifted / brick) % 4;
            bool mortar = y % row < 2 || shifted % brick < 2;
            Rgb c = mortar ? Rgb{200, 195, 185} : shade(Rgb{165, 70, 45}, 0.85 + 0.05 * ((r * 3 + b * 5) % 5));
            c = shade(c, 1.0 + 0.08 * grain(x, y, 2));
            image.set(x, y, c);
        }
    return image;
}

// Horizontal planks with wood grain inside a frame of darker boards.
Image crate_planks() {
    Image image;
    const int frame = 12, plank = (kSize - 2 * frame) / 4;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            bool border = x < frame || y < frame || x >= kSize - frame || y >= kSize - frame;
            Rgb wood = border ? Rgb{120, 80, 40} : Rgb{190, 140, 80};
            double rings = std::sin((x + 7 * grain(x / 16, y / 4, 3)) * 0.35 + y * 0.05);
            Rgb c = shade(wood, 0.9 + 0.1 * rings + 0.05 * grain(x, y, 4));
            if (!border && (y - frame) % plank == 0) c = {70, 45, 20};  // the gaps between planks
            if (x == frame || y == frame || x == kSize - frame - 1 || y == kSize - frame - 1) c = {60, 40, 20};
            image.set(x, y, c);
        }
    return image;
}

bool write_jpeg(const std::string& path, const Image& image) {
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = kSize;
    info.image_height = kSize;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(&image.pixels[(size_t)info.next_scanline * kSize * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_textures OUT_DIR\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/";
    struct {
        const char* name;
        Image image;
    } textures[] = {{"floor.jpg", floor_tiles()}, {"wall.jpg", wall_bricks()}, {"crate.jpg", crate_planks()}};
    for (const auto& texture : textures)
        if (!write_jpeg(dir + texture.name, texture.image)) {
            fprintf(stderr, "make_textures: cannot write %s%s\n", dir.c_str(), texture.name);
            return 1;
        }
    return 0;
}
