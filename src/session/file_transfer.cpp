// The file-transfer thread and its protocol: one request at a time over a
// connection of its own (request byte 4, the local file's time, the name;
// answers 4 with the content, 5 missing, 8 current), the file put in place
// once whole, and the requesters told.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/connection.h"
#include "session/download_queue.h"
#include "session/downloads.h"
#include "world/session_state.h"
#include "platform/client_dir.h"
#include "platform/clock.h"
#include "platform/confined_files.h"
#include "platform/sole_worker.h"
#include "platform/threads.h"
#include "platform/write_quota.h"
#include "vm/module.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/locks.h"
#include "world/textures.h"

namespace {

enum { REQUEST_FILE = 4, ANSWER_CONTENT = 4, ANSWER_MISSING = 5, ANSWER_CURRENT = 8 };
enum { BLOCK_SIZE = 1024, WRITE_SIZE = 65536 };

enum Outcome {
    FINISHED,  // the file is there: tell the requesters
    DROPPED,   // nothing to tell, the connection goes on
    FATAL,     // the connection is lost: the thread ends
    STOPPED,   // shutdown
};

void transfer_thread(void*);
void interrupt_transfer();

// The one file-transfer thread and its connection, which lives as long as
// one run of the thread.
SoleWorker g_worker{transfer_thread, nullptr, interrupt_transfer, {}, false, {false}};
Connection g_connection{};

// What a replacing start ends: the connection's receive, or the wait for
// the queue.
void interrupt_transfer() {
    session_interrupt_connection(&g_connection);
    if (g_locks) event_set(&g_locks->transfer_signal);
}

// Shutdown, or a newer native 207 that replaces this run.
bool ending() { return shutdown_requested() || sole_worker_superseded(&g_worker); }

void set_view(const char* file, const char* progress, const char* speed) {
    RecursiveLockGuard gui(gui_lock());
    DownloadsView* view = downloads_view();
    if (file) view->file_name = file;
    if (progress) view->progress = progress;
    if (speed) view->speed = speed;
}

void set_visible(bool visible) {
    RecursiveLockGuard gui(gui_lock());
    downloads_view()->visible = visible;
}

// Exactly n bytes; false when the connection closes first (or shutdown
// comes between two receives).
bool receive_exactly(Connection* connection, uint8_t* buffer, int n) {
    int got = 0;
    while (got < n) {
        int r = connection_receive(connection, buffer + got, n - got);
        if (r <= 0) return false;
        got += r;
        if (got < n && ending()) return false;
    }
    return true;
}

// The local file's time in the server's clock (plus 10 s); 0 without one.
int32_t local_time(const char* name) {
    struct stat status;
    if (confined_stat(name, &status) != 0) return 0;
    return (int32_t)((uint32_t)status.st_mtime + (uint32_t)g_session.clock_offset.load());
}

// A new temporary file in the client directory, so that the rename that
// puts it in place never crosses file systems. Its descriptor, or -1.
int create_temporary(std::string* name) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = "u3d-download-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
                ".part";
        int fd = confined_open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Receives and throws away n bytes: a file that can't be stored is skipped,
// and the connection stays in step.
bool discard(Connection* connection, int32_t n) {
    uint8_t buffer[BLOCK_SIZE];
    while (n > 0) {
        int r = connection_receive(connection, buffer, n < BLOCK_SIZE ? n : BLOCK_SIZE);
        if (r <= 0) return false;
        n -= r;
    }
    return true;
}

Outcome receive_file(Connection* connection, const DownloadEntry* entry) {
    uint8_t length_bytes[4];
    if (!receive_exactly(connection, length_bytes, 4)) return ending() ? STOPPED : FATAL;
    int32_t length = (int32_t)((uint32_t)length_bytes[0] | (uint32_t)length_bytes[1] << 8 |
                               (uint32_t)length_bytes[2] << 16 | (uint32_t)length_bytes[3] << 24);
    if (length < 0 || length > DOWNLOAD_LENGTH_LIMIT) return FATAL;
    if (!write_quota_take(length)) {
        console_printf("Can't store %s: the disk quota for downloads is spent", entry->name.c_str());
        return discard(connection, length) ? DROPPED : FATAL;
    }
    std::string temporary;
    int fd = create_temporary(&temporary);
    if (fd < 0) {
        console_write("Error opening temporary file for write");
        return FATAL;
    }
    char text[128];
    snprintf(text, sizeof text, "0/%d (0.00%%)", length);
    set_view(entry->name.c_str(), text, nullptr);
    uint32_t start = clock_ms();
    int32_t total = 0;
    bool complete = true, written = true;
    uint8_t buffer[BLOCK_SIZE];
    // Received in blocks of 1,024 bytes, written in larger ones.
    std::vector<uint8_t> pending;
    pending.reserve(WRITE_SIZE);
    auto flush = [&] {
        if (written && !pending.empty() && write(fd, pending.data(), pending.size()) != (ssize_t)pending.size())
            written = false;
        pending.clear();
    };
    while (total < length) {
        int32_t want = length - total < BLOCK_SIZE ? length - total : BLOCK_SIZE;
        int got = connection_receive(connection, buffer, want);
        if (got <= 0) {
            complete = false;
            break;
        }
        total += got;
        uint32_t elapsed = clock_ms() - start;
        char progress[128], speed[64];
        snprintf(progress, sizeof progress, "%d/%d (%.2f%%)", total, length, 100.0 * total / length);
        snprintf(speed, sizeof speed, "%.2f KB/s", (total / ((elapsed ? elapsed : 1) * 0.001)) * 0.001);
        set_view(nullptr, progress, speed);
        if (ending()) {
            close(fd);
            confined_remove(temporary.c_str());
            return STOPPED;
        }
        pending.insert(pending.end(), buffer, buffer + got);
        if (pending.size() >= WRITE_SIZE) flush();
    }
    flush();
    set_view("-", "-", "-");
    if (close(fd) != 0) written = false;
    if (!complete || !written) {
        confined_remove(temporary.c_str());
        if (!complete) return ending() ? STOPPED : FATAL;
        console_printf("Can't write %s", entry->name.c_str());
        return DROPPED;
    }
    // Replaced in one step, and only by a whole file.
    // The temporary goes before the message, so that nothing of the
    // transfer is left once the player is told.
    if (confined_rename(temporary.c_str(), entry->name.c_str()) != 0) {
        confined_remove(temporary.c_str());
        console_printf("Can't rename %s!", (std::string(client_directory()) + entry->name).c_str());
    }
    return FINISHED;
}

Outcome request(Connection* connection, const DownloadEntry* entry) {
    int32_t time = local_time(entry->name.c_str());
    uint8_t head[5] = {REQUEST_FILE, (uint8_t)time, (uint8_t)(time >> 8), (uint8_t)(time >> 16),
                       (uint8_t)(time >> 24)};
    connection_send(connection, head, 5);
    connection_send(connection, entry->name.c_str(), (int)entry->name.size() + 1);
    uint8_t code;
    if (connection_receive(connection, &code, 1) != 1) return ending() ? STOPPED : FATAL;
    switch (code) {
        case ANSWER_CONTENT:
            return receive_file(connection, entry);
        case ANSWER_CURRENT:
            return FINISHED;
        case ANSWER_MISSING:
            console_printf("Remote file %s not available", entry->name.c_str());
            return DROPPED;
        default:
            console_write("Odd transfer request response code from server");
            return DROPPED;
    }
}

// Each waiter's event, for the entity if it is still the one that asked.
void tell_waiters(const DownloadEntry* entry) {
    if (!g_locks) return;
    LockGuard hold(g_locks->entity_list);
    for (const DownloadWaiter& waiter : entry->waiters) {
        Entity* entity = entity_by_serial(waiter.entity_id, waiter.entity_serial);
        if (!entity) continue;
        if (waiter.module)
            queue_event_with_module(entity, waiter.module, waiter.event, waiter.first, waiter.second);
        else
            queue_event(entity, waiter.event, waiter.first, waiter.second);
    }
}

void mark_failed(const DownloadEntry* entry) {
    if (entry->flags & DOWNLOAD_MODULE) entry->module->flags.fetch_or(MODULE_ENTRY_FAILED);
}

void finish(const DownloadEntry* entry) {
    if (entry->flags & DOWNLOAD_MODULE) {
        Module* module = module_read_confined(entry->name.c_str());
        if (!module) {
            mark_failed(entry);
            console_printf("Unable to load downloaded module %s", entry->name.c_str());
            return;
        }
        // A module already loaded stays: instances may be running in it.
        Module* expected = nullptr;
        if (!entry->module->module.compare_exchange_strong(expected, module)) module_free(module);
        tell_waiters(entry);
    } else if (entry->flags & DOWNLOAD_TEXTURE) {
        texture_queue_put(entry->texture);
    } else {
        tell_waiters(entry);
    }
}

void transfer_thread(void*) {
    Connection* connection = &g_connection;
    if (!connection_create(connection, CONNECTION_TCP)) {
        if (!ending()) console_write("Error preparing file transfer");
        return;
    }
    // Known before the tests whether to go on, as the session's are.
    session_track_connection(connection);
    char host[SESSION_TEXT_SIZE], user[SESSION_TEXT_SIZE], password[SESSION_TEXT_SIZE];
    session_get_login(host, user, password);
    memset(password, 0, sizeof password);
    if (ending() || !connection_connect(connection, host, g_session.port.load()) || ending()) {
        if (!ending()) console_write("Can't connect to remote host for file transfer");
        session_untrack_connection(connection);
        connection_close(connection);
        return;
    }
    while (!ending()) {
        if (download_queue_empty()) {
            set_visible(false);
            while (download_queue_empty() && !ending()) event_wait(&g_locks->transfer_signal);
        }
        // Shown while a file is being fetched, the last one included.
        set_visible(true);
        if (ending()) break;
        DownloadEntry* entry = download_take();
        if (!entry) continue;
        downloads_count_changed(-1);
        Outcome outcome = request(connection, entry);
        if (outcome == FINISHED) finish(entry);
        if (outcome == FATAL) {
            mark_failed(entry);
            console_write("File transfer receive error");
        }
        if (outcome == STOPPED && !shutdown_requested()) {
            // Replaced: the next run asks for it again.
            download_put_back(entry);
            break;
        }
        if (outcome == FATAL || outcome == STOPPED) {
            if (outcome == STOPPED) mark_failed(entry);
            delete entry;
            break;
        }
        delete entry;
    }
    set_visible(false);
    session_untrack_connection(connection);
    connection_close(connection);
}

}  // namespace

// A second native 207 replaces the running transfer: its connection is
// ended (the file it was fetching goes back to the head of the queue) and
// the same thread connects anew, to the host stored last.
int download_thread_start() { return sole_worker_start(&g_worker); }

void download_interrupt() { session_interrupt_all(); }
