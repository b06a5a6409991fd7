// Textures by file name: the registry that drawing lists refer to, and the
// queue of textures waiting for the main thread to decode them.
//
// The first request for a name registers it and asks the file transfer to
// make sure the file is present and current; once it is, the transfer puts
// the entry on the load queue, and the main thread (which owns the GL
// context) decodes one queued texture per pass of its loop. Decoding and GL
// live with the window; this is the bookkeeping both sides share.
#pragma once

#include <atomic>
#include <cstdint>

struct TextureEntry {
    TextureEntry* left = nullptr;  // the registry's links: under its lock
    TextureEntry* right = nullptr;
    std::atomic<uint32_t> gl_name{0};  // 0 until a decode succeeds
    char* name = nullptr;              // set before the entry is linked
};

// More names than this are not registered (request_texture gives none).
enum { TEXTURE_REGISTRY_LIMIT = 65536 };

// How the registry asks for a texture's file: wired by the file transfer.
// 0 queued, 1 refused (the name is being fetched as a module).
typedef int (*TextureDownloadRequest)(TextureEntry* entry, const char* name);
void texture_registry_set_download_request(TextureDownloadRequest request);

// The entry for a name, registered and asked for on the first request;
// none for a name outside the confined-file rules (platform/confined_files.h)
// or past the limit. Safe from several threads at once.
TextureEntry* request_texture(const char* name);
// Every entry, parents before their subtrees (reload after a new context).
void texture_registry_visit(void (*visit)(TextureEntry* entry, void* user), void* user);
void free_texture_registry();

// The load queue: the file transfer puts, the main thread takes.
void texture_queue_put(TextureEntry* entry);
TextureEntry* texture_queue_take();  // none when empty
