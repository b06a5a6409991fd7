// The instance heap: an address-ordered list of blocks inside the instance's
// memory, first fit. Block 0 is the reserved block [0, N] and is never freed.
#include "platform/last_error.h"
#include "vm/instance.h"

int32_t heap_alloc(Instance* instance, int32_t size) {
    if (!instance || size < 0 || size >= instance->memory_size || !instance->heap_initialised ||
        instance->heap_blocks.empty()) {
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
            HeapBlock block{(uint32_t)start, (uint32_t)(start + size - 1)};
            blocks.insert(blocks.begin() + (ptrdiff_t)(i + 1), block);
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
            blocks.erase(blocks.begin() + (ptrdiff_t)i);
            return;
        }
    }
    set_last_error(ERROR_CURRENT_DIRECTORY);
}
