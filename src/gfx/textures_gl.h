// Textures in GL: decoding a JPEG file and uploading it, the main loop's
// texture step (one queued texture per pass) and the reload of every
// registered texture into a new context. Main thread only.
#pragma once

#include <cstdint>

// A GL texture name for the image in the file at `path`, or 0 after
// "load_texture: can't open %s" or "Can't load texture %s" (a file that
// does not decode).
uint32_t load_texture(const char* path);
// Takes at most one texture off the load queue and decodes it. true when one
// was taken.
bool texture_step();
// Every registered texture decoded again ("Can't reload texture %s!" for
// those that fail; they keep 0).
void reload_textures();
