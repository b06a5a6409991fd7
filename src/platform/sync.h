// Locks and auto-reset events.
//
// Mutex and RecursiveMutex are the standard ones with the annotations of
// Clang's thread-safety analysis (platform/thread_safety.h), so that a clang
// build checks what each guards and the order they are taken in; LockGuard
// holds one for a scope, UniqueLock too and lets a condition variable wait
// on it.
//
// The auto-reset event mirrors the Win32 object the threads of the client
// were designed around: a set while nobody waits stays pending and releases
// exactly one later wait, several sets before a wait release it once, and a
// released wait resets it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_safety.h"

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    friend class UniqueLock;
    std::mutex mutex_;
};

// Taken again by the thread that holds it: only where a holder's own calls
// may come back to it (the GuiLock). The analysis does not count the depth:
// a function takes it once in its own body.
class CAPABILITY("mutex") RecursiveMutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

template <class Lockable>
class SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(Lockable& lockable) ACQUIRE(lockable) : lockable_(lockable) { lockable.lock(); }
    ~ScopedLock() RELEASE() { lockable_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lockable& lockable_;
};
using LockGuard = ScopedLock<Mutex>;
using RecursiveLockGuard = ScopedLock<RecursiveMutex>;

// Holds a Mutex for its scope; a wait gives it up meanwhile and holds it
// again before it returns, so to the analysis the lock stays held. Waits
// take no predicate: the caller tests its condition in a loop, where the
// analysis sees the lock held.
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void wait(std::condition_variable& changed) { changed.wait(lock_); }
    // false once the deadline has passed.
    bool wait_until(std::condition_variable& changed, std::chrono::steady_clock::time_point deadline) {
        return changed.wait_until(lock_, deadline) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// The inner mutex is taken last of all locks: a set may come with any other
// lock held, and nothing is taken under it.
struct AutoResetEvent {
    Mutex mutex;
    std::condition_variable changed;
    bool signalled GUARDED_BY(mutex) = false;
};

void event_set(AutoResetEvent* event);
void event_wait(AutoResetEvent* event);
// Waits at most timeout_ms; 1 when the event released the wait, 0 on time-out.
int event_wait_ms(AutoResetEvent* event, int timeout_ms);
