// One budget for the memory that servers and modules make the world hold:
// entities, their names, labels and data buffers, parts, drawing lists,
// collision triangles, waiting events and bindings. Each of them has a cap
// per entity (docs/world.md), but the caps multiply by up to 2^20 entities;
// the budget bounds the sum. What is made is charged before it is
// allocated, a native past the budget gives its failure value, and what is
// freed is given back. The budget is a setting (u3d --world-memory).
#pragma once

#include <cstdint>

enum : int64_t { WORLD_MEMORY_DEFAULT = 512LL * 1024 * 1024 };

void world_memory_set_budget(int64_t bytes);
int64_t world_memory_budget();
// Takes `bytes` from the budget; false, taking nothing, when it would be
// passed.
bool world_memory_charge(int64_t bytes);
void world_memory_refund(int64_t bytes);
int64_t world_memory_used();
// Forgets every charge (a new world).
void world_memory_reset();
