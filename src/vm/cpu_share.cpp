#include "vm/cpu_share.h"

void cpu_share_start(CpuShare* bucket, double share, int64_t cpu_ns, int64_t wall_ns) {
    bucket->share = share;
    bucket->credit_ns = CPU_SHARE_BURST_NS;
    bucket->last_cpu_ns = cpu_ns;
    bucket->last_wall_ns = wall_ns;
}

int64_t cpu_share_wait_ns(CpuShare* bucket, int64_t cpu_ns, int64_t wall_ns) {
    if (bucket->share <= 0) return 0;
    int64_t earned = (int64_t)(bucket->share * (double)(wall_ns - bucket->last_wall_ns));
    // Capped after the use: what the run earned while it ran counts.
    int64_t credit = bucket->credit_ns + (earned > 0 ? earned : 0) - (cpu_ns - bucket->last_cpu_ns);
    if (credit > CPU_SHARE_BURST_NS) credit = CPU_SHARE_BURST_NS;
    bucket->credit_ns = credit;
    bucket->last_cpu_ns = cpu_ns;
    bucket->last_wall_ns = wall_ns;
    // The wait earns back exactly the debt (the next call credits it).
    return credit >= 0 ? 0 : (int64_t)((double)-credit / bucket->share);
}
