// Where an entity's parts are: its axes, and the world placement of each
// part handed to the collision objects. Used by the natives that move parts,
// by the motion step and by the collision response.
#pragma once

#include <cstdint>

#include "physics/vecmat.h"
#include "world/locks.h"

struct Entity;
struct EntityPart;

// axisRight, axisUp, axisForward: the root orientation applied to (1, 0, 0),
// (0, 1, 0) and (0, 0, -1), normalised. The forward axis is -z.
void compute_axes(Entity* entity) REQUIRES(g_locks->state);

// For the part and each of its following siblings: its world matrix W =
// parent x translation(position) x orientation; a pool part queues W as its
// collision object's placement (batch `key`); children follow with W as
// their parent.
void place_parts(uint32_t key, const EntityPart* part, const Matrix* parent)
    REQUIRES(g_locks->state, g_locks->part_pool);
