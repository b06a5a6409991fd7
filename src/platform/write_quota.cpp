#include "platform/write_quota.h"

#include <atomic>

static std::atomic<int64_t> g_file_limit{WRITE_FILE_LIMIT_DEFAULT};
static std::atomic<int64_t> g_total_limit{WRITE_TOTAL_LIMIT_DEFAULT};
static std::atomic<int64_t> g_used{0};

void write_quota_set_limits(int64_t file_limit, int64_t total_limit) {
    g_file_limit.store(file_limit < 0 ? 0 : file_limit);
    g_total_limit.store(total_limit < 0 ? 0 : total_limit);
}

int64_t write_quota_file_limit() { return g_file_limit.load(); }
int64_t write_quota_total_limit() { return g_total_limit.load(); }

bool write_quota_take(int64_t bytes) {
    if (bytes <= 0) return true;
    int64_t used = g_used.load();
    do {
        if (bytes > g_total_limit.load() - used) return false;
    } while (!g_used.compare_exchange_weak(used, used + bytes));
    return true;
}

int64_t write_quota_used() { return g_used.load(); }
void write_quota_reset() { g_used.store(0); }
