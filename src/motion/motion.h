// Motion and collision response: what the world tick does to the entities
// every 100 ms. Everything is per tick, with no time step: velocities are in
// world units per tick, accelerations per tick per tick, spins in degrees
// per tick. The formulas are the ones worlds are tuned to, quirks included.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "motion/seen_set.h"
#include "physics/vecmat.h"
#include "world/locks.h"

struct CollisionWitness;
struct Entity;
struct EntityPart;

// The world tick's locks, which the motion and collision steps need held.
#define REQUIRES_TICK_LOCKS REQUIRES(g_locks->state, g_locks->entity_list, g_locks->part_pool)

// Moves every free entity and places every part's collision object. Called
// with TickLock, DrawLock, StateLock, EntityListLock and PartPoolLock held.
void motion_step() REQUIRES_TICK_LOCKS;
// One part, its subtree and its following siblings.
void integrate_part(EntityPart* part, Entity* entity) REQUIRES_TICK_LOCKS;

// Answers the intersections the motion step left: free entities that ran
// into fixed ones are put back and slide along them, free ones that met
// exchange velocities. Same locks as motion_step; takes CollisionLock around
// every use of the collision interface, never while it flushes.
void collision_step() REQUIRES_TICK_LOCKS EXCLUDES(g_locks->collision, g_locks->collision_queue);
// Moves an entity back to the last clear position on its path, by bisection.
void correct_position(Entity* entity) REQUIRES_TICK_LOCKS EXCLUDES(g_locks->collision, g_locks->collision_queue);

// What one collision test found, emptied each tick (its room kept); each
// list is handled newest last-in first, as records were always put at the head.
struct FixedContact {
    Entity* fixed;
    Entity* moving;
    Vector point;  // on the fixed part, in its own coordinates
    EntityPart* fixedPart;
};
struct CollisionFindings {
    std::vector<FixedContact> fixed;
    std::vector<Entity*> correction;
    std::vector<std::pair<Entity*, Entity*>> pairs;
    // What is recorded already, so that each is recorded once per tick.
    SeenSet seen_fixed, seen_pairs, seen_correction;  // entities by address
};
// The collision test's response for every intersecting pair (client data:
// the CollisionFindings); pairs whose entity is gone are ignored. Called
// by the collision test, which the collision step runs with CollisionLock.
void contact_callback(void* client_data, int id1, int id2, const CollisionWitness* witness)
    REQUIRES_TICK_LOCKS;

// Starts the world-tick thread (raising the worker count first) unless it
// runs already. 1 running.
int start_world_tick();

// Called on the tick thread after every tick, with TickLock still held (no
// tick runs meanwhile) and the world's other locks free, with the time the
// tick took: how a host that shares its world (u3d-server) sends what the
// tick changed. Set before the tick thread starts; none by default.
typedef void (*TickObserver)(void* user, double tick_seconds);
void world_tick_set_observer(TickObserver observer, void* user);

// The view angles the tick turns (degrees, and degrees per tick) for the
// camera at the avatar.
struct ViewAngles {
    double angle[3];
    double rate[3];
};
ViewAngles* view_angles() REQUIRES(g_locks->draw);
