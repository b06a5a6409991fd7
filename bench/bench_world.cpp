// The world tick: N free boxes (12 triangles each) resting on a fixed floor
// under a global force, so that every tick each box is pulled into the
// floor and slides on it; and one correction by bisection.
//
//   BM_WorldTick/N         one tick (motion step and collision step) with N
//                          boxes, N = 100, 1,000, 5,000, 10,000
//   BM_CorrectPosition     one free box corrected back out of a wall
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "physics/collision.h"
#include "motion/motion.h"
#include "platform/client_dir.h"
#include "platform/threads.h"
#include "vm/instance.h"
#include "world/collision_queue.h"
#include "world/entity.h"
#include "world/grid.h"
#include "world/locks.h"
#include "world/placement.h"
#include "world/world.h"
#include "world/world_state.h"

namespace {

// A running world with its collision thread, for one benchmark.
struct World {
    std::string directory;
    World() {
        char pattern[] = "/tmp/u3d_bench_world_XXXXXX";
        directory = std::string(mkdtemp(pattern)) + "/";
        client_directory_set(directory.c_str());
        init_world();
        start_collision_thread();
        LockGuard hold(g_locks->entity_list);
        set_grid(2000, 2000, 2000, 20);
    }
    ~World() {
        request_shutdown();
        world_cleanup();
        shutdown_flag_clear();
        vm_stop_clear();
        std::filesystem::remove_all(directory);
    }
};

// An entity in the world with one solid box part, as modules make them.
Entity* box_entity(Vector position, Vector half, uint32_t fixed) {
    LockGuard open(g_locks->open);
    Entity* entity = create_entity(nullptr, nullptr, nullptr, -1);
    entity->root.position = entity->root.previousPosition = position;
    entity->flags.fetch_or(fixed << ENTITY_FIXED_SHIFT);
    set_entity_flag(entity, ENTITY_VISIBLE, 1);
    set_entity_flag(entity, ENTITY_ACTIVE, 1);
    uint32_t key = collision_key();
    int32_t index;
    {
        LockGuard pool(g_locks->part_pool);
        add_part(entity);
        index = current_part(entity)->poolIndex;
    }
    CollisionRequest request{};
    request.type = COLLISION_CREATE_SHAPE;
    request.index = index;
    request.payload.owner = entity->serial;
    queue_collision_request(key, &request);
    const Vector& h = half;
    const double v[8][3] = {{-h.x, -h.y, -h.z}, {h.x, -h.y, -h.z}, {h.x, h.y, -h.z}, {-h.x, h.y, -h.z},
                            {-h.x, -h.y, h.z},  {h.x, -h.y, h.z},  {h.x, h.y, h.z},  {-h.x, h.y, h.z}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {3, 6, 2}, {3, 7, 6}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    for (const auto& f : faces) {
        CollisionRequest triangle{};
        triangle.type = COLLISION_ADD_TRIANGLE;
        triangle.index = index;
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) triangle.payload.vertices[3 * k + c] = v[f[k]][c];
        queue_collision_request(key, &triangle);
    }
    entity->boundsMin = Vector{-h.x, -h.y, -h.z};
    entity->boundsMax = h;
    entity->boundsSize = vector_scale(h, 2);
    CollisionRequest finish{};
    finish.type = COLLISION_FINISH_SHAPE;
    finish.index = index;
    finish.payload.owner = entity->serial;
    queue_collision_request(key, &finish);
    {
        LockGuard pool(g_locks->part_pool);
        place_parts(key, &entity->root, &matrix_identity);
    }
    flush_collision_batch(key);
    return entity;
}

void tick() {
    LockGuard tick(g_locks->tick);
    LockGuard draw(g_locks->draw);
    LockGuard state(g_locks->state);
    LockGuard list(g_locks->entity_list);
    LockGuard pool(g_locks->part_pool);
    motion_step();
    collision_step();
}

void BM_WorldTick(benchmark::State& state) {
    World world;
    const int n = (int)state.range(0);
    const int side = (int)std::ceil(std::sqrt((double)n));
    box_entity({0, -1, 0}, {side * 2.0 + 2, 1, side * 2.0 + 2}, 3);  // the floor, top at y = 0
    for (int i = 0; i < n; ++i)
        box_entity({(i % side) * 4.0 - side * 2.0, 0.6, (i / side) * 4.0 - side * 2.0}, {0.5, 0.5, 0.5}, 0);
    {
        LockGuard hold(g_locks->entity_list);
        g_world->forces.push_back(Vector{0, -0.05, 0});
    }
    // Let them land: from then on every tick is a slide for every box.
    for (int i = 0; i < 5; ++i) tick();
    for (auto _ : state) tick();
    state.counters["boxes"] = n;
}
BENCHMARK(BM_WorldTick)->Arg(100)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CorrectPosition(benchmark::State& state) {
    World world;
    for (int i = 0; i < 1000; ++i)  // company the tests have to look past
        box_entity({(i % 32) * 4.0 - 64, 50, (i / 32) * 4.0 - 64}, {0.5, 0.5, 0.5}, 3);
    box_entity({5, 0, 0}, {0.5, 8, 8}, 3);
    Entity* mover = box_entity({2, 0, 0}, {1, 1, 1}, 0);
    LockGuard draw(g_locks->draw);
    LockGuard state_lock(g_locks->state);
    LockGuard list(g_locks->entity_list);
    LockGuard pool(g_locks->part_pool);
    for (auto _ : state) {
        mover->root.previousPosition = Vector{2, 0, 0};
        mover->root.position = Vector{4, 0, 0};
        correct_position(mover);
    }
}
BENCHMARK(BM_CorrectPosition)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
