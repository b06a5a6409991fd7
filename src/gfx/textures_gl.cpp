/*
 * Loads JPEG files from the client directory into GL textures on the main thread's current
 * context. load_texture opens and decodes a file, then uploads it with repeat wrapping and linear
 * filtering. texture_step applies this to one queued TextureEntry, swapping the new name into the
 * entry and deleting the old one. reload_textures runs the same load over every registered entry
 * and just stores each result.
 */
#include "gfx/textures_gl.h"

#include <GL/gl.h>

#include <cstdio>
#include <string>

#include "jpeg/jpeg_decode.h"
#include "platform/client_dir.h"
#include "platform/confined_files.h"
#include "world/console.h"
#include "world/textures.h"

// Used only for messages; the file itself is opened through confined_fopen by its bare name.
static std::string texture_path(const char* name) { return std::string(client_directory()) + name; }

uint32_t load_texture(const char* name) {
    FILE* file = confined_fopen(name, "rb");
    if (!file) {
        console_printf("load_texture: can't open %s\n", texture_path(name).c_str());
        return 0;
    }
    DecodedImage image;
    char error[256];
    bool decoded = jpeg_decode_file(file, &image, error, sizeof error);
    fclose(file);
    if (!decoded) {
        console_printf("load_texture: %s: %s", texture_path(name).c_str(), error);
        return 0;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A linear minifying filter rather than a mipmap filter, because only level 0 is ever
    // uploaded.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Rows of any width: three bytes per pixel are not 4-byte aligned.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, image.width, image.height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 image.rgb.data());
    return texture;
}

bool texture_step() {
    TextureEntry* entry = texture_queue_take();
    if (!entry) return false;
    uint32_t name = load_texture(entry->name);
    // A file that arrived again replaces its texture; the old one is of this
    // context (a new context reloads everything), so it can go.
    GLuint old = entry->gl_name.exchange(name);
    if (old) glDeleteTextures(1, &old);
    // A failed load leaves 0 in the entry, so parts that use it bind texture 0 until a later load
    // succeeds.
    if (name == 0) console_printf("Can't load texture %s", texture_path(entry->name).c_str());
    return true;
}

static void reload_one(TextureEntry* entry, void*) {
    uint32_t name = load_texture(entry->name);
    // The result is stored without deleting what the entry held, unlike texture_step.
    entry->gl_name.store(name);
    if (name == 0) console_printf("Can't reload texture %s!", texture_path(entry->name).c_str());
}

void reload_textures() { texture_registry_visit(reload_one, nullptr); }
