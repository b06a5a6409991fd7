// Entity records: handed out in address order within a chunk, holes left by
// deletions filled lowest first, and every record made anew.
#include "world/entity_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "world/entity.h"

namespace {

TEST(EntityStore, RecordsLieInOrderAndHolesFillLowestFirst) {
    std::vector<Entity*> made;
    for (int i = 0; i < 200; ++i) {
        made.push_back(entity_store_new());
        ASSERT_NE(nullptr, made.back());
    }
    // Within each run of 64 (a chunk), each record follows the one before.
    int in_order = 0;
    for (size_t i = 1; i < made.size(); ++i)
        if (made[i] > made[i - 1] && (char*)made[i] - (char*)made[i - 1] < 2 * (long)sizeof(Entity)) ++in_order;
    EXPECT_GE(in_order, 199 - 3);

    // Holes in two chunks, made in no order: refilled from the lowest.
    std::vector<Entity*> holes{made[150], made[7], made[70], made[3]};
    for (Entity* e : holes) {
        e->mass = 5.0;
        e->cell = 9;
        entity_store_delete(e);
    }
    std::sort(holes.begin(), holes.end(), [&](Entity* a, Entity* b) {
        return std::find(made.begin(), made.end(), a) < std::find(made.begin(), made.end(), b);
    });
    for (Entity* hole : holes) {
        Entity* e = entity_store_new();
        EXPECT_EQ(hole, e);
        // Made anew, not what the deleted record held.
        EXPECT_EQ(1.0, e->mass);
        EXPECT_EQ(-1, e->cell);
        EXPECT_EQ(0u, e->flags.load());
    }
    for (Entity* e : made) entity_store_delete(e);

    // All gone, chunks too: the store starts over in order.
    Entity* a = entity_store_new();
    Entity* b = entity_store_new();
    EXPECT_EQ((char*)a + ((char*)made[1] - (char*)made[0]), (char*)b);
    entity_store_delete(a);
    entity_store_delete(b);
}

}  // namespace
