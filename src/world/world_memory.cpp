/*
 * Charges and refunds against one atomic budget without a lock.
 */
#include "world/world_memory.h"

#include <atomic>

static std::atomic<int64_t> g_budget{WORLD_MEMORY_DEFAULT};
static std::atomic<int64_t> g_used{0};

void world_memory_set_budget(int64_t bytes) { g_budget.store(bytes < 0 ? 0 : bytes); }
int64_t world_memory_budget() { return g_budget.load(); }

bool world_memory_charge(int64_t bytes) {
    if (bytes <= 0) return true;
    int64_t used = g_used.load();
    do {
        // Comparing against budget minus used avoids overflowing used plus bytes. With budget 100,
        // used 90 and bytes 20, the charge is refused; a failed exchange reloads used and checks
        // again.
        if (bytes > g_budget.load() - used) return false;
    } while (!g_used.compare_exchange_weak(used, used + bytes));
    return true;
}

void world_memory_refund(int64_t bytes) {
    if (bytes > 0) g_used.fetch_sub(bytes);
}

int64_t world_memory_used() { return g_used.load(); }
void world_memory_reset() { g_used.store(0); }
