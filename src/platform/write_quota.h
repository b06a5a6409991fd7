// How much module code and the file transfer may write to disk: each file at
// most a per-file limit (a write or a seek past it fails), and all the data
// they add to files together at most a total. Both are settings (command-line
// options of the programs; docs/sandbox.md).
//
// The client has one quota for the whole run (the process's). A server that
// runs several players' code gives each session a quota of its own, so that
// one player's writes never use up another's share.
#pragma once

#include <atomic>
#include <cstdint>

enum : int64_t {
    WRITE_FILE_LIMIT_DEFAULT = 64LL * 1024 * 1024,
    WRITE_TOTAL_LIMIT_DEFAULT = 256LL * 1024 * 1024,
};

struct WriteQuota {
    std::atomic<int64_t> file_limit{WRITE_FILE_LIMIT_DEFAULT};
    std::atomic<int64_t> total_limit{WRITE_TOTAL_LIMIT_DEFAULT};
    std::atomic<int64_t> used{0};
};

// The process's quota: the client's modules and its file transfer.
WriteQuota* write_quota_process();
void write_quota_set(WriteQuota* quota, int64_t file_limit, int64_t total_limit);
// Takes `bytes` of new data (bytes that make a file longer) from a quota's
// total. false, taking nothing, when the total would be passed.
bool write_quota_take_from(WriteQuota* quota, int64_t bytes);

// The same on the process's quota.
void write_quota_set_limits(int64_t file_limit, int64_t total_limit);
int64_t write_quota_file_limit();
int64_t write_quota_total_limit();
bool write_quota_take(int64_t bytes);
int64_t write_quota_used();
// Forgets what was taken (tests).
void write_quota_reset();
