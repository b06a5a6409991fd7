// The world's threads at once, for a few seconds: both event threads
// running modules that build and move entities, a thread creating and
// deleting entities, one filing them and changing the grid, one posting
// events and counting down timers, and one walking the world as drawing
// does. Run under ThreadSanitizer by scripts/test; the checks at the end
// find broken lists and chains. U3D_STRESS_SECONDS runs it longer.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "world/events.h"
#include "world/grid.h"
#include "world/run_context.h"
#include "world/world_state.h"
#include "world/world_support.h"

namespace {

using WorldStress = WorldTest;

// On every event: opens the entity named by the event's a (or its own),
// selects it, gives it a solid part with a triangle and a drawing list,
// moves it, makes it visible and active, sets a timer and closes it.
const char* const kWorkerModule = R"(
.section format
    .asciz "w"
.code
    pop.4 r1              ; type
    pop.4 r2              ; entity id
    pop.4 r3              ; a
    testz.4 r3
    jeq own
    mov.4 r2, r3
own:
    argr.4 r2
    arg.4 1
    native entity_open
    pop.8 r0
    argr.4 r2
    native entity_select
    pop.8 r0
    native part_add_solid
    pop.8 r0
    arg.4 f4(0)
    arg.4 f4(0)
    arg.4 f4(0)
    arg.4 f4(1)
    arg.4 f4(0)
    arg.4 f4(0)
    arg.4 f4(0)
    arg.4 f4(1)
    arg.4 f4(0)
    native part_triangle
    pop.8 r0
    native part_finish
    pop.8 r0
    arg.4 4
    native prim_begin
    pop.8 r0
    arg.4 f4(1)
    arg.4 f4(2)
    arg.4 f4(3)
    native prim_vertex
    pop.8 r0
    native prim_end
    pop.8 r0
    movi.4 r5, 0x100
    movi.4 r6, f4(3)
    store.4 [r5], r6
    store.4 [0x104], r6
    store.4 [0x108], r6
    arg.4 0x100
    native part_set_position
    pop.8 r0
    arg.4 1
    native entity_set_visible
    pop.8 r0
    arg.4 1
    native entity_set_active
    pop.8 r0
    arg.4 2
    arg.4 9
    argr.4 r2
    native timer_add_event
    pop.8 r0
    arg.4 0
    native prim_clear
    pop.8 r0
    argr.4 r2
    native entity_close
    pop.8 r0
    ret
)";

TEST_F(WorldStress, ThreadsShareTheWorld) {
    const char* seconds_text = getenv("U3D_STRESS_SECONDS");
    const double seconds = seconds_text ? atof(seconds_text) : 2.0;
    ModuleEntry* worker = install_module("worker.xc", kWorkerModule);
    ASSERT_TRUE(worker);
    set_client_module(worker->module.load());
    ASSERT_EQ(start_client_event_thread(), 1);
    {
        LockGuard hold(g_locks->entity_list);
        ASSERT_TRUE(set_grid(100, 100, 100, 10));
    }
    std::atomic<bool> running{true};
    std::atomic<int> created{0}, deleted{0};
    auto random_id = [](std::mt19937& rng) { return (int32_t)(rng() % 64); };

    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // creates and deletes
        std::mt19937 rng(1);
        while (running) {
            LockGuard open(g_locks->open);
            if (rng() % 3) {
                if (create_entity("worker.xc", nullptr, "stress", (rng() % 4) ? -1 : random_id(rng))) ++created;
            } else {
                Entity* victim;
                {
                    LockGuard hold(g_locks->entity_list);
                    victim = entity_by_id(1 + random_id(rng));
                }
                if (victim) {
                    delete_entity(victim);
                    ++deleted;
                }
            }
        }
    });
    threads.emplace_back([&] {  // files, flags and grids
        std::mt19937 rng(2);
        while (running) {
            LockGuard open(g_locks->open);
            Entity* entity;
            {
                LockGuard state(g_locks->state);
                LockGuard hold(g_locks->entity_list);
                entity = entity_by_id(random_id(rng));
                if (entity && rng() % 2) {
                    entity->root.position = Vector{(double)(rng() % 100) - 50, 0, (double)(rng() % 100) - 50};
                    file_entity(entity);
                }
                if (rng() % 500 == 0) set_grid(100 + rng() % 50, 100, 100, 10);
            }
            if (entity) {
                set_entity_flag(entity, ENTITY_VISIBLE, (int32_t)(rng() % 2));
                set_entity_flag(entity, ENTITY_ACTIVE, (int32_t)(rng() % 2));
                if (rng() % 7 == 0) entity->flags.fetch_xor(ENTITY_UNBOUNDED);
            }
        }
    });
    threads.emplace_back([&] {  // posts events and counts down timers
        std::mt19937 rng(3);
        while (running) {
            post_client_event(CLIENT_EVENT_LINE, random_id(rng), 0, 0, "line", nullptr);
            {
                LockGuard open(g_locks->open);
                Entity* entity;
                {
                    LockGuard hold(g_locks->entity_list);
                    entity = entity_by_id(random_id(rng));
                }
                if (entity) post_to_entity(entity, 2, random_id(rng));
            }
            tick_timers();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    threads.emplace_back([&] {  // walks the world as drawing does
        while (running) {
            LockGuard draw(g_locks->draw);
            LockGuard state(g_locks->state);
            LockGuard list(g_locks->entity_list);
            LockGuard pool(g_locks->part_pool);
            double sum = 0;
            for (Entity* e = g_world->unbounded; e; e = e->cellNext) sum += e->root.position.x;
            for (Entity* head : g_world->grid.cells)
                for (Entity* e = head; e; e = e->cellNext) {
                    sum += e->root.position.y + (double)e->root.primitives.size();
                    for (int32_t index : e->partIndex) sum += pool_part(index)->position.z;
                }
            (void)sum;
        }
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    running = false;
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(created.load(), 100);
    EXPECT_GT(deleted.load(), 10);

    // Every entity of the table is in the list once, and every chain is whole.
    LockGuard hold(g_locks->entity_list);
    std::set<Entity*> listed;
    for (Entity* e = g_world->entities; e; e = e->next) {
        EXPECT_TRUE(listed.insert(e).second);
        EXPECT_EQ(g_world->table[(size_t)e->id], e);
    }
    for (Entity* e : g_world->table) {
        if (e) {
            EXPECT_TRUE(listed.count(e));
        }
    }
    std::set<Entity*> chained;
    auto walk = [&](Entity* head) {
        Entity* previous = nullptr;
        for (Entity* e = head; e; e = e->cellNext) {
            EXPECT_EQ(e->cellPrev, previous);
            EXPECT_TRUE(listed.count(e));
            EXPECT_TRUE(chained.insert(e).second);
            previous = e;
        }
    };
    walk(g_world->unbounded);
    for (Entity* head : g_world->grid.cells) walk(head);
}

}  // namespace
