/*
 * Gives time from two sources: milliseconds from a steady-clock reading taken at static
 * initialisation, and nanoseconds read straight from POSIX clocks.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

using SteadyClock = std::chrono::steady_clock;

static const SteadyClock::time_point g_process_start = SteadyClock::now();

uint32_t clock_ms() {
    auto elapsed = SteadyClock::now() - g_process_start;
    // The 32-bit result wraps after about 49.7 days.
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void yield_thread() { std::this_thread::yield(); }

static int64_t clock_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    // now is zeroed, so a failed clock_gettime yields 0.
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

int64_t thread_cpu_ns() { return clock_ns(CLOCK_THREAD_CPUTIME_ID); }
int64_t monotonic_ns() { return clock_ns(CLOCK_MONOTONIC); }
