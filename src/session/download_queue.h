// The queue's records, between the queue and the file-transfer thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Module;
struct ModuleEntry;
struct TextureEntry;

enum DownloadFlags { DOWNLOAD_TEXTURE = 1, DOWNLOAD_MODULE = 2 };

// Who to tell: the entity by id and serial (it may be deleted meanwhile),
// the module the event runs in for a plain file (none: the entity's own).
struct DownloadWaiter {
    int32_t entity_id;
    uint64_t entity_serial;
    Module* module;
    int32_t event;
    int32_t first, second;
};

struct DownloadEntry {
    std::string name;
    ModuleEntry* module = nullptr;    // a module download's registry entry
    TextureEntry* texture = nullptr;  // a texture download's entry
    std::vector<DownloadWaiter> waiters;
    uint32_t flags = 0;  // DownloadFlags; neither: a plain file
};

// The head entry, taken off the queue (the thread owns it then); none.
DownloadEntry* download_take();
bool download_queue_empty();
// Puts a taken entry back at the head, counted again: a transfer that was
// ended before the file came asks for it first when it starts anew.
void download_put_back(DownloadEntry* entry);
// Adds to the count of files needed and shows it (takes the GuiLock).
void downloads_count_changed(int by);
