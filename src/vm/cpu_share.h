// A bound on the share of one core that a run may use, counted in the
// thread's processor time: costly natives count as much as instructions.
// A token bucket: the run earns its share of every wall-clock nanosecond,
// can save up at most CPU_SHARE_BURST_NS, spends what it uses, and waits
// when it has spent more than it earned.
#pragma once

#include <cstdint>

// What a run may use at once after being idle (short event runs never wait).
enum : int64_t { CPU_SHARE_BURST_NS = 50000000 };

struct CpuShare {
    double share = 0;        // of one core, above 0 and at most 1; 0: no bound
    int64_t credit_ns = 0;   // processor time the run may still use now
    int64_t last_cpu_ns = 0;
    int64_t last_wall_ns = 0;
};

// Starts the bucket full, at the thread's current clocks.
void cpu_share_start(CpuShare* bucket, double share, int64_t cpu_ns, int64_t wall_ns);
// Takes what the run used up to these clocks: the nanoseconds it must wait
// (not run) to stay within its share; 0 when it may go on.
int64_t cpu_share_wait_ns(CpuShare* bucket, int64_t cpu_ns, int64_t wall_ns);
