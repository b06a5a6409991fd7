// The download queue: one entry per name waiting to be fetched, each with
// the requesters to tell when it is there.
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "session/download_queue.h"
#include "session/downloads.h"
#include "platform/confined_files.h"
#include "platform/sync.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/locks.h"

// The download-queue lock: after OpenLock (a module lookup in a native asks
// for the download), before the GuiLock (the Downloads count).
static Mutex g_queue_lock ACQUIRED_AFTER(g_locks->open) ACQUIRED_BEFORE(g_gui_lock);
// Entries in the queue change under its lock; the one the transfer has
// taken is the transfer's until it puts it back or frees it.
static std::deque<DownloadEntry*> g_queue GUARDED_BY(g_queue_lock);
static int g_files_needed GUARDED_BY(g_gui_lock) = 0;
static DownloadsView g_view GUARDED_BY(g_gui_lock);
static bool g_initialised = false;  // the main thread's

DownloadsView* downloads_view() { return &g_view; }

int download_files_needed() {
    RecursiveLockGuard gui(gui_lock());
    return g_files_needed;
}

void downloads_count_changed(int by) {
    RecursiveLockGuard gui(gui_lock());
    g_files_needed += by;
    g_view.files_needed = std::to_string(g_files_needed);
}

int download_init() {
    if (!g_initialised) {
        g_initialised = true;
        atexit(download_cleanup);
    }
    return 0;
}

void download_cleanup() {
    LockGuard hold(g_queue_lock);
    for (DownloadEntry* entry : g_queue) delete entry;
    g_queue.clear();
}

// A name the transfer may write: plain and relative, not one of the
// client's own files, and its local file either missing or a regular file
// without execute bits, reached without any link.
static bool replaceable_name(const char* name) {
    if (!confined_name_valid(name) || confined_name_protected(name)) return false;
    struct stat status;
    if (confined_stat(name, &status) == 0) return !(status.st_mode & 0111);
    return errno == ENOENT;
}

// Find-or-add: the entry of that name, or a new one at the tail; none when
// the queue is full.
static DownloadEntry* find_or_add(const char* name) REQUIRES(g_queue_lock) {
    for (DownloadEntry* entry : g_queue)
        if (entry->name == name) return entry;
    if (g_queue.size() >= DOWNLOAD_QUEUE_LIMIT) return nullptr;
    DownloadEntry* entry = new DownloadEntry;
    entry->name = name;
    g_queue.push_back(entry);
    // Under the GuiLock, after the queue lock: the order the two are taken in.
    downloads_count_changed(+1);
    return entry;
}

static void wake_transfer() {
    if (g_locks) event_set(&g_locks->transfer_signal);
}

static int add_waiter(DownloadEntry* entry, const DownloadWaiter& waiter) {
    if (entry->waiters.size() >= DOWNLOAD_WAITERS_LIMIT) return 1;
    entry->waiters.push_back(waiter);
    return 0;
}

int download_queue_module(const char* name, Entity* entity, ModuleEntry* target, int32_t event,
                          int32_t first, int32_t second) {
    if (!name || !replaceable_name(name)) return 1;
    {
        LockGuard hold(g_queue_lock);
        DownloadEntry* entry = find_or_add(name);
        if (!entry || (entry->flags & DOWNLOAD_TEXTURE)) return 1;
        entry->flags |= DOWNLOAD_MODULE;
        entry->module = target;
        DownloadWaiter waiter{entity ? entity->id : -1, entity ? entity->serial : 0, nullptr, event,
                              first, second};
        if (entity && add_waiter(entry, waiter) != 0) return 1;
    }
    wake_transfer();
    return 0;
}

int download_queue_texture(const char* name, TextureEntry* target) {
    if (!name || !replaceable_name(name)) return 1;
    {
        LockGuard hold(g_queue_lock);
        DownloadEntry* entry = find_or_add(name);
        if (!entry || (entry->flags & DOWNLOAD_MODULE)) return 1;
        entry->flags |= DOWNLOAD_TEXTURE;
        entry->texture = target;
    }
    wake_transfer();
    return 0;
}

int download_queue_file(const char* name, int32_t entity_id, uint64_t entity_serial, Module* module,
                        int32_t event, int32_t first, int32_t second) {
    if (!name || !replaceable_name(name)) return 1;
    {
        LockGuard hold(g_queue_lock);
        DownloadEntry* entry = find_or_add(name);
        if (!entry || (entry->flags & (DOWNLOAD_MODULE | DOWNLOAD_TEXTURE))) return 1;
        if (add_waiter(entry, DownloadWaiter{entity_id, entity_serial, module, event, first, second}) != 0)
            return 1;
    }
    wake_transfer();
    return 0;
}

DownloadEntry* download_take() {
    LockGuard hold(g_queue_lock);
    if (g_queue.empty()) return nullptr;
    DownloadEntry* entry = g_queue.front();
    g_queue.pop_front();
    return entry;
}

bool download_queue_empty() {
    LockGuard hold(g_queue_lock);
    return g_queue.empty();
}

void download_put_back(DownloadEntry* entry) {
    {
        LockGuard hold(g_queue_lock);
        g_queue.push_front(entry);
        downloads_count_changed(+1);
    }
    wake_transfer();
}
