// The client's native table: built in the fixed order of native_list.h,
// and the names the tools use.
#pragma once

#include <cstdint>

#include "world/native_list.h"

struct Instance;
struct NativeTable;

// Every native of the list (natives listed twice are declared twice).
#define U3D_DECLARE_NATIVE(index, name, function, prototype, argument_text, result_text) \
    uint64_t function(Instance* instance, int32_t argument_count, const uint64_t* arguments);
U3D_NATIVE_LIST(U3D_DECLARE_NATIVE)
#undef U3D_DECLARE_NATIVE

// Prepares the file table (its cleanup runs at process exit), then adds
// every native of the list to an empty table in index order. Call before
// any module runs with the table.
void natives_build_client_table(NativeTable* table);
// Only the C library's natives, indices 0 to 125 (the development server,
// which adds natives of its own after them).
enum { C_LIBRARY_NATIVES = 126 };
void natives_build_c_library_table(NativeTable* table);

// The number of natives in the list, and the name of index i (0 if none).
int native_list_size();
const char* native_name(int index);
// For the docs: what native i takes, and what it answers (then, after ';',
// its failure value).
const char* native_arguments(int index);
const char* native_result_text(int index);
// The index of a native by name; -1 if no native has that name. Names that
// appear more than once give their first index.
int native_index(const char* name);
