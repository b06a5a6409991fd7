// Locks and auto-reset events. Mutexes are std::mutex; the auto-reset event
// mirrors the Win32 object the threads of the client were designed around:
// a set while nobody waits stays pending and releases exactly one later wait,
// several sets before a wait release it once, and a released wait resets it.
#pragma once

#include <condition_variable>
#include <mutex>

using Mutex = std::mutex;
using LockGuard = std::lock_guard<std::mutex>;

struct AutoResetEvent {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
};

void event_set(AutoResetEvent* event);
void event_wait(AutoResetEvent* event);
// Waits at most timeout_ms; 1 when the event released the wait, 0 on time-out.
int event_wait_ms(AutoResetEvent* event, int timeout_ms);
