// The module registry: an unbalanced search tree of module file names.
//
// Lookups come from the main thread, the event threads and entity creation,
// so walking and inserting happen under one mutex; two unguarded inserts
// could otherwise hang one new entry over the other. The file transfer
// stores a finished Module into an existing entry without taking it (one
// pointer, written once).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/confined_files.h"
#include "platform/last_error.h"
#include "platform/sync.h"
#include "vm/module.h"

// The mutex is taken with at most OpenLock held and guards the tree's links
// (world/locks.h has its place in the lock order).
struct ModuleRegistry {
    Mutex mutex;
    ModuleEntry* root GUARDED_BY(mutex) = nullptr;
};
static ModuleRegistry g_registry;
static std::atomic<ModuleDownloadRequest> g_download_request{nullptr};
static std::atomic<ModuleMessageSink> g_message_sink{nullptr};

void module_registry_set_download_request(ModuleDownloadRequest request) {
    g_download_request.store(request);
}

void module_registry_set_message_sink(ModuleMessageSink sink) { g_message_sink.store(sink); }

static void registry_message(const char* format, const char* name) {
    std::string text;
    int length = snprintf(nullptr, 0, format, name);
    if (length < 0) return;
    text.resize((size_t)length + 1);
    snprintf(text.data(), text.size(), format, name);
    text.resize((size_t)length);
    ModuleMessageSink sink = g_message_sink.load();
    if (sink)
        sink(text.c_str());
    else
        fprintf(stderr, "%s\n", text.c_str());
}

// Byte-wise unsigned compare; a prefix sorts first.
static int compare_names(const char* a, const char* b) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return (int)*x - (int)*y;
}

// Finds `name`, or the entry it would hang under and on which side.
static ModuleEntry* find_entry(const char* name, ModuleEntry** parent, int* side) REQUIRES(g_registry.mutex) {
    ModuleEntry* node = g_registry.root;
    *parent = nullptr;
    *side = 0;
    while (node) {
        int order = compare_names(name, node->name);
        if (order == 0) return node;
        *parent = node;
        *side = order;
        node = order < 0 ? node->left : node->right;
    }
    return nullptr;
}

static ModuleEntry* new_entry(const char* name, Module* module) {
    ModuleEntry* entry = new (std::nothrow) ModuleEntry;
    if (!entry) return nullptr;
    entry->name = strdup(name);
    if (!entry->name) {
        delete entry;
        return nullptr;
    }
    entry->module = module;
    return entry;
}

static void link_entry(ModuleEntry* entry, ModuleEntry* parent, int side) REQUIRES(g_registry.mutex) {
    if (!parent)
        g_registry.root = entry;
    else if (side < 0)
        parent->left = entry;
    else
        parent->right = entry;
}

static void request_download(const char* name, Entity* entity, ModuleEntry* entry) {
    ModuleDownloadRequest request = g_download_request.load();
    if (!request) return;
    if (request(entity, entry, name) == 1) registry_message("Can't queue download of module %s", name);
}

ModuleEntry* lookup_module(const char* name, Entity* entity, bool load) {
    if (!name) {
        set_last_error(ERROR_INVALID_DATA);
        return nullptr;
    }
    // A module name is a file name in the client directory, under the same
    // rules as every file a module or server names: no entry, no download.
    if (!confined_name_valid(name)) {
        registry_message("Can't load module %s!", name);
        set_last_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ModuleEntry* entry = nullptr;
    bool ask_download = false;
    bool load_failed = false;
    {
        // Held across the disk read so that two threads loading one name
        // can't both add it.
        LockGuard lock(g_registry.mutex);
        ModuleEntry* parent = nullptr;
        int side = 0;
        entry = find_entry(name, &parent, &side);
        if (entry) {
            ask_download = entry->module == nullptr && entity != nullptr;
        } else {
            Module* module = nullptr;
            if (load) {
                module = module_read_confined(name);
                load_failed = module == nullptr;
            }
            if (!load_failed) {
                entry = new_entry(name, module);
                if (!entry) {
                    module_free(module);
                    set_last_error(ERROR_FILE_NOT_FOUND);
                    return nullptr;
                }
                link_entry(entry, parent, side);
                ask_download = module == nullptr && entity != nullptr;
            }
        }
    }
    // Outside the lock: the download queue and the console take their own.
    if (load_failed) {
        registry_message("Can't load module %s!", name);
        return nullptr;
    }
    if (ask_download) request_download(name, entity, entry);
    return entry;
}

static void free_entry(ModuleEntry* entry) {
    free(entry->name);
    if (entry->module) module_free(entry->module);
    delete entry;
}

void free_module_registry() {
    LockGuard lock(g_registry.mutex);
    // Post-order without recursion (names arriving in sorted order make the
    // tree a list as deep as it is long): each link is cut as the walk goes
    // down it, so an entry is freed once both its subtrees are gone.
    std::vector<ModuleEntry*> stack;
    ModuleEntry* root = g_registry.root;
    g_registry.root = nullptr;
    try {
        if (root) stack.push_back(root);
        while (!stack.empty()) {
            ModuleEntry* top = stack.back();
            ModuleEntry* child = top->left ? top->left : top->right;
            if (child) {
                (top->left ? top->left : top->right) = nullptr;
                stack.push_back(child);
            } else {
                stack.pop_back();
                free_entry(top);
            }
        }
    } catch (const std::bad_alloc&) {
        // No memory for the walk: the remaining entries are left allocated
        // (this only happens at shutdown).
    }
}
