#include "platform/threads.h"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "platform/sync.h"

static std::atomic<int> g_worker_count{0};
// Told when the count falls, so that the wait for the workers blocks.
// Never destroyed: a detached worker may still be inside worker_exit when
// the process's static destructors run.
struct WorkerEnd {
    Mutex mutex;  // the thread-end mutex: nothing is taken under it
    std::condition_variable ended;
};
static WorkerEnd& worker_end() {
    static WorkerEnd* end = new WorkerEnd;
    return *end;
}
static std::atomic<bool> g_shutdown_flag{false};

int worker_start(WorkerFunction function, void* argument) {
    g_worker_count.fetch_add(1);
    try {
        std::thread(function, argument).detach();
    } catch (const std::system_error&) {
        worker_exit();
        return 0;
    }
    return 1;
}

void worker_exit() {
    // Lowered under the mutex: a waiter between its test and its wait would
    // otherwise miss the last worker's notice.
    WorkerEnd& end = worker_end();
    LockGuard hold(end.mutex);
    g_worker_count.fetch_sub(1);
    end.ended.notify_all();
}

int worker_count() { return g_worker_count.load(); }

bool worker_wait_all(int timeout_ms) {
    WorkerEnd& end = worker_end();
    UniqueLock hold(end.mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (g_worker_count.load() > 0)
        if (!hold.wait_until(end.ended, deadline)) return g_worker_count.load() <= 0;
    return true;
}

int process_thread_count() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

bool wait_for_thread_count(int count, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (process_thread_count() <= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void set_shutdown_flag() { g_shutdown_flag.store(true); }
bool shutdown_requested() { return g_shutdown_flag.load(std::memory_order_relaxed); }
void shutdown_flag_clear() { g_shutdown_flag.store(false); }
