#include "platform/clock.h"

#include <chrono>
#include <thread>

using SteadyClock = std::chrono::steady_clock;

static const SteadyClock::time_point g_process_start = SteadyClock::now();

uint32_t clock_ms() {
    auto elapsed = SteadyClock::now() - g_process_start;
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void yield_thread() { std::this_thread::yield(); }
