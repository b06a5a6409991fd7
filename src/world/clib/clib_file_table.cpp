// The file tables. A table is shared by every run of its C library state
// (on the client, every instance and thread); a mutex guards it, since two
// event threads opening files at once would otherwise corrupt the slots,
// and one closing a stream that another is reading would leave the reader
// with a freed stream.
#include "world/clib/clib_file_table.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/confined_files.h"
#include "platform/sync.h"
#include "platform/write_quota.h"
#include "world/clib/clib_state.h"

// A file-table lock is a leaf: only the log-name lock (a confined open) is
// taken under it.
struct FileTable {
    Mutex lock;
    FileSlot slots[FILE_TABLE_MAX] GUARDED_BY(lock);
    int32_t count GUARDED_BY(lock) = 0;  // slots in use, 4 once set up
    int32_t limit GUARDED_BY(lock) = FILE_TABLE_MAX;
    bool host_input GUARDED_BY(lock) = false;
    FILE* empty_input GUARDED_BY(lock) = nullptr;  // what module reads see without the host's
    WriteQuota* quota = nullptr;  // set before the table is shared
};

static FileTable g_process_table;
static bool g_cleanup_registered = false;

static FileTable* current_table() { return clib_state_current()->files; }

static void set_stream(FileSlot* slot, FILE* stream, const char* mode) {
    slot->stream = stream;
    slot->reserved = false;
    slot->counted = stream && mode && (mode[0] != 'r' || strchr(mode, '+'));
    slot->append = stream && mode && mode[0] == 'a';
    slot->readable = stream && mode && (mode[0] == 'r' || strchr(mode, '+'));
    slot->pushed_back.store(false);
    slot->direction.store(FILE_IDLE);
    slot->used.store(false);
    struct stat status;
    slot->size = stream && fstat(fileno(stream), &status) == 0 ? (int64_t)status.st_size : 0;
}

static FILE* module_input(FileTable* table) REQUIRES(table->lock) {
    if (table->host_input) return stdin;
    if (!table->empty_input) table->empty_input = fopen("/dev/null", "r");
    if (!table->empty_input) table->empty_input = tmpfile();
    return table->empty_input;
}

// The standard streams are in place before any other use of the table.
static void ensure_slots(FileTable* table) REQUIRES(table->lock) {
    if (table->count) return;
    if (!table->quota) table->quota = write_quota_process();
    table->slots[FILE_HANDLE_STDIN].stream = module_input(table);
    table->slots[FILE_HANDLE_STDIN].readable = true;
    table->slots[FILE_HANDLE_STDOUT].stream = stdout;
    table->slots[FILE_HANDLE_STDERR].stream = stderr;
    table->count = FILE_HANDLE_FIRST_OPEN;
}

static bool valid_handle(const FileTable* table, int32_t handle) REQUIRES(table->lock) {
    return handle >= 1 && handle < table->count && table->slots[handle].stream;
}

static void close_streams(FileTable* table) REQUIRES(table->lock) {
    ensure_slots(table);
    for (int32_t i = FILE_HANDLE_FIRST_OPEN; i < table->count; ++i) {
        if (table->slots[i].stream) fclose(table->slots[i].stream);
        set_stream(&table->slots[i], nullptr, nullptr);
    }
    table->count = FILE_HANDLE_FIRST_OPEN;
}

static void file_table_exit() {
    LockGuard guard(g_process_table.lock);
    close_streams(&g_process_table);
}

void file_table_init() {
    LockGuard guard(g_process_table.lock);
    ensure_slots(&g_process_table);
    if (!g_cleanup_registered) {
        g_cleanup_registered = true;
        atexit(file_table_exit);
    }
}

FileTable* file_table_process() { return &g_process_table; }

FileTable* file_table_create(int32_t slots, WriteQuota* quota) {
    FileTable* table = new (std::nothrow) FileTable;
    if (!table) return nullptr;
    LockGuard guard(table->lock);
    table->limit = slots < FILE_HANDLE_FIRST_OPEN ? FILE_HANDLE_FIRST_OPEN
                 : slots > FILE_TABLE_MAX         ? FILE_TABLE_MAX
                                                  : slots;
    table->quota = quota;
    ensure_slots(table);
    return table;
}

void file_table_free(FileTable* table) {
    if (!table || table == &g_process_table) return;
    {
        LockGuard guard(table->lock);
        close_streams(table);
        if (table->empty_input) fclose(table->empty_input);
    }
    delete table;
}

void file_table_use_host_input(bool host_input) {
    FileTable* table = current_table();
    LockGuard guard(table->lock);
    table->host_input = host_input;
    if (table->count) table->slots[FILE_HANDLE_STDIN].stream = module_input(table);
}

// Marking the stream used is what later refuses a change of its buffering.
// (Unchecked: a use of slot 4 up returns with the table's lock held, which
// file_release gives up.)
static FileUse borrow(int32_t handle, bool mark_used) NO_THREAD_SAFETY_ANALYSIS {
    FileTable* table = current_table();
    if (handle >= FILE_HANDLE_STDIN && handle <= FILE_HANDLE_STDERR) {
        // Slots 1-3 never change while modules run.
        LockGuard guard(table->lock);
        ensure_slots(table);
        FileSlot* slot = &table->slots[handle];
        if (mark_used) slot->used.store(true);
        return FileUse{slot->stream, slot, nullptr};
    }
    table->lock.lock();
    ensure_slots(table);
    if (!valid_handle(table, handle)) {
        table->lock.unlock();
        return FileUse{nullptr, nullptr, nullptr};
    }
    FileSlot* slot = &table->slots[handle];
    if (mark_used) slot->used.store(true);
    return FileUse{slot->stream, slot, table};
}

FileUse file_use(int32_t handle) { return borrow(handle, true); }

static FileUse refuse(FileUse* use) {
    file_release(use);
    return FileUse{nullptr, nullptr, nullptr, true};
}

// Reading after writing needs a flush or a seek between the two; the seek
// also leaves the host's read buffer in order (a flush alone does not, for a
// character pushed back next).
static void settle_write(FILE* stream) {
    if (fseeko(stream, 0, SEEK_CUR) != 0) fflush(stream);
}

static void begin_reading(FileUse* use) {
    if (use->slot->direction.exchange(FILE_READING) == FILE_WRITING) settle_write(use->stream);
}

// A stream not open for reading is not read at all: the standard output and
// error are the host's own, and a failed read would set their indicators.
FileUse file_use_for_read(int32_t handle) {
    FileUse use = file_use(handle);
    if (!use.stream) return use;
    if (!use.slot->readable) return refuse(&use);
    begin_reading(&use);
    use.slot->pushed_back.store(false);
    return use;
}

// Where a write of `bytes` would end, and whether the limits allow it; the
// growth is taken from the quota's total.
static bool reserve_write(WriteQuota* quota, FileSlot* slot, FILE* stream, uint64_t bytes) {
    if (!slot->counted || bytes == 0) return true;
    int64_t limit = quota->file_limit.load();
    int64_t start = slot->append ? slot->size : (int64_t)ftello(stream);
    if (start < 0) start = slot->size;
    if (bytes > (uint64_t)limit || start > limit - (int64_t)bytes) return false;
    int64_t end = start + (int64_t)bytes;
    if (end > slot->size) {
        if (!write_quota_take_from(quota, end - slot->size)) return false;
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
    if (!reserve_write(current_table()->quota, use.slot, use.stream, bytes))
        return refuse(&use);
    use.slot->direction.store(FILE_WRITING);
    return use;
}

// A change of position ends a read or a write, but only if it happens: a
// seek that is refused or fails leaves the stream as it was. So a pending
// write is settled first, as before a read, and a read stays a read until
// the seek is done.
FileUse file_use_for_seek(int32_t handle) {
    FileUse use = file_use(handle);
    if (!use.stream) return use;
    if (use.slot->direction.load() == FILE_WRITING) {
        settle_write(use.stream);
        use.slot->direction.store(FILE_IDLE);
    }
    return use;
}

void file_seek_done(FileUse* use) {
    use->slot->pushed_back.store(false);
    use->slot->direction.store(FILE_IDLE);
}

// Borrowed without marking the stream used: the check is of what came
// before. The standard streams are the host's own and keep its buffering.
FileUse file_use_for_buffering(int32_t handle) {
    FileUse use = borrow(handle, false);
    if (use.stream && (handle < FILE_HANDLE_FIRST_OPEN || use.slot->used.load())) return refuse(&use);
    return use;
}

FileUse file_use_for_flush(int32_t handle) {
    FileUse use = file_use(handle);
    if (use.stream && use.slot->direction.load() == FILE_READING) return refuse(&use);
    return use;
}

bool file_seek_allowed(const FileUse* use, int64_t target) {
    if (!use->stream || !use->slot->counted) return true;
    return target <= current_table()->quota->file_limit.load();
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

// (Unchecked: gives up the lock borrow took in another function.)
void file_release(FileUse* use) NO_THREAD_SAFETY_ANALYSIS {
    if (use->locked) use->locked->lock.unlock();
    use->stream = nullptr;
    use->slot = nullptr;
    use->locked = nullptr;
}

int32_t file_table_reserve() {
    FileTable* table = current_table();
    LockGuard guard(table->lock);
    ensure_slots(table);
    int32_t handle = FILE_HANDLE_FIRST_OPEN;
    while (handle < table->count && (table->slots[handle].stream || table->slots[handle].reserved))
        ++handle;
    if (handle == table->count) {
        if (table->count >= table->limit) return 0;
        ++table->count;
    }
    table->slots[handle].reserved = true;
    return handle;
}

// Closing the highest slot drops the empty slots below it as well.
static void trim_slots(FileTable* table) REQUIRES(table->lock) {
    while (table->count > FILE_HANDLE_FIRST_OPEN && !table->slots[table->count - 1].stream &&
           !table->slots[table->count - 1].reserved)
        --table->count;
}

void file_table_fill(int32_t handle, FILE* stream, const char* mode) {
    FileTable* table = current_table();
    LockGuard guard(table->lock);
    if (handle < FILE_HANDLE_FIRST_OPEN || handle >= table->count) return;
    set_stream(&table->slots[handle], stream, mode);
    trim_slots(table);
}

void file_table_unreserve(int32_t handle) { file_table_fill(handle, nullptr, nullptr); }

int file_table_close(int32_t handle) {
    FileTable* table = current_table();
    LockGuard guard(table->lock);
    ensure_slots(table);
    if (handle < FILE_HANDLE_FIRST_OPEN || !valid_handle(table, handle)) return -1;
    FILE* stream = table->slots[handle].stream;
    set_stream(&table->slots[handle], nullptr, nullptr);
    trim_slots(table);
    return fclose(stream);
}

int file_table_reopen(int32_t handle, const char* name, const char* mode) {
    FileTable* table = current_table();
    LockGuard guard(table->lock);
    ensure_slots(table);
    if (handle < FILE_HANDLE_FIRST_OPEN || !valid_handle(table, handle)) return 0;
    // The host's freopen leaks its stream object when the open fails, so
    // the new stream is opened beside the old one; the old one is flushed
    // first so that closing it cannot write into a file the open truncated.
    FileSlot* slot = &table->slots[handle];
    fflush(slot->stream);
    FILE* stream = confined_fopen(name, mode);
    fclose(slot->stream);
    set_stream(slot, stream, mode);
    trim_slots(table);
    return stream ? 1 : 0;
}

void file_table_close_all() {
    FileTable* table = current_table();
    LockGuard guard(table->lock);
    close_streams(table);
}

int32_t file_table_count() {
    FileTable* table = current_table();
    LockGuard guard(table->lock);
    ensure_slots(table);
    return table->count;
}
