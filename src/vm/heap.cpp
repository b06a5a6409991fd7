// The instance heap: an address-ordered list of blocks inside the instance's
// memory, first fit. Block 0 is the reserved block [0, N] and is never freed.
//
// A block of size 0 covers no byte, so no address is inside it and it can
// never be freed; first fit always places it right behind the reserved
// block (the gap there is never negative). Such blocks are only counted, so
// a module allocating them in a loop costs no list inserts, and each one
// takes a byte of the heap's budget so that their number stays bounded.
#include "platform/last_error.h"
#include "vm/instance.h"

void heap_init(Instance* instance, uint32_t reserved_end) {
    instance->heap_blocks.assign(1, HeapBlock{0, reserved_end});
    instance->heap_bytes = (uint64_t)reserved_end + 1;
    instance->heap_empty_blocks = 0;
    instance->heap_initialised = true;
}

// Every block costs its size, a block of size 0 one byte; all of them
// together at most the addresses 0 to memory_size (the reserved block may
// end at memory_size itself).
static bool within_budget(const Instance* instance, int32_t size) {
    uint64_t cost = instance->heap_bytes + instance->heap_empty_blocks + (size > 0 ? size : 1);
    return cost <= (uint64_t)instance->memory_size + 1;
}

int32_t heap_alloc(Instance* instance, int32_t size) {
    if (!instance || size < 0 || size >= instance->memory_size || !instance->heap_initialised ||
        instance->heap_blocks.empty() || !within_budget(instance, size)) {
        set_last_error(ERROR_CURRENT_DIRECTORY);
        return -1;
    }
    std::vector<HeapBlock>& blocks = instance->heap_blocks;
    // 64-bit arithmetic: a reserved block may end at memory_size itself.
    for (size_t i = 0; i < blocks.size(); ++i) {
        int64_t start = (int64_t)blocks[i].end + 1;
        int64_t limit = i + 1 < blocks.size() ? (int64_t)blocks[i + 1].start
                                              : (int64_t)instance->memory_size;
        if (limit - start >= size) {
            if (size == 0) {
                ++instance->heap_empty_blocks;
            } else {
                HeapBlock block{(uint32_t)start, (uint32_t)(start + size - 1)};
                blocks.insert(blocks.begin() + (ptrdiff_t)(i + 1), block);
                instance->heap_bytes += (uint64_t)size;
            }
            return (int32_t)start;
        }
    }
    set_last_error(ERROR_CURRENT_DIRECTORY);
    return -1;
}

void heap_free(Instance* instance, int32_t address) {
    if (!instance || address < 0 || address >= instance->memory_size ||
        !instance->heap_initialised) {
        set_last_error(ERROR_CURRENT_DIRECTORY);
        return;
    }
    std::vector<HeapBlock>& blocks = instance->heap_blocks;
    for (size_t i = 1; i < blocks.size(); ++i) {
        if (blocks[i].start <= (uint32_t)address && (uint32_t)address <= blocks[i].end) {
            instance->heap_bytes -= (uint64_t)blocks[i].end - blocks[i].start + 1;
            blocks.erase(blocks.begin() + (ptrdiff_t)i);
            return;
        }
    }
    set_last_error(ERROR_CURRENT_DIRECTORY);
}
