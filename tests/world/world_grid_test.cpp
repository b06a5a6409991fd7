// The world grid and filing: cells and their boxes, the unbounded list, and
// chains that stay whole whatever the flags do after activation.
#include <cmath>
#include <set>
#include <vector>

#include "world/grid.h"
#include "world/world_state.h"
#include "world/world_support.h"

namespace {

using WorldGridTest = WorldTest;

// Every chain (cells and the unbounded list) as lists of ids, checking the
// back links on the way; and every entity appears in at most one chain.
void expect_chains_whole() {
    std::set<Entity*> seen;
    auto walk = [&](Entity* head, EntityChain chain) {
        Entity* previous = nullptr;
        for (Entity* e = head; e; e = e->cellNext) {
            EXPECT_EQ(e->cellPrev, previous);
            EXPECT_EQ(e->chain, chain);
            EXPECT_TRUE(seen.insert(e).second) << "entity " << e->id << " in two chains";
            previous = e;
        }
    };
    walk(g_world->unbounded, CHAIN_UNBOUNDED);
    for (Entity* head : g_world->grid.cells) walk(head, CHAIN_CELL);
}

std::vector<int> ids(Entity* head) {
    std::vector<int> out;
    for (Entity* e = head; e; e = e->cellNext) out.push_back(e->id);
    return out;
}

TEST_F(WorldGridTest, CellsAndNeighbours) {
    LockGuard hold(g_locks->entity_list);
    EXPECT_FALSE(set_grid(100, 100, 100, 0));
    EXPECT_FALSE(set_grid(100, NAN, 100, 10));
    EXPECT_FALSE(set_grid(-1, 100, 100, 10));
    EXPECT_FALSE(set_grid(1e9, 1e9, 1e9, 1));  // far too many cells
    EXPECT_EQ(grid_cell_count(), 0);
    ASSERT_TRUE(set_grid(100, 40, 60, 10));
    const WorldGrid& grid = g_world->grid;
    EXPECT_EQ(grid.nx, 11);
    EXPECT_EQ(grid.ny, 5);
    EXPECT_EQ(grid.nz, 7);
    EXPECT_EQ(grid_cell_count(), 11 * 5 * 7);
    EXPECT_EQ(grid.neighbourOffsets[0], -(5 * 7) - 7 - 1);
    EXPECT_EQ(grid.neighbourOffsets[13], 0);
    EXPECT_EQ(grid.neighbourOffsets[26], 5 * 7 + 7 + 1);
    // The clamping box: y and z both from Y, one beyond on the high side.
    EXPECT_EQ(grid.low[0], -49);
    EXPECT_EQ(grid.high[0], 49);
    EXPECT_EQ(grid.low[1], -19);
    EXPECT_EQ(grid.high[1], 21);
    EXPECT_EQ(grid.low[2], -19);
    EXPECT_EQ(grid.high[2], 21);
}

TEST_F(WorldGridTest, FilingPutsAnEntityInItsCell) {
    Entity* entity = create();
    LockGuard hold(g_locks->entity_list);
    EXPECT_EQ(file_entity(entity), -1);  // no grid yet: filed nowhere
    EXPECT_EQ(entity->chain, CHAIN_NONE);
    ASSERT_TRUE(set_grid(100, 100, 100, 10));
    entity->root.position = Vector{-44, 3, 17};
    // trunc((-44 + 50) / 10) = 0, trunc(53 / 10) = 5, trunc(67 / 10) = 6
    int64_t cell = 0 * 121 + 5 * 11 + 6;
    EXPECT_EQ(file_entity(entity), cell);
    EXPECT_EQ(entity->cell, cell);
    EXPECT_EQ(g_world->grid.cells[(size_t)cell], entity);
    EXPECT_EQ(entity->cellMin.x, -50);
    EXPECT_EQ(entity->cellMax.x, -40);
    EXPECT_EQ(entity->cellMin.y, 0);
    EXPECT_EQ(entity->cellMax.y, 10);
    EXPECT_EQ(entity->cellMin.z, 10);
    EXPECT_EQ(entity->cellMax.z, 20);

    // Out of the grid box: it stays in the cell it was filed in.
    entity->root.position = Vector{500, 0, 0};
    EXPECT_GE(file_entity(entity), grid_cell_count());
    EXPECT_EQ(entity->cell, cell);
    EXPECT_EQ(g_world->grid.cells[(size_t)cell], entity);
    expect_chains_whole();
}

// Activation files an entity (the unbounded list for an unbounded one); the
// flag may change afterwards without refiling, and the entity must then
// leave the chain it really is in.
TEST_F(WorldGridTest, ChainsStayWholeWhenTheUnboundedFlagChanges) {
    {
        LockGuard hold(g_locks->entity_list);
        ASSERT_TRUE(set_grid(100, 100, 100, 10));
    }
    std::vector<Entity*> crowd;
    for (int i = 0; i < 4; ++i) {
        Entity* e = create();
        set_entity_flag(e, ENTITY_VISIBLE, 1);
        set_entity_flag(e, ENTITY_ACTIVE, 1);  // all at the origin: one cell
        crowd.push_back(e);
    }
    Entity* free_one = crowd[1];
    Entity* roamer = create();
    roamer->flags.fetch_or(ENTITY_UNBOUNDED);
    set_entity_flag(roamer, ENTITY_ACTIVE, 1);
    set_entity_flag(roamer, ENTITY_VISIBLE, 1);
    {
        LockGuard hold(g_locks->entity_list);
        EXPECT_EQ(ids(g_world->unbounded), std::vector<int>{roamer->id});
        // Made unbounded in its cell: refiling leaves it where it is...
        free_one->flags.fetch_or(ENTITY_UNBOUNDED);
        file_entity(free_one);
        EXPECT_EQ(free_one->chain, CHAIN_CELL);
        // ...and activation again moves it to the unbounded list, out of the cell.
        activate_entity(free_one);
        EXPECT_EQ(free_one->chain, CHAIN_UNBOUNDED);
        // The roamer made bounded: filed into a cell, out of the unbounded list.
        roamer->flags.fetch_and(~(uint32_t)ENTITY_UNBOUNDED);
        file_entity(roamer);
        EXPECT_EQ(roamer->chain, CHAIN_CELL);
        EXPECT_EQ(ids(g_world->unbounded), std::vector<int>{free_one->id});
        expect_chains_whole();
    }
    remove(crowd[2]);
    remove(free_one);
    LockGuard hold(g_locks->entity_list);
    expect_chains_whole();
    EXPECT_TRUE(g_world->unbounded == nullptr);
    int in_cells = 0;
    for (Entity* head : g_world->grid.cells) in_cells += (int)ids(head).size();
    EXPECT_EQ(in_cells, 3);  // crowd[0], crowd[3] and the roamer
}

// A new grid drops the old cells: their entities are filed nowhere until
// they are filed again, and no chain points into the old table.
TEST_F(WorldGridTest, ANewGridDetachesTheFiledEntities) {
    {
        LockGuard hold(g_locks->entity_list);
        ASSERT_TRUE(set_grid(100, 100, 100, 10));
    }
    Entity* a = create();
    Entity* b = create();
    for (Entity* e : {a, b}) {
        set_entity_flag(e, ENTITY_VISIBLE, 1);
        set_entity_flag(e, ENTITY_ACTIVE, 1);
    }
    LockGuard hold(g_locks->entity_list);
    ASSERT_TRUE(set_grid(200, 200, 200, 20));
    EXPECT_EQ(a->chain, CHAIN_NONE);
    EXPECT_EQ(b->cell, -1);
    expect_chains_whole();
    file_entity(b);
    file_entity(a);
    EXPECT_EQ(ids(g_world->grid.cells[(size_t)b->cell]), (std::vector<int>{a->id, b->id}));
    expect_chains_whole();
}

}  // namespace
