// The file table. Every instance and thread shares it; a mutex guards it,
// since two event threads opening files at once would otherwise corrupt the
// slots, and one closing a stream that another is reading would leave the
// reader with a freed stream.
#include "world/clib/clib_file_table.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/confined_files.h"
#include "platform/write_quota.h"

struct FileTable {
    FileSlot slots[FILE_TABLE_MAX];
    int32_t count = 0;  // slots in use, 4 once set up
    bool host_input = false;
    FILE* empty_input = nullptr;  // what module reads see without the host's
};

static FileTable g_file_table;
static std::mutex g_file_table_lock;
static bool g_cleanup_registered = false;

static FILE* module_input(FileTable* table) {
    if (table->host_input) return stdin;
    if (!table->empty_input) table->empty_input = fopen("/dev/null", "r");
    if (!table->empty_input) table->empty_input = tmpfile();
    return table->empty_input;
}

// The standard streams are in place before any other use of the table.
static void ensure_slots(FileTable* table) {
    if (table->count) return;
    table->slots[FILE_HANDLE_STDIN].stream = module_input(table);
    table->slots[FILE_HANDLE_STDIN].readable = true;
    table->slots[FILE_HANDLE_STDOUT].stream = stdout;
    table->slots[FILE_HANDLE_STDERR].stream = stderr;
    table->count = FILE_HANDLE_FIRST_OPEN;
}

static bool valid_handle(const FileTable* table, int32_t handle) {
    return handle >= 1 && handle < table->count && table->slots[handle].stream;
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

void file_table_use_host_input(bool host_input) {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    g_file_table.host_input = host_input;
    if (g_file_table.count) g_file_table.slots[FILE_HANDLE_STDIN].stream = module_input(&g_file_table);
}

FileUse file_use(int32_t handle) {
    if (handle >= FILE_HANDLE_STDIN && handle <= FILE_HANDLE_STDERR) {
        // Slots 1-3 never change while modules run.
        std::lock_guard<std::mutex> guard(g_file_table_lock);
        ensure_slots(&g_file_table);
        FileSlot* slot = &g_file_table.slots[handle];
        return FileUse{slot->stream, slot, false};
    }
    g_file_table_lock.lock();
    ensure_slots(&g_file_table);
    if (!valid_handle(&g_file_table, handle)) {
        g_file_table_lock.unlock();
        return FileUse{nullptr, nullptr, false};
    }
    FileSlot* slot = &g_file_table.slots[handle];
    return FileUse{slot->stream, slot, true};
}

// Reading after writing needs a flush or a seek between the two; the seek
// also leaves the host's read buffer in order (a flush alone does not, for a
// character pushed back next).
static void begin_reading(FileUse* use) {
    if (use->slot->direction.exchange(FILE_READING) != FILE_WRITING) return;
    if (fseeko(use->stream, 0, SEEK_CUR) != 0) fflush(use->stream);
}

FileUse file_use_for_read(int32_t handle) {
    FileUse use = file_use(handle);
    if (!use.stream) return use;
    begin_reading(&use);
    use.slot->pushed_back.store(false);
    return use;
}

// Where a write of `bytes` would end, and whether the limits allow it; the
// growth is taken from the run's total.
static bool reserve_write(FileSlot* slot, FILE* stream, uint64_t bytes) {
    if (!slot->counted || bytes == 0) return true;
    int64_t limit = write_quota_file_limit();
    int64_t start = slot->append ? slot->size : (int64_t)ftello(stream);
    if (start < 0) start = slot->size;
    if (bytes > (uint64_t)limit || start > limit - (int64_t)bytes) return false;
    int64_t end = start + (int64_t)bytes;
    if (end > slot->size) {
        if (!write_quota_take(end - slot->size)) return false;
        slot->size = end;
    }
    return true;
}

FileUse file_use_for_write(int32_t handle, uint64_t bytes) {
    FileUse use = file_use(handle);
    if (!use.stream) return use;
    // Writing after reading needs a positioning between the two.
    if (use.slot->direction.load() == FILE_READING) {
        fseeko(use.stream, 0, SEEK_CUR);
        use.slot->pushed_back.store(false);
    }
    if (!reserve_write(use.slot, use.stream, bytes)) {
        file_release(&use);
        return FileUse{nullptr, nullptr, false, true};
    }
    use.slot->direction.store(FILE_WRITING);
    return use;
}

// A change of position ends a read or a write: either may follow.
FileUse file_use_for_seek(int32_t handle) {
    FileUse use = file_use(handle);
    if (!use.stream) return use;
    use.slot->pushed_back.store(false);
    use.slot->direction.store(FILE_IDLE);
    return use;
}

bool file_seek_allowed(const FileUse* use, int64_t target) {
    if (!use->stream || !use->slot->counted) return true;
    return target <= write_quota_file_limit();
}

int64_t file_known_size(const FileUse* use) {
    struct stat status;
    int64_t size = use->slot && use->slot->counted ? use->slot->size : 0;
    if (use->stream && fstat(fileno(use->stream), &status) == 0 && status.st_size > size)
        size = status.st_size;
    return size;
}

bool file_push_back(FileUse* use) {
    if (!use->stream || !use->slot->readable) return false;
    begin_reading(use);
    return !use->slot->pushed_back.exchange(true);
}

void file_release(FileUse* use) {
    if (use->locked) g_file_table_lock.unlock();
    use->stream = nullptr;
    use->slot = nullptr;
    use->locked = false;
}

int32_t file_table_reserve() {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    FileTable* table = &g_file_table;
    ensure_slots(table);
    int32_t handle = FILE_HANDLE_FIRST_OPEN;
    while (handle < table->count && (table->slots[handle].stream || table->slots[handle].reserved))
        ++handle;
    if (handle == table->count) {
        if (table->count >= FILE_TABLE_MAX) return 0;
        ++table->count;
    }
    table->slots[handle].reserved = true;
    return handle;
}

static void set_stream(FileSlot* slot, FILE* stream, const char* mode) {
    slot->stream = stream;
    slot->reserved = false;
    slot->counted = stream && mode && (mode[0] != 'r' || strchr(mode, '+'));
    slot->append = stream && mode && mode[0] == 'a';
    slot->readable = stream && mode && (mode[0] == 'r' || strchr(mode, '+'));
    slot->pushed_back.store(false);
    slot->direction.store(FILE_IDLE);
    struct stat status;
    slot->size = stream && fstat(fileno(stream), &status) == 0 ? (int64_t)status.st_size : 0;
}

// Closing the highest slot drops the empty slots below it as well.
static void trim_slots(FileTable* table) {
    while (table->count > FILE_HANDLE_FIRST_OPEN && !table->slots[table->count - 1].stream &&
           !table->slots[table->count - 1].reserved)
        --table->count;
}

void file_table_fill(int32_t handle, FILE* stream, const char* mode) {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    if (handle < FILE_HANDLE_FIRST_OPEN || handle >= g_file_table.count) return;
    set_stream(&g_file_table.slots[handle], stream, mode);
    trim_slots(&g_file_table);
}

void file_table_unreserve(int32_t handle) { file_table_fill(handle, nullptr, nullptr); }

int file_table_close(int32_t handle) {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    ensure_slots(&g_file_table);
    if (handle < FILE_HANDLE_FIRST_OPEN || !valid_handle(&g_file_table, handle)) return -1;
    FILE* stream = g_file_table.slots[handle].stream;
    set_stream(&g_file_table.slots[handle], nullptr, nullptr);
    trim_slots(&g_file_table);
    return fclose(stream);
}

int file_table_reopen(int32_t handle, const char* name, const char* mode) {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    ensure_slots(&g_file_table);
    if (handle < FILE_HANDLE_FIRST_OPEN || !valid_handle(&g_file_table, handle)) return 0;
    // The host's freopen leaks its stream object when the open fails, so
    // the new stream is opened beside the old one; the old one is flushed
    // first so that closing it cannot write into a file the open truncated.
    FileSlot* slot = &g_file_table.slots[handle];
    fflush(slot->stream);
    FILE* stream = confined_fopen(name, mode);
    fclose(slot->stream);
    set_stream(slot, stream, mode);
    trim_slots(&g_file_table);
    return stream ? 1 : 0;
}

void file_table_close_all() {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    FileTable* table = &g_file_table;
    ensure_slots(table);
    for (int32_t i = FILE_HANDLE_FIRST_OPEN; i < table->count; ++i) {
        if (table->slots[i].stream) fclose(table->slots[i].stream);
        set_stream(&table->slots[i], nullptr, nullptr);
    }
    table->count = FILE_HANDLE_FIRST_OPEN;
}

int32_t file_table_count() {
    std::lock_guard<std::mutex> guard(g_file_table_lock);
    ensure_slots(&g_file_table);
    return g_file_table.count;
}
