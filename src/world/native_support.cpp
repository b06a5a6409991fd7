/*
 * Helpers that natives use to move data between instance memory and host values. The float readers
 * and writers first have arg_pointer check the whole block, then convert each 4-byte VM float to
 * or from a double, and vectors and matrices are built on them. The text helpers treat an empty
 * string as none, or copy a string out with its terminator. copy_with_buffer bounds-checks a host
 * byte vector before copying in either direction.
 */
#include "world/native_support.h"

#include <cstring>

EntityPart* native_current_part(Entity* entity) {
    LockGuard pool(g_locks->part_pool);
    return current_part(entity);
}

static bool read_floats(Instance* instance, uint64_t address, double* out, int count) {
    // The size is computed in 64 bits and the whole block is checked before anything is read: a
    // vector needs 12 bytes and a matrix 64.
    uint8_t* bytes = arg_pointer(instance, address, (uint64_t)count * 4);
    if (!bytes) return false;
    for (int i = 0; i < count; ++i) out[i] = arg_float32(vm_load_value(instance, bytes + 4 * i, 4));
    return true;
}

static bool write_floats(Instance* instance, uint64_t address, const double* in, int count) {
    uint8_t* bytes = arg_pointer(instance, address, (uint64_t)count * 4);
    if (!bytes) return false;
    for (int i = 0; i < count; ++i) vm_store_value(instance, bytes + 4 * i, result_float32(in[i]), 4);
    return true;
}

bool read_vector(Instance* instance, uint64_t address, Vector* out) {
    double values[3];
    // The values go to a temporary first, so *out is left untouched when the block is not wholly
    // in memory.
    if (!read_floats(instance, address, values, 3)) return false;
    *out = Vector{values[0], values[1], values[2]};
    return true;
}

bool write_vector(Instance* instance, uint64_t address, const Vector* in) {
    double values[3] = {in->x, in->y, in->z};
    return write_floats(instance, address, values, 3);
}

bool read_matrix(Instance* instance, uint64_t address, Matrix* out) {
    return read_floats(instance, address, out->m, 16);
}

bool write_matrix(Instance* instance, uint64_t address, const Matrix* in) {
    return write_floats(instance, address, in->m, 16);
}

const char* optional_text(Instance* instance, uint64_t address) {
    const char* text = arg_string(instance, address);
    return text && text[0] ? text : nullptr;
}

bool copy_text_out(Instance* instance, uint64_t address, const char* text) {
    size_t length = strlen(text);
    uint8_t* destination = arg_pointer(instance, address, (uint64_t)length + 1);
    if (!destination) return false;
    memcpy(destination, text, length + 1);
    return true;
}

bool copy_with_buffer(Instance* instance, std::vector<uint8_t>& buffer, uint64_t address,
                      int32_t offset, int32_t n, bool into_buffer) {
    // The sum is taken in 64 bits so it cannot overflow: offset 2147483647 with n 1 gives
    // 2147483648, which no buffer below that size holds.
    if (offset < 0 || n < 0 || (uint64_t)offset + (uint64_t)n > buffer.size()) return false;
    uint8_t* block = arg_pointer(instance, address, (uint64_t)n);
    // A zero-length copy succeeds even when arg_pointer gives no block.
    if (!block && n > 0) return false;
    if (n == 0) return true;
    if (into_buffer)
        memcpy(buffer.data() + offset, block, (size_t)n);
    else
        memcpy(block, buffer.data() + offset, (size_t)n);
    return true;
}
