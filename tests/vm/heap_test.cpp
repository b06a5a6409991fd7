// The instance heap: first fit in address order behind the reserved block.
#include <gtest/gtest.h>

#include <vector>

#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/native.h"

namespace {

class Heap : public ::testing::Test {
protected:
    static constexpr int32_t kMemory = 10240;
    std::vector<uint8_t> memory_ = std::vector<uint8_t>(kMemory);
    Instance in_;

    void SetUp() override {
        in_.memory = memory_.data();
        in_.memory_size = kMemory;
        set_last_error(0);
    }
    void init(uint32_t reserved_end) {
        heap_init(&in_, reserved_end);
    }
    int32_t alloc(int32_t size) { return heap_alloc(&in_, size); }
    void expect_refused(int32_t result) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);
        set_last_error(0);
    }
};

TEST_F(Heap, FreedRoomIsReusedLowestFirst) {
    init(100);
    EXPECT_EQ(alloc(10), 101);
    EXPECT_EQ(alloc(10), 111);
    heap_free(&in_, 101);
    EXPECT_EQ(get_last_error(), 0);
    EXPECT_EQ(alloc(5), 101);
    EXPECT_EQ(alloc(5), 106);  // exactly fills the rest of the gap
    EXPECT_EQ(alloc(1), 121);
}

TEST_F(Heap, FirstFitSkipsGapsTooSmall) {
    init(0);
    EXPECT_EQ(alloc(10), 1);
    EXPECT_EQ(alloc(10), 11);
    EXPECT_EQ(alloc(10), 21);
    heap_free(&in_, 11);
    EXPECT_EQ(alloc(20), 31);
    EXPECT_EQ(alloc(8), 11);
    for (size_t i = 1; i < in_.heap_blocks.size(); ++i)
        EXPECT_LT(in_.heap_blocks[i - 1].end, in_.heap_blocks[i].start) << "blocks out of order";
}

TEST_F(Heap, SizeZeroGivesAnEmptyBlockAtTheFirstGap) {
    expect_refused(alloc(0));  // not initialised
    init(100);
    EXPECT_EQ(alloc(0), 101);
    EXPECT_EQ(alloc(4), 101);  // an empty block takes no room
}

TEST_F(Heap, RefusedSizes) {
    init(0);
    expect_refused(alloc(-1));
    expect_refused(alloc(kMemory));
    EXPECT_EQ(alloc(kMemory - 1), 1);  // the whole memory behind the reserved byte
    expect_refused(alloc(1));
}

TEST_F(Heap, ReservedBlockAtTheEndOfMemoryLeavesNoRoom) {
    init((uint32_t)kMemory);
    expect_refused(alloc(1));
    expect_refused(alloc(0));
}

TEST_F(Heap, FreeFindsTheBlockContainingTheAddress) {
    init(100);
    ASSERT_EQ(alloc(10), 101);
    heap_free(&in_, 110);  // its last byte
    EXPECT_EQ(get_last_error(), 0);
    EXPECT_EQ(in_.heap_blocks.size(), 1u);
}

TEST_F(Heap, FreeRefusals) {
    heap_free(&in_, 5);
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);  // not initialised

    init(100);
    ASSERT_EQ(alloc(10), 101);
    for (int32_t address : {50, 0, 111, kMemory, -1}) {
        SCOPED_TRACE(address);
        set_last_error(0);
        heap_free(&in_, address);
        EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);
    }
    EXPECT_EQ(in_.heap_blocks.size(), 2u);  // the reserved block is never freed
}

// Blocks of size 0 hold nothing and can never be freed: a module allocating
// them in a loop gets as many as its memory has bytes, all right behind the
// reserved block (the first gap, even of no bytes), and no list grows.
TEST_F(Heap, EmptyBlocksAreBoundedByTheMemory) {
    init(100);
    ASSERT_EQ(alloc(10), 101);
    int32_t count = 0;
    while (alloc(0) == 101) ++count;
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);
    EXPECT_EQ(count, kMemory + 1 - 111);  // each costs a byte of the budget
    EXPECT_EQ(in_.heap_blocks.size(), 2u);
    set_last_error(0);
    expect_refused(alloc(1));  // the budget is spent, though the bytes are free
    EXPECT_EQ(vm_block_size(&in_, &memory_[101]), 0);  // an empty block starts there first
    heap_free(&in_, 101);
    EXPECT_EQ(get_last_error(), 0);
    EXPECT_EQ(alloc(10), 101);  // freeing real bytes makes room again
}

}  // namespace
