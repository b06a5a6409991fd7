/*
 * Runs a worker's function on one thread, repeating it while starts keep arriving. Start and the
 * thread's loop meet under the worker mutex: a start during a run only sets superseded. After each
 * run the thread either clears the flag and runs again, or clears running and exits.
 */
#include "platform/sole_worker.h"

static void sole_worker_thread(void* argument) {
    auto* worker = static_cast<SoleWorker*>(argument);
    for (;;) {
        worker->function(worker->argument);
        // Locking after the run means a racing start either sets the flag seen here or finds
        // running false and makes a new thread.
        LockGuard hold(worker->mutex);
        // A start that came while the run went is the next run; a shutdown
        // cancels it.
        if (!worker->superseded.load() || shutdown_requested()) {
            worker->running = false;
            worker->superseded.store(false);
            break;
        }
        worker->superseded.store(false);
    }
    worker_exit();
}

int sole_worker_start(SoleWorker* worker) {
    LockGuard hold(worker->mutex);
    if (worker->running) {
        worker->superseded.store(true);
        if (worker->interrupt) worker->interrupt();
        return 1;
    }
    worker->running = true;
    worker->superseded.store(false);
    if (!worker_start(sole_worker_thread, worker)) {
        // Clearing running lets a later start try again.
        worker->running = false;
        return 0;
    }
    return 1;
}

bool sole_worker_superseded(const SoleWorker* worker) { return worker->superseded.load(); }
