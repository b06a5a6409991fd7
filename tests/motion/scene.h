// Scenes for the motion tests, built the way module code builds them:
// entities made visible and active, solid parts given triangles and
// finished, placements queued; advanced tick by tick by calling the steps
// under the world tick's locks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "physics/collision.h"
#include "motion/motion.h"
#include "world/collision_queue.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/grid.h"
#include "world/locks.h"
#include "world/placement.h"
#include "world/world_fixture.h"
#include "world/world_state.h"

class Scene : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        LockGuard hold(g_locks->entity_list);
        ASSERT_TRUE(set_grid(100, 100, 100, 10));
    }

    // An entity in the world at `position`, with fixed mode `fixed`.
    Entity* make_entity(Vector position, uint32_t fixed = 0, const char* name = nullptr) {
        LockGuard open(g_locks->open);
        Entity* entity = create_entity(nullptr, nullptr, nullptr, -1);
        if (name) entity_replace_text(entity, &entity->name, name);
        entity->root.position = position;
        entity->root.previousPosition = position;
        entity->flags.fetch_or(fixed << ENTITY_FIXED_SHIFT);
        set_entity_flag(entity, ENTITY_VISIBLE, 1);
        set_entity_flag(entity, ENTITY_ACTIVE, 1);
        return entity;
    }

    // A solid part under the root: an axis-aligned box of half sizes h,
    // centred at `offset` in the entity's coordinates, as part_add_solid,
    // part_triangle and part_finish make it.
    void add_box(Entity* entity, Vector h, Vector offset = {}) {
        LockGuard open(g_locks->open);
        uint32_t key = collision_key();
        int32_t index;
        {
            LockGuard pool(g_locks->part_pool);
            entity->currentPart = 0;
            add_part(entity);
            index = current_part(entity)->poolIndex;
        }
        CollisionRequest request{};
        request.type = COLLISION_CREATE_SHAPE;
        request.index = index;
        request.payload.owner = entity->serial;
        queue_collision_request(key, &request);
        const double v[8][3] = {{-h.x, -h.y, -h.z}, {h.x, -h.y, -h.z}, {h.x, h.y, -h.z}, {-h.x, h.y, -h.z},
                                {-h.x, -h.y, h.z},  {h.x, -h.y, h.z},  {h.x, h.y, h.z},  {-h.x, h.y, h.z}};
        const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                  {3, 6, 2}, {3, 7, 6}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
        for (const auto& f : faces) {
            CollisionRequest triangle{};
            triangle.type = COLLISION_ADD_TRIANGLE;
            triangle.index = index;
            for (int k = 0; k < 3; ++k) {
                Vector corner{v[f[k]][0] + offset.x, v[f[k]][1] + offset.y, v[f[k]][2] + offset.z};
                triangle.payload.vertices[3 * k] = corner.x;
                triangle.payload.vertices[3 * k + 1] = corner.y;
                triangle.payload.vertices[3 * k + 2] = corner.z;
                LockGuard state(g_locks->state);
                entity->boundsMin = Vector{std::fmin(entity->boundsMin.x, corner.x),
                                           std::fmin(entity->boundsMin.y, corner.y),
                                           std::fmin(entity->boundsMin.z, corner.z)};
                entity->boundsMax = Vector{std::fmax(entity->boundsMax.x, corner.x),
                                           std::fmax(entity->boundsMax.y, corner.y),
                                           std::fmax(entity->boundsMax.z, corner.z)};
            }
            queue_collision_request(key, &triangle);
        }
        {
            LockGuard state(g_locks->state);
            entity->boundsSize = vector_sub(entity->boundsMax, entity->boundsMin);
        }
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
        // The placement just made is also the previous one.
        LockGuard collision(g_locks->collision);
        collision_proceed();
    }

    // One world tick's motion and collision, as the tick thread runs them.
    void tick() {
        LockGuard tick(g_locks->tick);
        LockGuard draw(g_locks->draw);
        LockGuard state(g_locks->state);
        LockGuard list(g_locks->entity_list);
        LockGuard pool(g_locks->part_pool);
        motion_step();
        collision_step();
    }
    void motion_only() {
        LockGuard state(g_locks->state);
        LockGuard list(g_locks->entity_list);
        LockGuard pool(g_locks->part_pool);
        motion_step();
    }

    // The log, opened with the console's command; its text so far.
    std::string log_path_;
    void open_log() {
        console_enter_line("log motion.log");
        log_path_ = directory_ + "motion.log";
    }
    std::string log_text() {
        std::ifstream in(log_path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

inline void expect_near(const Vector& actual, const Vector& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline int count_lines_starting(const std::string& text, const std::string& start) {
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) count += line.rfind(start, 0) == 0;
    return count;
}
