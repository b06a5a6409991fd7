#include "platform/sync.h"

#include <chrono>

// Notified under the mutex: a woken waiter may destroy the event as soon as
// its wait returns, which it can't do before the mutex is free again.
void event_set(AutoResetEvent* event) {
    LockGuard hold(event->mutex);
    event->signalled = true;
    event->changed.notify_one();
}

void event_wait(AutoResetEvent* event) {
    std::unique_lock<std::mutex> hold(event->mutex);
    event->changed.wait(hold, [event] { return event->signalled; });
    event->signalled = false;
}

int event_wait_ms(AutoResetEvent* event, int timeout_ms) {
    std::unique_lock<std::mutex> hold(event->mutex);
    if (!event->changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                 [event] { return event->signalled; }))
        return 0;
    event->signalled = false;
    return 1;
}
