#include "world/textures.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "platform/confined_files.h"
#include "platform/sync.h"
#include "world/console.h"
#include "world/locks.h"

// Several VM threads may register at once: the tree (its root and every
// entry's links) has a lock of its own, a leaf.
static Mutex g_registry_lock ACQUIRED_AFTER(g_locks->part_pool) ACQUIRED_BEFORE(g_locks->texture_queue);
static TextureEntry* g_root GUARDED_BY(g_registry_lock) = nullptr;
static size_t g_entries GUARDED_BY(g_registry_lock) = 0;
static std::atomic<TextureDownloadRequest> g_download_request{nullptr};

static std::deque<TextureEntry*> g_load_queue GUARDED_BY(g_locks->texture_queue);

void texture_registry_set_download_request(TextureDownloadRequest request) {
    g_download_request.store(request);
}

TextureEntry* request_texture(const char* name) {
    // A texture is a file like any a module names: a name outside the rules
    // is never registered, so it is never opened either (the reload after a
    // new window opens every registered name).
    if (!confined_name_valid(name)) return nullptr;
    TextureEntry* entry = nullptr;
    {
        LockGuard hold(g_registry_lock);
        TextureEntry** link = &g_root;
        while (*link) {
            int order = strcmp(name, (*link)->name);
            if (order == 0) return *link;
            link = order < 0 ? &(*link)->left : &(*link)->right;
        }
        if (g_entries >= TEXTURE_REGISTRY_LIMIT) return nullptr;
        entry = new (std::nothrow) TextureEntry;
        if (!entry) return nullptr;
        entry->name = strdup(name);
        if (!entry->name) {
            delete entry;
            return nullptr;
        }
        *link = entry;
        ++g_entries;
    }
    TextureDownloadRequest request = g_download_request.load();
    if (request && request(entry, name) == 1) console_printf("Can't queue download of texture %s", name);
    return entry;
}

static void visit_tree(TextureEntry* entry, void (*visit)(TextureEntry*, void*), void* user)
    REQUIRES(g_registry_lock) {
    // Without recursion: names that arrive in order make the tree a list.
    std::vector<TextureEntry*> stack;
    if (entry) stack.push_back(entry);
    while (!stack.empty()) {
        TextureEntry* top = stack.back();
        stack.pop_back();
        visit(top, user);
        if (top->right) stack.push_back(top->right);
        if (top->left) stack.push_back(top->left);
    }
}

// The entries are listed under the lock (a registration meanwhile links a
// new one into the tree) and visited after it: a visit may take other locks
// (the reload reports on the Console). Entries are freed only at exit.
void texture_registry_visit(void (*visit)(TextureEntry*, void*), void* user) {
    std::vector<TextureEntry*> entries;
    {
        LockGuard hold(g_registry_lock);
        visit_tree(g_root, [](TextureEntry* entry, void* all) {
            static_cast<std::vector<TextureEntry*>*>(all)->push_back(entry);
        }, &entries);
    }
    for (TextureEntry* entry : entries) visit(entry, user);
}

void free_texture_registry() {
    LockGuard hold(g_registry_lock);
    std::vector<TextureEntry*> entries;
    visit_tree(g_root, [](TextureEntry* entry, void* all) {
        static_cast<std::vector<TextureEntry*>*>(all)->push_back(entry);
    }, &entries);
    for (TextureEntry* entry : entries) {
        free(entry->name);
        delete entry;
    }
    g_root = nullptr;
    g_entries = 0;
    if (g_locks) {
        LockGuard queue(g_locks->texture_queue);
        g_load_queue.clear();
    }
}

void texture_queue_put(TextureEntry* entry) {
    LockGuard hold(g_locks->texture_queue);
    g_load_queue.push_back(entry);
}

TextureEntry* texture_queue_take() {
    LockGuard hold(g_locks->texture_queue);
    if (g_load_queue.empty()) return nullptr;
    TextureEntry* entry = g_load_queue.front();
    g_load_queue.pop_front();
    return entry;
}
