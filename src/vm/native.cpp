// Native tables and the helpers natives use to cross between an
// instance's memory and the host. Every check is made so that a hostile
// address or length cannot make a helper touch memory outside the instance.
#include "vm/native.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/vmfloat.h"

// Slots are numbered in the order added, so the first native gets 0; the 65535-slot limit keeps
// every index within the 16-bit native immediate.
int native_table_add(NativeTable* table, Native native) {
    if (table->slots.size() >= NATIVE_TABLE_SIZE) {
        set_last_error(ERROR_BAD_ENVIRONMENT);
        return 0;
    }
    table->slots.push_back(native);
    return (int)table->slots.size() - 1;
}

int native_table_size(const NativeTable* table) { return table ? (int)table->slots.size() : 0; }

// Clearing the code first means that after the call it is ERROR_SUCCESS unless the native or the
// refusal below set one. A null table has size 0, so it is refused before any slot is read.
uint64_t call_native(const NativeTable* table, int index, Instance* instance,
                     int32_t argument_count, const uint64_t* arguments) {
    set_last_error(ERROR_SUCCESS);
    // The instruction has checked the index; a null slot is still refused.
    if (index < 0 || index >= native_table_size(table) || !table->slots[index]) {
        set_last_error(ERROR_BAD_FORMAT);
        return 0;
    }
    return table->slots[index](instance, argument_count, arguments);
}

// Only the low 32 bits count, read as signed: 0x1FFFFFFFF gives -1.
int32_t arg_int(uint64_t value) { return (int32_t)(uint32_t)value; }

uint8_t arg_byte(uint64_t value) { return (uint8_t)value; }

double arg_float32(uint64_t value) { return vmf_to_double(value & 0xFFFFFFFFu, 4); }

double arg_float64(uint64_t value) { return vmf_to_double(value, 8); }

static bool no_instance(const Instance* instance) {
    if (instance) return false;
    set_last_error(ERROR_NOT_SAME_DEVICE);
    return true;
}

// The address is cut to 32 bits, and an offset with the top bit set is refused as negative. With
// memory_size 100, offset 96 passes for length 4 and fails for length 5; offset 100 with length 0
// passes and yields the end of memory.
uint8_t* arg_pointer(Instance* instance, uint64_t address, uint64_t length) {
    if (no_instance(instance)) return nullptr;
    if (address == 0) return nullptr;
    int32_t offset = (int32_t)(uint32_t)address;
    uint64_t size = (uint64_t)(uint32_t)instance->memory_size;
    // offset + length <= size, written so that no sum can wrap.
    if (offset < 0 || length > size || (uint64_t)offset > size - length) {
        set_last_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return instance->memory + offset;
}

// The string must end with a NUL inside memory, so reading up to its terminator stays in the
// instance.
char* arg_string(Instance* instance, uint64_t address) {
    if (no_instance(instance)) return nullptr;
    if (address == 0) return nullptr;
    int32_t offset = (int32_t)(uint32_t)address;
    if (offset < 0 || offset >= instance->memory_size ||
        !memchr(instance->memory + offset, 0, (size_t)(instance->memory_size - offset))) {
        set_last_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return reinterpret_cast<char*>(instance->memory + offset);
}

// 0 to the module's code length inclusive (the end itself names "past the
// last instruction", which the loops treat as the end of the run).
static bool valid_code_offset(const Instance* instance, int32_t offset) {
    return instance->module && offset >= 0 && (uint32_t)offset <= instance->module->code_end;
}

// A refused value also returns 0, itself a valid offset, so only the last-error code tells them
// apart.
int32_t arg_code_offset(Instance* instance, uint64_t value) {
    if (no_instance(instance)) return 0;
    int32_t offset = (int32_t)(uint32_t)value;
    if (!valid_code_offset(instance, offset)) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    return offset;
}

// Offset of pointer in memory, or -1 when it lies outside. Compared as
// integers: relational comparison of unrelated pointers is undefined.
static int64_t memory_offset(const Instance* instance, const void* pointer) {
    // With memory_size 100, base + 99 gives 99 but base + 100 gives -1.
    uintptr_t base = (uintptr_t)instance->memory;
    uintptr_t p = (uintptr_t)pointer;
    if (!instance->memory || p < base || p - base >= (uintptr_t)(uint32_t)instance->memory_size)
        return -1;
    return (int64_t)(p - base);
}

// A null pointer and a pointer to memory[0] both give 0; only an outside pointer sets a code.
uint64_t vm_address(Instance* instance, const void* pointer) {
    if (no_instance(instance)) return 0;
    if (!pointer) return 0;
    int64_t offset = memory_offset(instance, pointer);
    if (offset < 0) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    return (uint64_t)offset;
}

int vm_contains(Instance* instance, const void* pointer) {
    if (no_instance(instance)) return 0;
    return memory_offset(instance, pointer) >= 0 ? 1 : 0;
}

uint8_t* vm_alloc(Instance* instance, int32_t size) {
    if (no_instance(instance)) return nullptr;
    int32_t address = heap_alloc(instance, size);
    if (address < 0) return nullptr;
    return instance->memory + address;
}

// Success is read back from the last-error code, which call_native clears before a native runs.
int vm_free(Instance* instance, const void* pointer) {
    if (no_instance(instance)) return 0;
    // heap_free refuses -1 with its own code.
    heap_free(instance, (int32_t)memory_offset(instance, pointer));
    return get_last_error() == ERROR_SUCCESS ? 1 : 0;
}

// Only a block's first byte is recognised; ends are inclusive, so a block from 16 to 31 reports
// 16. Interior pointers and an uninitialised heap give -1 without a code.
int32_t vm_block_size(Instance* instance, const void* pointer) {
    if (no_instance(instance)) return -1;
    int64_t offset = memory_offset(instance, pointer);
    if (offset < 0 || !instance->heap_initialised) return -1;
    const std::vector<HeapBlock>& blocks = instance->heap_blocks;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].start == (uint64_t)offset) return (int32_t)(blocks[i].end - blocks[i].start + 1);
        // The blocks of size 0 lie right behind the reserved block.
        if (i == 0 && instance->heap_empty_blocks > 0 && (uint64_t)blocks[0].end + 1 == (uint64_t)offset)
            return 0;
    }
    return -1;
}

// Little-endian: bytes 0x34 0x12 with n 2 give 0x1234. n above 8 is cut to 8; a null source or n
// below 1 gives 0.
uint64_t vm_load_value(Instance*, const void* bytes, int n) {
    if (!bytes || n <= 0) return 0;
    if (n > 8) n = 8;
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) value |= (uint64_t)b[i] << (8 * i);
    return value;
}

// The inverse of vm_load_value, with the same limits on n.
void vm_store_value(Instance*, void* buffer, uint64_t value, int n) {
    if (!buffer || n <= 0) return;
    if (n > 8) n = 8;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    for (int i = 0; i < n; ++i) b[i] = (uint8_t)(value >> (8 * i));
}

uint64_t result_int(int32_t value) { return (uint64_t)(int64_t)value; }

// The byte is read as signed before widening: 0x80 gives 0xFFFFFFFFFFFFFF80.
uint64_t result_char(uint8_t value) { return (uint64_t)(int64_t)(int8_t)value; }

uint64_t result_value(uint32_t low, uint32_t high) { return (uint64_t)high << 32 | low; }

// The natives' conversion: one bit fewer than the format holds, truncated.
static uint64_t result_float(double value, int size, int bits) {
    if (std::isnan(value)) return 0;
    int p = 0;
    // frexp gives a fraction of magnitude in [0.5, 1) and a power p; 1.0 gives 0.5 and p 1.
    double fraction = std::frexp(value, &p);
    // Infinity becomes a fraction of plus or minus 0.5 at the format's largest exponent.
    if (std::isinf(value)) {
        fraction = value < 0 ? -0.5 : 0.5;
        p = vmf_format(size).exponent_max;
    }
    // Scaling by 2^bits and truncating toward zero gives the mantissa: for 1.0 with bits 23, m is
    // 2^22.
    int64_t m = (int64_t)std::ldexp(fraction, bits);
    return vmf_encode(m, p, size);
}

uint64_t result_float32(double value) { return result_float(value, 4, 23); }

uint64_t result_float64(double value) { return result_float(value, 8, 52); }

// Indices outside 0 to INSTANCE_USER_SLOTS - 1 are refused and change nothing.
int set_user_slot(Instance* instance, int index, uint32_t value) {
    if (no_instance(instance)) return 0;
    if (index < 0 || index >= INSTANCE_USER_SLOTS) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    instance->user_slots[index] = value;
    return 1;
}

uint32_t get_user_slot(Instance* instance, int index) {
    if (no_instance(instance)) return 0;
    if (index < 0 || index >= INSTANCE_USER_SLOTS) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    return instance->user_slots[index];
}

// Unlike the other helpers, a null instance gives null without setting a code.
RunContext* get_run_context(Instance* instance) {
    return instance ? instance->run_context : nullptr;
}

// Accepted offsets are appended in registration order, duplicates included.
int register_exit_offset(Instance* instance, uint64_t code_offset) {
    if (no_instance(instance)) return 0;
    int32_t offset = (int32_t)(uint32_t)code_offset;
    if (!valid_code_offset(instance, offset)) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    // A module registering handlers in a loop would grow the list forever.
    if (instance->exit_offsets.size() >= EXIT_OFFSET_LIMIT) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    instance->exit_offsets.push_back((uint32_t)offset);
    return 0;
}

uint64_t run_exit_handler(Instance*, int32_t, const uint64_t*) { return 0; }
