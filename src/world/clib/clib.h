// The C library natives (indices 0 to 125) and the file table behind them.
#pragma once

#include <cstdint>

#include "world/natives.h"

struct Instance;

// Prepares the file table (slots 1-3 the standard streams) and registers its
// cleanup at process exit. Safe to call more than once.
void file_table_init();

// Seeds the calling thread's random generator (each thread starts at 1).
void clib_seed_random(uint32_t seed);

// Copies text into a new heap block kept in user slot `slot`, freeing the
// block the slot held before. The block's VM address; 0 if the heap is full.
uint64_t clib_slot_text(Instance* instance, int slot, const char* text);
