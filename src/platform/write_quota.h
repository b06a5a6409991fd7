// How much module code and the file transfer may write to disk in one run
// of the client: each file at most a per-file limit (a write or a seek past
// it fails), and all the data they add to files together at most a total.
// Both are settings (command-line options of the programs; docs/sandbox.md).
#pragma once

#include <cstdint>

enum : int64_t {
    WRITE_FILE_LIMIT_DEFAULT = 64LL * 1024 * 1024,
    WRITE_TOTAL_LIMIT_DEFAULT = 256LL * 1024 * 1024,
};

void write_quota_set_limits(int64_t file_limit, int64_t total_limit);
int64_t write_quota_file_limit();
int64_t write_quota_total_limit();
// Takes `bytes` of new data (bytes that make a file longer) from the run's
// total. false, taking nothing, when the total would be passed.
bool write_quota_take(int64_t bytes);
int64_t write_quota_used();
// Forgets what was taken (tests).
void write_quota_reset();
