// The C library natives (indices 0 to 125) and the file table behind them.
#pragma once

#include <cstdint>

#include "world/native_list.h"

struct Instance;

#define U3D_DECLARE_NATIVE(index, name, function) \
    uint64_t function(Instance* instance, int32_t argument_count, const uint64_t* arguments);
U3D_NATIVE_LIST(U3D_DECLARE_NATIVE)
#undef U3D_DECLARE_NATIVE

// Prepares the file table (slots 1-3 the standard streams) and registers its
// cleanup at process exit. Safe to call more than once.
void file_table_init();
