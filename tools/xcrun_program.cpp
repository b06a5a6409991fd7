/*
 * Implements xcrun's two natives for a C program over one process-wide Program record. The driver
 * stores argv with xcrun_program_set_arguments before the run and registers the natives with
 * xcrun_natives_add after the client's. program_args reads the stored arguments, program_exit
 * records the status, and xcrun_program_exited reports it once the run is over.
 */
#include "xcrun_program.h"

#include <climits>
#include <cstring>

#include "vm/instance.h"
#include "vm/native.h"
#include "world/native_list.h"
#include "xcrun_natives.h"

namespace {

// xcrun's natives follow the client's without a gap.
#define XCRUN_COUNT(...) +1
// Each client entry expands to +1, so a list of n entries gives 0 +1 … +1 = n.
constexpr int kClientNatives = 0 U3D_NATIVE_LIST(XCRUN_COUNT);
#undef XCRUN_COUNT
#define XCRUN_INDEX(index, ...) index,
constexpr int kIndices[] = {XCRUN_NATIVE_LIST(XCRUN_INDEX)};
#undef XCRUN_INDEX
// Entry i must carry index kClientNatives + i, so the slot native_table_add fills matches the
// listed index.
constexpr bool consecutive() {
    for (int i = 0; i < (int)(sizeof kIndices / sizeof kIndices[0]); ++i)
        if (kIndices[i] != kClientNatives + i) return false;
    return true;
}
static_assert(consecutive(), "xcrun's natives must follow the client's, in order");

struct Program {
    std::vector<std::string> arguments;
    bool exited = false;
    int32_t status = 0;
};
Program g_program;

}  // namespace

void xcrun_program_set_arguments(const std::vector<std::string>& arguments) {
    g_program.arguments = arguments;
}

bool xcrun_program_exited(int32_t* status) {
    if (g_program.exited && status) *status = g_program.status;
    return g_program.exited;
}

void xcrun_natives_add(NativeTable* table) {
#define XCRUN_ADD(index, name, function, arguments, result) native_table_add(table, function);
    XCRUN_NATIVE_LIST(XCRUN_ADD)
#undef XCRUN_ADD
}

// One heap block: the addresses, the 0 after them, then the strings, so that
// argv is all there or not at all.
uint64_t native_program_args(Instance* instance, int32_t count, const uint64_t* args) {
    // With no argument, which is -1 and the call returns 0.
    int32_t which = count > 0 ? arg_int(args[0]) : -1;
    const std::vector<std::string>& arguments = g_program.arguments;
    if (which == 0) return result_int((int32_t)arguments.size());
    if (which != 1) return 0;
    // Four bytes per address plus the 0 slot, then each string with its NUL. For "a.out" and "x"
    // that is 12 + 6 + 2 = 20 bytes.
    int64_t size = 4 * ((int64_t)arguments.size() + 1);
    for (const std::string& argument : arguments) size += (int64_t)strlen(argument.c_str()) + 1;
    // vm_alloc takes an int32_t, so a larger block is refused like a full heap.
    if (size > INT32_MAX) return 0;
    uint8_t* block = vm_alloc(instance, (int32_t)size);
    if (!block) return 0;
    uint64_t base = vm_address(instance, block);
    // The strings start right after the 0 slot. In the example they sit at base+12 and base+18.
    uint64_t text = base + 4 * (arguments.size() + 1);
    for (size_t i = 0; i < arguments.size(); ++i) {
        vm_store_value(instance, block + 4 * i, text, 4);
        size_t length = strlen(arguments[i].c_str()) + 1;
        memcpy(block + (text - base), arguments[i].c_str(), length);
        text += length;
    }
    vm_store_value(instance, block + 4 * arguments.size(), 0, 4);
    return base;
}

// The first call counts: an exit handler that calls it again changes nothing.
uint64_t native_program_exit(Instance* instance, int32_t count, const uint64_t* args) {
    if (!g_program.exited) {
        g_program.exited = true;
        g_program.status = count > 0 ? arg_int(args[0]) : 0;
    }
    stop_scope_instances(instance ? instance->stop_scope : nullptr, 0);
    return 0;
}
