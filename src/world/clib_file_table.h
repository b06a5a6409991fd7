// The file table behind the stream natives: module code names host streams
// by small integer handles. Slot 0 is never used, slots 1-3 are the host's
// standard input, output and error, and opened streams take the lowest empty
// slot from 4 up (or a new slot at the end).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

enum {
    FILE_HANDLE_STDIN = 1,
    FILE_HANDLE_STDOUT = 2,
    FILE_HANDLE_STDERR = 3,
    FILE_HANDLE_FIRST_OPEN = 4,
    // Bounds what a hostile module can take of the process's descriptors.
    FILE_TABLE_MAX = 512,
};

struct FileTable {
    std::vector<FILE*> slots;  // empty slot = nullptr
};

// A stream borrowed for one operation. Slots from 4 up are borrowed under the
// table lock so that no other thread can close the stream meanwhile; the
// standard streams are never closed or replaced and are borrowed unlocked,
// so a blocking read of standard input holds no lock.
struct FileUse {
    FILE* stream;  // none when the handle was not valid
    bool locked;
};

// Valid: 1 <= handle < count and the slot not empty.
FileUse file_use(int32_t handle);
void file_release(FileUse* use);

// Stores an open stream; its handle, or 0 when the table is full (the stream
// is then left to the caller).
int32_t file_table_add(FILE* stream);
// Closes the stream of a handle from 4 up and frees its slot; -1 for the
// standard streams and invalid handles, else the host's result.
int file_table_close(int32_t handle);
// Reopens the stream of a handle from 4 up on a host path; on failure the
// slot is left empty. 1 on success.
int file_table_reopen(int32_t handle, const char* host_path, const char* mode);
// Closes every stream from slot 4 up and shrinks the table to the standard
// streams (the cleanup at process exit; tests start from a fresh table).
void file_table_close_all();
int32_t file_table_count();
