#include "platform/threads.h"

#include <atomic>
#include <system_error>
#include <thread>

static std::atomic<int> g_worker_count{0};
static std::atomic<bool> g_shutdown_flag{false};

int worker_start(WorkerFunction function, void* argument) {
    g_worker_count.fetch_add(1);
    try {
        std::thread(function, argument).detach();
    } catch (const std::system_error&) {
        g_worker_count.fetch_sub(1);
        return 0;
    }
    return 1;
}

void worker_exit() { g_worker_count.fetch_sub(1); }
int worker_count() { return g_worker_count.load(); }

void set_shutdown_flag() { g_shutdown_flag.store(true); }
bool shutdown_requested() { return g_shutdown_flag.load(std::memory_order_relaxed); }
void shutdown_flag_clear() { g_shutdown_flag.store(false); }
