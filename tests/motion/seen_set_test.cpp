// The collision step's set of pairs and entities already recorded: it must
// answer as a set does through growth, clearing and keys that collide.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>

#include "motion/seen_set.h"

namespace {

// Against a standard set, over several "ticks" of random keys from a small
// range (so that repeats are common) and from the whole range, including 0
// and all ones, which an empty-slot marker could be mistaken for.
TEST(SeenSet, AnswersAsASetAcrossGrowthAndClears) {
    std::mt19937_64 random(7);
    SeenSet set;
    struct Tick {
        int inserts;
        uint64_t range;  // 0: any key
    } ticks[] = {{10, 8}, {5000, 3000}, {0, 0}, {3, 0}, {20000, 0}, {4000, 100}, {1, 1}};
    for (const Tick& tick : ticks) {
        seen_set_clear(&set);
        std::unordered_set<uint64_t> expected;
        for (int i = 0; i < tick.inserts; ++i) {
            uint64_t key = tick.range ? random() % tick.range : random();
            if (i % 97 == 0) key = i % 2 ? 0 : ~uint64_t{0};
            ASSERT_EQ(seen_set_insert(&set, key), expected.insert(key).second) << key;
        }
        // Every key is still there, however the table grew.
        for (uint64_t key : expected) ASSERT_FALSE(seen_set_insert(&set, key)) << key;
        EXPECT_EQ(set.count, expected.size());
    }
}

// Keys that differ only above the table's index bits, as pairs of entity
// serials (serial << 32 ^ other) do, stay apart.
TEST(SeenSet, KeysDifferingInTheirHighBitsAreDistinct) {
    SeenSet set;
    for (uint64_t high = 1; high <= 1000; ++high) ASSERT_TRUE(seen_set_insert(&set, high << 32 ^ 5));
    for (uint64_t high = 1; high <= 1000; ++high) ASSERT_FALSE(seen_set_insert(&set, high << 32 ^ 5));
    EXPECT_TRUE(seen_set_insert(&set, 5));
}

// A clear empties the set without giving its room back.
TEST(SeenSet, ClearEmptiesAndKeepsTheRoom) {
    SeenSet set;
    for (uint64_t key = 0; key < 100; ++key) seen_set_insert(&set, key);
    size_t room = set.slots.size();
    seen_set_clear(&set);
    EXPECT_EQ(set.count, 0u);
    EXPECT_EQ(set.slots.size(), room);
    for (uint64_t key = 0; key < 100; ++key) EXPECT_TRUE(seen_set_insert(&set, key)) << key;
}

}  // namespace
