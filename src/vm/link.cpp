/*
 * Publishes one process-wide link table, stored with release and loaded with acquire.
 */
#include "vm/link.h"

#include <atomic>

static std::atomic<const VmLink*> g_link{nullptr};

void vm_set_link(const VmLink* link) { g_link.store(link, std::memory_order_release); }

const VmLink* vm_link() { return g_link.load(std::memory_order_acquire); }
