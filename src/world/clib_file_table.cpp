// The file table. Every instance and thread shares it; a mutex guards it,
// since two event threads opening files at once would otherwise corrupt the
// slot array, and one closing a stream that another is reading would leave
// the reader with a freed stream.
#include "world/clib_file_table.h"

#include <cstdlib>
#include <mutex>

#include "world/clib.h"

static FileTable g_file_table;
static std::mutex g_file_table_lock;
static bool g_cleanup_registered = false;

// The standard streams are in place before any other use of the table.
static void ensure_slots(FileTable* table) {
    if (!table->slots.empty()) return;
    table->slots = {nullptr, stdin, stdout, stderr};
}

static bool valid_handle(const FileTable* table, int32_t handle) {
    return handle >= 1 && (size_t)handle < table->slots.size() && table->slots[handle];
}

static void file_table_exit() { file_table_close_all(); }

void file_table_init() {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    ensure_slots(&g_file_table);
    if (!g_cleanup_registered) {
        g_cleanup_registered = true;
        atexit(file_table_exit);
    }
}

FileUse file_use(int32_t handle) {
    if (handle >= FILE_HANDLE_STDIN && handle <= FILE_HANDLE_STDERR) {
        // Slots 1-3 never change after the table is set up.
        std::lock_guard<std::mutex> guard(g_file_table_lock);
        ensure_slots(&g_file_table);
        return FileUse{g_file_table.slots[handle], false};
    }
    g_file_table_lock.lock();
    ensure_slots(&g_file_table);
    if (!valid_handle(&g_file_table, handle)) {
        g_file_table_lock.unlock();
        return FileUse{nullptr, false};
    }
    return FileUse{g_file_table.slots[handle], true};
}

void file_release(FileUse* use) {
    if (use->locked) g_file_table_lock.unlock();
    use->stream = nullptr;
    use->locked = false;
}

int32_t file_table_add(FILE* stream) {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    ensure_slots(&g_file_table);
    std::vector<FILE*>& slots = g_file_table.slots;
    for (size_t i = FILE_HANDLE_FIRST_OPEN; i < slots.size(); ++i) {
        if (!slots[i]) {
            slots[i] = stream;
            return (int32_t)i;
        }
    }
    if (slots.size() >= FILE_TABLE_MAX) return 0;
    slots.push_back(stream);
    return (int32_t)(slots.size() - 1);
}

// Closing the highest slot drops the empty slots below it as well.
static void trim_slots(FileTable* table) {
    while (table->slots.size() > FILE_HANDLE_FIRST_OPEN && !table->slots.back())
        table->slots.pop_back();
}

int file_table_close(int32_t handle) {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    ensure_slots(&g_file_table);
    if (handle < FILE_HANDLE_FIRST_OPEN || !valid_handle(&g_file_table, handle)) return -1;
    FILE* stream = g_file_table.slots[handle];
    g_file_table.slots[handle] = nullptr;
    trim_slots(&g_file_table);
    return fclose(stream);
}

int file_table_reopen(int32_t handle, const char* host_path, const char* mode) {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    ensure_slots(&g_file_table);
    if (handle < FILE_HANDLE_FIRST_OPEN || !valid_handle(&g_file_table, handle)) return 0;
    // The host's freopen leaks its stream object when the open fails, so
    // the new stream is opened beside the old one; the old one is flushed
    // first so that closing it cannot write into a file the open truncated.
    FILE* old = g_file_table.slots[handle];
    fflush(old);
    FILE* stream = fopen(host_path, mode);
    fclose(old);
    g_file_table.slots[handle] = stream;
    return stream ? 1 : 0;
}

void file_table_close_all() {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    ensure_slots(&g_file_table);
    std::vector<FILE*>& slots = g_file_table.slots;
    for (size_t i = FILE_HANDLE_FIRST_OPEN; i < slots.size(); ++i)
        if (slots[i]) fclose(slots[i]);
    slots.resize(FILE_HANDLE_FIRST_OPEN);
    slots.shrink_to_fit();
}

int32_t file_table_count() {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    ensure_slots(&g_file_table);
    return (int32_t)g_file_table.slots.size();
}
