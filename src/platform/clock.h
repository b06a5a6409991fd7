// The process clock and the ways a thread gives up the processor.
#pragma once

#include <cstdint>

// Milliseconds since the process started (monotonic).
uint32_t clock_ms();
void sleep_ms(int milliseconds);
// Gives up the rest of the time slice (the "sleep 0" of the main loop).
void yield_thread();
// Nanoseconds of processor time the calling thread has used, and of a
// monotonic clock: together they give a thread's share of one core.
int64_t thread_cpu_ns();
int64_t monotonic_ns();
