// The motion step: speed along the forward axis and its limit, the world box
// clamp, forces, spin, kinematic entities, and values a module made unusable.
#include <cmath>
#include <limits>

#include "motion/scene.h"

namespace {

using MotionStep = Scene;

TEST_F(MotionStep, SpeedMovesAlongTheForwardAxisUpToTheBoxSize) {
    struct Case {
        double bounds;
        double moved;
    } cases[] = {{5, -2}, {1, -1}};
    for (const Case& c : cases) {
        Entity* entity = make_entity({0, 0, 0});
        entity->boundsSize = Vector{c.bounds, c.bounds, c.bounds};
        entity->speed = 2.0;
        entity->flags.fetch_or(ENTITY_SPEED_DRIVE);
        motion_only();
        expect_near(entity->root.position, {0, 0, c.moved});
        EXPECT_FALSE(entity->flags.load() & ENTITY_SPEED_DRIVE);
    }
    // Without collision triangles an entity can't move by velocity at all.
    Entity* shapeless = make_entity({0, 0, 0});
    shapeless->root.velocity = Vector{3, 3, 3};
    motion_only();
    expect_near(shapeless->root.position, {0, 0, 0});
}

TEST_F(MotionStep, PositionsAreClampedToTheWorldBox) {
    struct Case {
        Vector start;
        Vector clamped;
    } cases[] = {
        {{60, 0, 0}, {49, 0, 0}},  {{0, 60, 0}, {0, 51, 0}},  {{0, 0, 60}, {0, 0, 51}},
        {{-60, 0, 0}, {-49, 0, 0}}, {{0, -60, 0}, {0, -49, 0}}, {{0, 0, -60}, {0, 0, -49}},
    };
    for (const Case& c : cases) {
        Entity* entity = make_entity(c.start);
        motion_only();
        expect_near(entity->root.position, c.clamped);
    }
}

TEST_F(MotionStep, BeforeAnyGridEveryPositionIsClampedToTheOrigin) {
    {
        LockGuard hold(g_locks->entity_list);
        g_world->grid = WorldGrid{};
    }
    Entity* entity = make_entity({5, -3, 2});
    motion_only();
    expect_near(entity->root.position, {0, 0, 0});
}

TEST_F(MotionStep, ForceOverMassAndTheGlobalForces) {
    Entity* entity = make_entity({0, 0, 0});
    entity->mass = 2.0;
    entity->force = Vector{2, 0, 0};
    motion_only();
    // The acceleration is force / mass, then multiplied by the mass again.
    expect_near(entity->root.acceleration, {2, 0, 0});
    expect_near(entity->appliedForce, {2, 0, 0});
    expect_near(entity->force, {0, 0, 0});

    g_world->forces.push_back(Vector{0, -1, 0});
    motion_only();
    expect_near(entity->root.acceleration, {0, -2, 0});  // the global one times the mass

    // A mass of 0 never divides by zero.
    Entity* massless = make_entity({0, 0, 0});
    massless->mass = 0.0;
    massless->force = Vector{5, 0, 0};
    motion_only();
    expect_near(massless->root.acceleration, {0, 0, 0});
}

// A spin of 90 degrees a tick about the up axis turns the entity clockwise
// seen from above; with a speed its velocity follows the new forward axis.
TEST_F(MotionStep, SpinTurnsTheOrientationAndTheVelocityFollows) {
    Entity* entity = make_entity({0, 0, 0});
    entity->boundsSize = Vector{10, 10, 10};
    entity->root.spin = Vector{0, 90, 0};
    entity->speed = 1.0;
    entity->flags.fetch_or(ENTITY_SPEED_DRIVE);
    motion_only();
    expect_near(entity->root.velocity, {0, 0, -1});  // forward before the turn
    motion_only();
    // Forward (0, 0, -1) turned 90 degrees clockwise seen from above: (1, 0, 0).
    expect_near(entity->root.velocity, {1, 0, 0}, 1e-5);
    motion_only();
    expect_near(entity->root.velocity, {0, 0, 1}, 1e-5);
}

TEST_F(MotionStep, KinematicEntitiesMoveButKeepTheirCell) {
    Entity* entity = make_entity({0, 0, 0}, 1);
    entity->boundsSize = Vector{30, 30, 30};
    int32_t cell = entity->cell;
    entity->root.velocity = Vector{25, 0, 0};
    motion_only();
    motion_only();
    expect_near(entity->root.position, {49, 0, 0});
    EXPECT_EQ(entity->cell, cell);

    Entity* free_one = make_entity({0, 0, 0});
    free_one->boundsSize = Vector{30, 30, 30};
    free_one->root.velocity = Vector{25, 0, 0};
    motion_only();
    motion_only();
    EXPECT_NE(free_one->cell, cell);

    // Held still entirely: nothing moves.
    Entity* held = make_entity({1, 1, 1}, 2);
    held->boundsSize = Vector{30, 30, 30};
    held->root.velocity = Vector{25, 0, 0};
    motion_only();
    expect_near(held->root.position, {1, 1, 1});
}

TEST_F(MotionStep, VisibleButNotActiveOnlyGetsItsAxes) {
    LockGuard open(g_locks->open);
    Entity* entity = create_entity(nullptr, nullptr, nullptr, -1);
    set_entity_flag(entity, ENTITY_VISIBLE, 1);
    entity->boundsSize = Vector{5, 5, 5};
    entity->root.position = Vector{3, 0, 0};
    entity->root.velocity = Vector{1, 0, 0};
    matrix_rotation(&entity->root.orientation, 0, 1, 0, 90);
    motion_only();
    expect_near(entity->root.position, {3, 0, 0});
    expect_near(entity->root.previousPosition, {0, 0, 0});  // not saved either
    expect_near(entity->axisForward, {1, 0, 0}, 1e-5);
}

// A module can make a part's values infinite or NaN; such an entity stops
// where it was, the rest of the world goes on, and nothing unusable reaches
// the collision side.
TEST_F(MotionStep, UnusableValuesStopTheEntity) {
    open_log();
    Entity* entity = make_entity({1, 2, 3}, 0, "broken");
    add_box(entity, {1, 1, 1});
    entity->root.velocity = Vector{0.5, 0, 0};
    tick();
    expect_near(entity->root.position, {1.5, 2, 3});
    entity->root.velocity = Vector{std::numeric_limits<double>::infinity(), 0, 0};
    tick();
    entity->root.position.y = std::nan("");
    tick();
    tick();
    expect_near(entity->root.position, {1.5, 2, 3});
    expect_near(entity->root.velocity, {0, 0, 0});
    EXPECT_EQ(count_lines_starting(log_text(), "Stopping broken"), 2);
}

}  // namespace
