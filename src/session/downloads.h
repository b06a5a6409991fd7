// The download queue and the file transfer. Modules, textures and files that
// the client needs but may not have (or has in an old version) are asked for
// here; one background thread fetches them from the server one at a time
// over a connection of its own, sending the local copy's time so that the
// server can answer that it is current, and then tells the requesters.
//
// Every name goes through the client's confinement: a name that is not a
// plain relative name, that is one of the client's own files (its module,
// font, settings or log), or whose local file is a link, an executable or
// not a regular file, is refused by the queue (the requester is never told). What
// arrives is written to a temporary file in the client directory and put in
// place only once it is whole; it counts towards the disk quota of
// module-written data.
#pragma once

#include <cstdint>
#include <string>

#include "world/console.h"

struct Entity;
struct Module;
struct ModuleEntry;
struct TextureEntry;

// What the Downloads window shows, written under the GuiLock.
struct DownloadsView {
    bool visible = false;
    std::string files_needed = "0";
    std::string file_name = "-";
    std::string progress = "-";
    std::string speed = "-";
};
DownloadsView* downloads_view() REQUIRES(gui_lock());

// Bounds on what a module or server can make the queue hold.
enum { DOWNLOAD_QUEUE_LIMIT = 4096, DOWNLOAD_WAITERS_LIMIT = 1024 };
// An announced length beyond this ends the transfer as a receive error.
enum { DOWNLOAD_LENGTH_LIMIT = 256 * 1024 * 1024 };

// Sets up the queue and arranges for its cleanup at exit; 0.
int download_init();
void download_cleanup();

// 0 queued; 1 refused: the name is queued as another kind, breaks the
// naming rules, names a file that may not be replaced, or the queue is full.
int download_queue_module(const char* name, Entity* entity, ModuleEntry* entry, int32_t event,
                          int32_t first, int32_t second) EXCLUDES_LOCKS_AFTER_GUI;
int download_queue_texture(const char* name, TextureEntry* entry) EXCLUDES_LOCKS_AFTER_GUI;
// A plain file: when it is there, `event` is queued for the entity
// (identified by id and serial) in `module` (none: the entity's own).
int download_queue_file(const char* name, int32_t entity_id, uint64_t entity_serial, Module* module,
                        int32_t event, int32_t first, int32_t second) EXCLUDES_LOCKS_AFTER_GUI;
// The number of names queued and not yet taken by the thread.
int download_files_needed() EXCLUDES_LOCKS_AFTER_GUI;

// Starts a file-transfer thread (raising the worker count first). 1 started.
int download_thread_start();
// Ends what the transfer threads wait for in their connections (shutdown).
void download_interrupt();
