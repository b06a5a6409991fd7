/*
 * Builds a function table from native_list.h in list order and adds it to a NativeTable, either
 * whole or only its first C_LIBRARY_NATIVES entries. Both builders prepare the file table first.
 */
#include "world/natives.h"

#include "vm/native.h"
#include "world/clib/clib.h"
#include "world/native_list.h"

uint64_t native_none(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    return run_exit_handler(instance, argument_count, arguments);
}

#define U3D_NATIVE_FUNCTION(index, name, function, prototype, arguments, result) function,
static const Native kNativeFunctions[] = {U3D_NATIVE_LIST(U3D_NATIVE_FUNCTION)};
#undef U3D_NATIVE_FUNCTION

void natives_build_client_table(NativeTable* table) {
    file_table_init();
    for (Native function : kNativeFunctions) native_table_add(table, function);
}

void natives_build_c_library_table(NativeTable* table) {
    file_table_init();
    // This assumes the C library's natives are the list's first entries.
    for (int i = 0; i < C_LIBRARY_NATIVES; ++i) native_table_add(table, kNativeFunctions[i]);
}
