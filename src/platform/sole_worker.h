// A worker of which at most one thread runs. Starting it while its thread
// runs starts no second thread: the running one is asked to end what it is
// doing (its interrupt hook wakes whatever it waits for) and then to run its
// function once more. However often it is started, it holds one thread, and
// the newest start is the one that counts.
#pragma once

#include <atomic>

#include "platform/sync.h"
#include "platform/threads.h"

struct SoleWorker {
    // One run; it returns early once sole_worker_superseded says so. The
    // thread lowers the worker count itself: the function must not.
    WorkerFunction function = nullptr;
    void* argument = nullptr;
    // Ends what a run waits for (a receive, a wait on a signal). Called with
    // the worker's mutex held, after the run has been marked superseded, so
    // a run that tests the mark after it has made what the hook ends (a
    // connection) can't miss both.
    void (*interrupt)() = nullptr;

    Mutex mutex;
    bool running GUARDED_BY(mutex) = false;
    std::atomic<bool> superseded{false};  // a newer start waits for this run
};

// Starts the worker's thread (raising the worker count first), or asks the
// running one to go again. 1 done; 0 when no thread could be made.
int sole_worker_start(SoleWorker* worker) EXCLUDES(worker->mutex);
// True while the current run has been replaced by a newer start: the run
// should end what it does and return.
bool sole_worker_superseded(const SoleWorker* worker);
