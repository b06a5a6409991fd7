#include "platform/sync.h"

// Notified under the mutex: a woken waiter may destroy the event as soon as
// its wait returns, which it can't do before the mutex is free again.
void event_set(AutoResetEvent* event) {
    LockGuard hold(event->mutex);
    event->signalled = true;
    event->changed.notify_one();
}

void event_wait(AutoResetEvent* event) {
    UniqueLock hold(event->mutex);
    while (!event->signalled) hold.wait(event->changed);
    event->signalled = false;
}

int event_wait_ms(AutoResetEvent* event, int timeout_ms) {
    UniqueLock hold(event->mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!event->signalled)
        if (!hold.wait_until(event->changed, deadline)) break;
    if (!event->signalled) return 0;
    event->signalled = false;
    return 1;
}
