/*
 * Holds the process's quota in one static WriteQuota, which every function without a quota
 * argument works on; a take from any quota adds to its total with a compare-and-swap loop, so each
 * take is checked against the amount used at the moment it is added.
 */
#include "platform/write_quota.h"

static WriteQuota g_process_quota;

WriteQuota* write_quota_process() { return &g_process_quota; }

void write_quota_set(WriteQuota* quota, int64_t file_limit, int64_t total_limit) {
    quota->file_limit.store(file_limit < 0 ? 0 : file_limit);
    quota->total_limit.store(total_limit < 0 ? 0 : total_limit);
}

bool write_quota_take_from(WriteQuota* quota, int64_t bytes) {
    if (bytes <= 0) return true;
    int64_t used = quota->used.load();
    do {
        // Tested as a difference so that used plus bytes can't overflow; a failed exchange reloads
        // used, and the test runs again on it.
        if (bytes > quota->total_limit.load() - used) return false;
    } while (!quota->used.compare_exchange_weak(used, used + bytes));
    return true;
}

void write_quota_set_limits(int64_t file_limit, int64_t total_limit) {
    write_quota_set(&g_process_quota, file_limit, total_limit);
}

int64_t write_quota_file_limit() { return g_process_quota.file_limit.load(); }
int64_t write_quota_total_limit() { return g_process_quota.total_limit.load(); }
bool write_quota_take(int64_t bytes) { return write_quota_take_from(&g_process_quota, bytes); }
int64_t write_quota_used() { return g_process_quota.used.load(); }
void write_quota_reset() { g_process_quota.used.store(0); }
