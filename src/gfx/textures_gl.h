// Textures in GL: decoding a JPEG file and uploading it, the main loop's
// texture step (one queued texture per pass) and the reload of every
// registered texture into a new context. Main thread only.
#pragma once

#include <cstdint>

// A GL texture name for the image in the file of that name in the client
// directory, or 0 after "load_texture: can't open %s" (with the file's
// path) or a decoding error. The file is opened as every module-named file
// is (platform/confined_files.h): a regular file reached without links, so
// no name leads out of the directory and a FIFO can't stall the main thread.
uint32_t load_texture(const char* name);
// Takes at most one texture off the load queue and decodes it. true when one
// was taken.
bool texture_step();
// Every registered texture decoded again ("Can't reload texture %s!" for
// those that fail; they keep 0).
void reload_textures();
