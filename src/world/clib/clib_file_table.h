// The file table behind the stream natives: module code names host streams
// by small integer handles. Slot 0 is never used, slots 1-3 are standard
// input, output and error, and opened streams take the lowest empty slot
// from 4 up (or a new slot at the end).
//
// Each C library state has its own table (clib_state.h); the functions
// below act on the table of the calling thread's state.
//
// What module code writes through the table is bounded (platform/
// write_quota.h): a write or seek past the per-file limit fails, and data
// that makes a file longer is taken from the state's quota. Each stream
// holds at most one pushed-back character.
//
// Orders of operations that C leaves undefined are settled here, since the
// host's library answers several of them by freeing the wrong buffers:
// - reading right after writing, or writing right after reading: the table
//   puts the flush or seek in between;
// - setvbuf or setbuf after any other operation on the stream: refused (the
//   standard streams count as used from the start: the host uses them);
// - a second pushed-back character before a read or a seek: refused;
// - fflush of a stream whose last operation was a read: does nothing;
// - reading a stream not open for reading: refused without touching it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

enum {
    FILE_HANDLE_STDIN = 1,
    FILE_HANDLE_STDOUT = 2,
    FILE_HANDLE_STDERR = 3,
    FILE_HANDLE_FIRST_OPEN = 4,
    // Bounds what a hostile module can take of the process's descriptors.
    FILE_TABLE_MAX = 512,
};

// What a stream did last. C leaves a read right after a write (or a write
// right after a read) undefined unless a flush or a seek comes between: the
// host's library then frees the wrong buffers. The table puts the flush or
// seek in for module code.
enum FileDirection { FILE_IDLE, FILE_READING, FILE_WRITING };

struct FileTable;
struct WriteQuota;

struct FileSlot {
    FILE* stream = nullptr;
    bool readable = false;  // opened for reading ("r" or "+"); standard input
    bool reserved = false;  // taken by an open that has not finished
    bool counted = false;   // a stream module code writes: its writes are bounded
    bool append = false;    // writes go to the end whatever the position
    int64_t size = 0;       // the file's length as this stream knows it
    std::atomic<bool> pushed_back{false};
    std::atomic<int> direction{FILE_IDLE};
    std::atomic<bool> used{false};  // any operation since the open (setvbuf's rule)
};

// A stream borrowed for one operation. Slots from 4 up are borrowed under the
// table lock so that no other thread can close the stream meanwhile; the
// standard streams are never closed or replaced and are borrowed unlocked,
// so a blocking read of standard input holds no lock.
struct FileUse {
    FILE* stream;  // none when the handle was not valid, or the use refused
    FileSlot* slot;
    FileTable* locked;     // the table whose lock the use holds, if any
    bool refused = false;  // the handle was valid but the use was refused
};

// Prepares the process's table and registers its cleanup at process exit.
// Safe to call more than once.
void file_table_init();
// The process's table (the process's C library state holds it).
FileTable* file_table_process();
// A table of its own, with at most `slots` slots (the standard streams'
// four included), whose standard input is empty and whose counted writes
// take from `quota`. None when out of memory.
FileTable* file_table_create(int32_t slots, WriteQuota* quota);
// Closes every stream the table holds and frees it.
void file_table_free(FileTable* table);
// What module reads from standard input see: the host's standard input
// (xcrun), or, by default, an empty stream, so that a client's modules never
// block on the terminal nor take lines meant for its console.
void file_table_use_host_input(bool host_input);

// Valid: 1 <= handle < count and the slot holds a stream. Marks the stream
// used.
FileUse file_use(int32_t handle);
// For a read: a read takes back any pushed-back character. After a write the
// stream is flushed first. Refused for a stream not open for reading.
FileUse file_use_for_read(int32_t handle);
// For a write of `bytes` at the stream's position (its end when appending);
// after a read the stream is first positioned where the read left it (which
// drops a pushed-back character). Refused (stream none, nothing taken) when it would pass the per-file limit
// or the run's total.
FileUse file_use_for_write(int32_t handle, uint64_t bytes);
// For a change of position: a pending write is settled first, so that the
// stream is in order whether or not the seek then happens.
FileUse file_use_for_seek(int32_t handle);
// After the host's seek succeeded: the pushed-back character is gone and
// either a read or a write may follow.
void file_seek_done(FileUse* use);
// For setvbuf and setbuf: refused once the stream was used, and always for
// the standard streams. Does not mark the stream used: the caller does, when
// the host took the buffering (an unsuccessful setvbuf may be tried again).
FileUse file_use_for_buffering(int32_t handle);
// For fflush: refused (nothing to do) when the last operation was a read.
FileUse file_use_for_flush(int32_t handle);
// Whether a stream module code writes may be positioned at `target`.
bool file_seek_allowed(const FileUse* use, int64_t target);
// The length of the stream's file as far as known (for SEEK_END).
int64_t file_known_size(const FileUse* use);
// Marks a pushed-back character; false when the stream holds one already or
// is not open for reading (the standard output and error among them).
bool file_push_back(FileUse* use);
void file_release(FileUse* use);

// Opening in two steps, so that a full table refuses before anything is
// created: a slot is taken first (its handle, or 0 when the table is full),
// then filled with the opened stream or given back.
int32_t file_table_reserve();
// `mode` is the stream's C mode: one that writes makes the stream counted.
void file_table_fill(int32_t handle, FILE* stream, const char* mode);
void file_table_unreserve(int32_t handle);
// Closes the stream of a handle from 4 up and frees its slot; -1 for the
// standard streams and invalid handles, else the host's result.
int file_table_close(int32_t handle);
// Reopens the stream of a handle from 4 up on a confined name; on failure
// the slot is left empty. 1 on success.
int file_table_reopen(int32_t handle, const char* name, const char* mode);
// Closes every stream from slot 4 up and shrinks the table to the standard
// streams (the cleanup at process exit; tests start from a fresh table).
void file_table_close_all();
int32_t file_table_count();
