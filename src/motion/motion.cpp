// The motion step: forces, speeds and spins become velocities, positions and
// orientations; entities that left their cell are filed again; the new
// placement of every part with a collision object is handed to the
// collision side.
#include "motion/motion.h"

#include <cmath>

#include "world/collision_queue.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/placement.h"
#include "world/world_state.h"

static bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

static bool finite(const Matrix& m) {
    for (double value : m.m)
        if (!std::isfinite(value)) return false;
    return true;
}

static bool outside_cell(const Entity* entity) REQUIRES(g_locks->state, g_locks->entity_list) {
    const Vector& p = entity->root.position;
    return p.x < entity->cellMin.x || p.y < entity->cellMin.y || p.z < entity->cellMin.z ||
           p.x > entity->cellMax.x || p.y > entity->cellMax.y || p.z > entity->cellMax.z;
}

// --- values a module made unusable ----------------------------------------

static bool part_finite(const EntityPart* part) REQUIRES(g_locks->state) {
    return finite(part->position) && finite(part->velocity) && finite(part->acceleration) &&
           finite(part->orientation) && finite(part->auxMatrix) && finite(part->spin);
}

// Every part of the tree, the root included, is usable.
static bool tree_finite(const Entity* entity) REQUIRES(g_locks->state, g_locks->part_pool) {
    if (!part_finite(&entity->root)) return false;
    for (int32_t index : entity->partIndex) {
        const EntityPart* part = pool_part(index);
        if (part && !part_finite(part)) return false;
    }
    return finite(entity->force);
}

static void settle_part(EntityPart* part, const Vector* position, const Matrix* orientation)
    REQUIRES(g_locks->state) {
    if (!finite(part->position)) part->position = position ? *position : Vector{};
    if (!finite(part->orientation)) part->orientation = orientation ? *orientation : matrix_identity;
    if (!finite(part->auxMatrix)) part->auxMatrix = matrix_identity;
    if (!finite(part->spin)) part->spin = Vector{};
    part->velocity = Vector{};
    part->acceleration = Vector{};
}

// A position, orientation or velocity that is not finite would reach the
// collision side and the drawing: the entity stops, what is unusable goes
// back to where it last was (or to nothing), and the log says so once.
static void stop_unusable(Entity* entity) REQUIRES_TICK_LOCKS {
    const Vector* previous = finite(entity->root.previousPosition) ? &entity->root.previousPosition : nullptr;
    const Matrix* turned =
        finite(entity->root.previousOrientation) ? &entity->root.previousOrientation : nullptr;
    settle_part(&entity->root, previous, turned);
    for (int32_t index : entity->partIndex)
        if (EntityPart* part = pool_part(index)) settle_part(part, nullptr, nullptr);
    entity->force = Vector{};
    log_printf("Stopping %s (#%d): its placement or motion is not finite\n",
               entity->name ? entity->name : "", entity->id);
}

// --- integration ------------------------------------------------------------

static void limit_along(Vector* velocity, const Vector& axis, double limit) {
    double f = vector_dot(*velocity, axis);
    double excess;
    if (f > limit)
        excess = f - limit;
    else if (f < -limit)
        excess = f + limit;
    else
        return;
    *velocity = vector_sub(*velocity, vector_scale(axis, excess));
}

// At or below the lowest value it becomes the lowest; then at or above the
// highest it becomes the highest (so an empty range gives the highest).
static double clamp(double value, double low, double high) {
    if (value <= low) value = low;
    if (value >= high) value = high;
    return value;
}

void integrate_part(EntityPart* part, Entity* entity) {
    const WorldGrid& grid = g_world->grid;
    const Vector* axes[3] = {&entity->axisRight, &entity->axisUp, &entity->axisForward};
    const double limits[3] = {entity->boundsSize.x, entity->boundsSize.y, entity->boundsSize.z};
    while (part) {
        part->velocity = vector_add(part->velocity, part->acceleration);
        for (int i = 0; i < 3; ++i) limit_along(&part->velocity, *axes[i], limits[i]);
        part->position = vector_add(part->position, part->velocity);
        part->position.x = clamp(part->position.x, grid.low[0], grid.high[0]);
        part->position.y = clamp(part->position.y, grid.low[1], grid.high[1]);
        part->position.z = clamp(part->position.z, grid.low[2], grid.high[2]);
        Matrix turned;
        matrix_multiply(&turned, &part->orientation, &part->auxMatrix);
        const double spin[3] = {part->spin.x, part->spin.y, part->spin.z};
        for (int i = 0; i < 3; ++i) {
            if (spin[i] == 0.0) continue;
            Matrix rotation, product;
            matrix_rotation(&rotation, axes[i]->x, axes[i]->y, axes[i]->z, spin[i]);
            matrix_multiply(&product, &turned, &rotation);
            turned = product;
        }
        part->orientation = turned;
        if (part->firstChild) integrate_part(pool_part(part->firstChild), entity);
        part = part->nextSibling ? pool_part(part->nextSibling) : nullptr;
    }
}

// --- walking the records ------------------------------------------------------

// Past a few thousand entities their records and parts no longer fit the
// caches, and a walk would wait for each in turn. Each step asks for the
// record three ahead, the part list of the one two ahead and the first
// parts of the next one: what each needs has arrived when the walk gets to
// it, since the record and the list were asked for at earlier steps.
constexpr size_t kPrefetchParts = 4;

static void prefetch_lines(const void* start, size_t bytes) {
    const char* p = static_cast<const char*>(start);
    for (size_t line = 0; line < bytes; line += 64) __builtin_prefetch(p + line);
}

static void prefetch_ahead(const Entity* entity) REQUIRES(g_locks->entity_list, g_locks->part_pool) {
    const Entity* next = entity->next;
    if (!next) return;
    size_t parts = next->partIndex.size() < kPrefetchParts ? next->partIndex.size() : kPrefetchParts;
    for (size_t i = 0; i < parts; ++i)
        if (const EntityPart* part = pool_part(next->partIndex[i])) prefetch_lines(part, sizeof(EntityPart));
    const Entity* second = next->next;
    if (!second) return;
    __builtin_prefetch(second->partIndex.data());
    if (const Entity* third = second->next) prefetch_lines(third, sizeof(Entity));
}

void motion_step() {
    const uint32_t key = collision_key();
    // What happens to one entity here does not depend on any other, so
    // saving the placements and working out the accelerations share a walk.
    for (Entity* entity = g_world->entities; entity; entity = entity->next) {
        prefetch_ahead(entity);
        const Vector& spin = entity->root.spin;
        // A turning entity's velocity follows its new forward axis.
        if (entity->speed != 0.0 && (spin.x != 0.0 || spin.y != 0.0 || spin.z != 0.0))
            entity->flags.fetch_or(ENTITY_SPEED_DRIVE);
        uint32_t flags = entity->flags.load();
        if (entity_in_world(entity) && !(flags & (ENTITY_UNBOUNDED | ENTITY_FIXED_MODE))) {
            if (!tree_finite(entity)) stop_unusable(entity);
            entity->root.previousPosition = entity->root.position;
            entity->root.previousOrientation = entity->root.orientation;
            if (outside_cell(entity)) file_entity(entity);
        }
        if (!entity_in_world(entity) || entity_fixed_mode(entity) != 0) continue;
        // A mass of 0 gives no force term rather than a division by zero.
        Vector acceleration{};
        if (entity->mass != 0.0) acceleration = vector_scale(entity->force, 1.0 / entity->mass);
        for (const Vector& force : g_world->forces) acceleration = vector_add(acceleration, force);
        entity->appliedForce = vector_scale(acceleration, entity->mass);
        entity->root.acceleration = entity->appliedForce;
        entity->force = Vector{};
    }
    for (Entity* entity = g_world->entities; entity; entity = entity->next) {
        prefetch_ahead(entity);
        compute_axes(entity);
        if (!entity_in_world(entity) || entity_fixed_mode(entity) > 1) continue;
        uint32_t flags = entity->flags.load();
        if (flags & ENTITY_SPEED_DRIVE) {
            entity->root.velocity = vector_scale(entity->axisForward, entity->speed);
            entity->flags.fetch_and(~(uint32_t)ENTITY_SPEED_DRIVE);
        } else if (flags & ENTITY_SPEED_STOP) {
            entity->root.velocity = Vector{};
            entity->flags.fetch_and(~(uint32_t)ENTITY_SPEED_STOP);
        }
        integrate_part(&entity->root, entity);
        if (!tree_finite(entity)) stop_unusable(entity);
        place_parts(key, &entity->root, &matrix_identity);
        flags = entity->flags.load();
        if ((flags & ENTITY_CONTACT_NOW) && !(flags & ENTITY_CONTACT_BEFORE)) {
            entity->flags.fetch_and(~(uint32_t)ENTITY_CONTACT_NOW);
            entity->flags.fetch_or(ENTITY_CONTACT_BEFORE);
        } else {
            entity->flags.fetch_and(~(uint32_t)(ENTITY_CONTACT_NOW | ENTITY_CONTACT_BEFORE));
        }
    }
    flush_collision_batch(key);
}
