// Worker threads, the worker-thread count and the shutdown flag.
//
// Whoever starts a worker raises the count before the thread exists and the
// thread lowers it as its last act, so the cleanup at exit can wait for the
// count to reach 0. Every worker loop tests the shutdown flag, which is set
// once by the shutdown request and never cleared.
#pragma once

typedef void (*WorkerFunction)(void* argument);

// Raises the worker count, then starts a detached thread running
// function(argument). 1 on success; 0 (count restored) if no thread could be made.
int worker_start(WorkerFunction function, void* argument);
// Lowers the worker count: the last call of every worker.
void worker_exit();
int worker_count();
// Blocks until the worker count is 0 or timeout_ms have passed; true once
// every worker has ended.
bool worker_wait_all(int timeout_ms);

// The threads of the process now (the entries of /proc/self/task); 0 when
// that can't be read. A worker has lowered the count a moment before its
// thread is gone: what must run alone (a fork) waits for this instead.
int process_thread_count();
// Waits up to timeout_ms for the process to have at most `count` threads.
// true once it has.
bool wait_for_thread_count(int count, int timeout_ms);

void set_shutdown_flag();
bool shutdown_requested();
// Clears the flag again: only for tests that start one world after another
// in one process, once every worker of the last one has ended.
void shutdown_flag_clear();
