// The client's native table: registration in the fixed order of
// native_list.h, and the names the tools use.
#pragma once

#include <cstdint>

struct Instance;

// Prepares the file table (its cleanup runs at process exit), then registers
// every native of the list in index order. Call once, before any module runs.
void register_natives();

// The number of natives in the list, and the name of index i (0 if none).
int native_list_size();
const char* native_name(int index);
// The index of a native by name; -1 if no native has that name. Names that
// appear more than once give their first index.
int native_index(const char* name);

// The do-nothing native of the table's empty places.
uint64_t native_none(Instance* instance, int32_t argument_count, const uint64_t* arguments);
