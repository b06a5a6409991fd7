// The collision step: velocity exchange between free entities, correction
// against a fixed wall and the slide along it, the bisection's fallback,
// what never collides, and the world tick on its own thread.
#include <chrono>
#include <thread>

#include "motion/scene.h"
#include "physics/collision.h"
#include "world/events.h"

namespace {

using Response = Scene;

TEST_F(Response, FreeEntitiesExchangeVelocities) {
    struct Case {
        double mass_a, mass_b, elasticity;
        Vector va, vb;          // before
        Vector after_a, after_b;
    } cases[] = {
        {1, 1, 1.0, {1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0}},
        {1, 3, 1.0, {2, 0, 0}, {0, 0, 0}, {-1, 0, 0}, {1, 0, 0}},
        {1, 3, 0.5, {2, 0, 0}, {0, 0, 0}, {-0.25, 0, 0}, {0.25, 0, 0}},
        {0, 0, 1.0, {1, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {-1, 0, 0}},  // no mass: nothing exchanged
    };
    double z = -30;
    for (const Case& c : cases) {
        // Far apart from the other cases, touching once they move.
        Entity* a = make_entity({-1.6, 0, z});
        Entity* b = make_entity({1.6, 0, z});
        add_box(a, {1, 1, 1});
        add_box(b, {1, 1, 1});
        a->mass = c.mass_a;
        b->mass = c.mass_b;
        a->elasticity = b->elasticity = c.elasticity;
        a->root.velocity = c.va;
        b->root.velocity = c.vb;
        tick();
        expect_near(a->root.velocity, c.after_a);
        expect_near(b->root.velocity, c.after_b);
        z += 20;
    }
}

// A wall: a fixed slab from x = 4.5 to 5.5, wide in y and z, and a free
// box of size 2 at x = 2.
class WallResponse : public Response {
protected:
    Entity* wall_ = nullptr;
    Entity* mover_ = nullptr;
    void SetUp() override {
        Response::SetUp();
        open_log();
        wall_ = make_entity({5, 0, 0}, 3, "wall");
        add_box(wall_, {0.5, 8, 8});
        mover_ = make_entity({2, 0, 0}, 0, "mover");
        add_box(mover_, {1, 1, 1});
    }
};

TEST_F(WallResponse, AFirstContactEndsOutsideTheWallAndStops) {
    mover_->root.velocity = Vector{2, 0, 0};  // would end at x = 4, its face at 5
    tick();
    // Clear again just before its face (x + 1) meets the wall at 4.5.
    EXPECT_LT(mover_->root.position.x, 3.5);
    EXPECT_GT(mover_->root.position.x, 3.5 - 0.001);
    EXPECT_EQ(mover_->root.position.y, 0.0);
    expect_near(mover_->root.velocity, {0, 0, 0});
    EXPECT_TRUE(mover_->flags.load() & ENTITY_CONTACT_NOW);
    EXPECT_EQ(count_lines_starting(log_text(), "Correcting mover between (2, 0, 0) and (4, 0, 0)"), 1);
    EXPECT_EQ(count_lines_starting(log_text(), "Correcting"), 1);
    expect_near(wall_->root.position, {5, 0, 0});
}

// Pressing on into the wall on the next tick: the part of the velocity along
// the wall stays, the part into it goes, and the step into it is undone.
TEST_F(WallResponse, TheNextTickSlidesAlongTheWall) {
    mover_->root.velocity = Vector{2, 0, 0};
    tick();
    double x = mover_->root.position.x;
    mover_->root.velocity = Vector{1, 0, 1};
    tick();
    expect_near(mover_->root.velocity, {0, 0, 1}, 1e-9);
    EXPECT_NEAR(mover_->root.position.x, x, 1e-9);
    EXPECT_NEAR(mover_->root.position.z, 1, 1e-9);
    EXPECT_EQ(count_lines_starting(log_text(), "Correcting"), 1);  // no second correction
}

// Started inside the wall and moving along it: no clear position anywhere
// on the path, so after 20 tests the entity goes back where it was.
TEST_F(WallResponse, WithoutAClearPositionTheEntityGoesBack) {
    Entity* stuck = make_entity({5, 0, -4}, 0, "stuck");
    add_box(stuck, {1, 1, 1});
    stuck->root.velocity = Vector{0, 0, 1};
    tick();
    expect_near(stuck->root.position, {5, 0, -4});
    expect_near(stuck->root.velocity, {0, 0, 0});
    std::string log = log_text();
    EXPECT_EQ(count_lines_starting(log, "Correcting stuck"), 1);
    EXPECT_EQ(count_lines_starting(log, "A funny thing happened on the way to the forum"), 1);
}

TEST_F(Response, PartsOfOneEntityNeverCollide) {
    open_log();
    Entity* entity = make_entity({0, 0, 0}, 0, "twins");
    add_box(entity, {1, 1, 1});
    add_box(entity, {1, 1, 1}, {0.5, 0, 0});
    entity->root.velocity = Vector{0.5, 0, 0};
    tick();
    expect_near(entity->root.position, {0.5, 0, 0});
    expect_near(entity->root.velocity, {0.5, 0, 0});
    EXPECT_EQ(count_lines_starting(log_text(), "Correcting"), 0);
}

// A pair whose entity has gone since its objects were placed is ignored.
TEST_F(Response, ContactsOfADeletedEntityAreIgnored) {
    Entity* wall = make_entity({0, 0, 0}, 3);
    Entity* gone = make_entity({0, 0, 0});
    add_box(wall, {1, 1, 1});
    add_box(gone, {1, 1, 1});
    int32_t wall_part = wall->partIndex[0], gone_part = gone->partIndex[0];
    {
        LockGuard open(g_locks->open);
        delete_entity(gone);
    }
    CollisionFindings findings;
    CollisionWitness witness{};
    contact_callback(&findings, wall_part, gone_part, &witness);
    contact_callback(&findings, gone_part, wall_part, &witness);
    EXPECT_TRUE(findings.fixed.empty());
    EXPECT_TRUE(findings.pairs.empty());
    EXPECT_TRUE(findings.correction.empty());
}

// The real thread: ten ticks 100 ms apart move an entity ten steps; while
// paused nothing moves, but timers still expire and the view still turns.
TEST_F(Response, TheWorldTickRunsEveryHundredMilliseconds) {
    Entity* entity = make_entity({0, 0, 0});
    entity->boundsSize = Vector{5, 5, 5};
    {
        LockGuard state(g_locks->state);
        entity->root.velocity = Vector{0, 0, -0.5};
    }
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(start_world_tick(), 1);
    for (;;) {
        {
            LockGuard state(g_locks->state);
            if (entity->root.position.z <= -4.999) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
    // The first tick runs at once; the tenth 900 ms later.
    EXPECT_GE(elapsed, std::chrono::milliseconds(880));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1600));

    g_world->paused.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a tick in progress ends
    double z;
    {
        LockGuard state(g_locks->state);
        z = entity->root.position.z;
    }
    {
        LockGuard hold(g_locks->entity_list);
        set_avatar(entity);
    }
    {
        LockGuard draw(g_locks->draw);
        view_angles()->rate[0] = 2.0;
    }
    add_timer(entity, 2, 5, 0, false);
    EXPECT_EQ(timer_count(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    {
        LockGuard state(g_locks->state);
        EXPECT_EQ(entity->root.position.z, z);
    }
    EXPECT_EQ(timer_count(), 0u);
    LockGuard draw(g_locks->draw);
    EXPECT_GE(view_angles()->angle[0], 6.0);
    view_angles()->rate[0] = 0;
    view_angles()->angle[0] = 0;
}

}  // namespace
