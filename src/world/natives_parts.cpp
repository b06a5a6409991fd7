// Part natives: adding parts and collision geometry (138-141), and the
// state of the current part: position, velocity, orientation, the second
// matrix and spin (152-156, 169-172, 242-243).
#include <cmath>

#include "world/collision_queue.h"
#include "world/native_support.h"
#include "world/natives.h"
#include "world/placement.h"

// Natives that build an entity's parts and collision shape, and that read or write the current
// part's vectors and matrices. new_part adds a pool part under PartPoolLock and, for a solid part,
// queues a shape creation. native_part_triangle widens the entity bounds and queues triangles for
// the current part. native_part_finish fixes the bounds size, queues the shape finish and places
// every part. The setters write under StateLock; position, velocity and orientation then queue new
// placements through place_entity before that lock is released. Most natives answer 0 on success
// and 1 on refusal, while new_part returns the new part's number.
static double real(uint64_t value) { return arg_float32(value); }

// Queues the placement of every pool part of the entity and closes the
// batch without waiting (PartPoolLock taken here).
static void place_entity(Entity* entity) REQUIRES(g_locks->state) EXCLUDES(g_locks->part_pool) {
    // One key groups every placement queued below into a single batch, which is closed only after
    // PartPoolLock has been released.
    uint32_t key = collision_key();
    {
        LockGuard pool(g_locks->part_pool);
        // The walk starts at the root with the identity as parent, so the root's position and
        // orientation head every child's world matrix; parts whose parent field is 0 queue
        // nothing.
        place_parts(key, &entity->root, &matrix_identity);
    }
    close_collision_batch(key);
}

// The current part's pool index (0 for the root).
static int32_t current_index(Entity* entity) REQUIRES(g_locks->open) EXCLUDES(g_locks->part_pool) {
    LockGuard pool(g_locks->part_pool);
    return current_part(entity)->poolIndex;
}

// --- parts and collision geometry -------------------------------------------

static uint64_t new_part(Instance* instance, bool solid) {
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    int32_t number;
    int32_t index;
    {
        LockGuard pool(g_locks->part_pool);
        // A negative number means no part was added. Otherwise the pool index is read from the
        // current part within the same lock hold, so another thread honouring the lock cannot
        // change the pool in between.
        number = add_part(entity);
        if (number < 0) return 1;
        index = current_part(entity)->poolIndex;
    }
    // Only a solid part gets a collision shape; later triangles and the finish request reach the
    // same pool index through current_index.
    if (solid) {
        CollisionRequest request{};
        request.type = COLLISION_CREATE_SHAPE;
        request.index = index;
        request.payload.owner = entity->serial;
        queue_collision_request(collision_key(), &request);
    }
    // The caller gets the part number, not the pool index; native_part_select is the native that
    // takes that number.
    return (uint64_t)number;
}

uint64_t native_part_add(Instance* instance, int32_t, const uint64_t*) {
    return new_part(instance, false);
}

uint64_t native_part_add_solid(Instance* instance, int32_t, const uint64_t*) {
    return new_part(instance, true);
}

// Grows the box low..high so that it contains point. Example: low (0,0,0), high (1,1,1) and point
// (2,-1,0.5) give low (0,-1,0) and high (2,1,1). fmin and fmax return the other operand when one
// is NaN, so a NaN coordinate leaves that bound as it was.
static void widen(Vector* low, Vector* high, const Vector& point) {
    low->x = std::fmin(low->x, point.x);
    low->y = std::fmin(low->y, point.y);
    low->z = std::fmin(low->z, point.z);
    high->x = std::fmax(high->x, point.x);
    high->y = std::fmax(high->y, point.y);
    high->z = std::fmax(high->z, point.z);
}

uint64_t native_part_triangle(Instance* instance, int32_t count, const uint64_t* args) {
    // Fewer than nine values (three vertices of x, y, z) answer 0, not 1, and queue nothing.
    if (count < 9) return 0;
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    // The count limit is checked before the charge, so a triangle refused for the limit costs the
    // entity nothing.
    if (entity->triangleCount >= TRIANGLES_PER_ENTITY_LIMIT) return 1;
    // Held by the collision side until the entity goes.
    if (!entity_charge(entity, TRIANGLE_CHARGE)) return 1;
    CollisionRequest request{};
    request.type = COLLISION_ADD_TRIANGLE;
    // Each argument is a float32 value widened to double; vertex k occupies values 3k, 3k+1 and
    // 3k+2.
    for (int i = 0; i < 9; ++i) request.payload.vertices[i] = real(args[i]);
    {
        // The bounds are widened under StateLock, the same lock native_part_finish holds while it
        // reads them.
        LockGuard state(g_locks->state);
        const double* v = request.payload.vertices;
        for (int k = 0; k < 3; ++k)
            widen(&entity->boundsMin, &entity->boundsMax, Vector{v[3 * k], v[3 * k + 1], v[3 * k + 2]});
    }
    ++entity->triangleCount;
    // The triangle goes to the current part's collision object, whose pool index current_index
    // looks up under PartPoolLock.
    request.index = current_index(entity);
    queue_collision_request(collision_key(), &request);
    return 0;
}

uint64_t native_part_finish(Instance* instance, int32_t, const uint64_t*) {
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    {
        LockGuard state(g_locks->state);
        // The size is max minus min: min (-1,0,2) and max (3,1,2) give (4,1,0).
        entity->boundsSize = vector_sub(entity->boundsMax, entity->boundsMin);
    }
    CollisionRequest request{};
    request.type = COLLISION_FINISH_SHAPE;
    request.index = current_index(entity);
    request.payload.owner = entity->serial;
    // The finish request names only the current part, with the entity serial as owner; every part
    // is then placed while StateLock is held.
    queue_collision_request(collision_key(), &request);
    // The placement reads the parts' motion state, which the tick moves.
    LockGuard state(g_locks->state);
    place_entity(entity);
    return 0;
}

// --- part state ---------------------------------------------------------------

// Setters write under StateLock and, for what moves collision objects,
// place the parts again before the lock goes.
enum PartField { POSITION, VELOCITY, SPIN };

// Any field other than POSITION and VELOCITY maps to spin. The returned pointer is used only while
// StateLock is held.
static Vector* field_of(EntityPart* part, PartField field) REQUIRES(g_locks->state) {
    switch (field) {
        case POSITION: return &part->position;
        case VELOCITY: return &part->velocity;
        default: return &part->spin;
    }
}

static uint64_t set_vector(Instance* instance, int32_t count, const uint64_t* args, PartField field) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    Vector value;
    // read_vector runs before StateLock is taken, so a failed read changes nothing.
    if (!read_vector(instance, args[0], &value)) return 1;
    LockGuard state(g_locks->state);
    *field_of(native_current_part(entity), field) = value;
    // For position and velocity, all parts are placed again before StateLock is released, so the
    // tick cannot move parts between the write and the placement. Spin is only stored.
    if (field != SPIN) place_entity(entity);
    return 0;
}

static uint64_t get_vector(Instance* instance, int32_t count, const uint64_t* args, PartField field) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    Vector value;
    {
        LockGuard state(g_locks->state);
        // The value is copied out under StateLock and written to the script after the lock is
        // released, so no lock is held while writing.
        value = *field_of(native_current_part(entity), field);
    }
    return write_vector(instance, args[0], &value) ? 0 : 1;
}

uint64_t native_part_set_position(Instance* instance, int32_t count, const uint64_t* args) {
    return set_vector(instance, count, args, POSITION);
}
uint64_t native_part_get_position(Instance* instance, int32_t count, const uint64_t* args) {
    return get_vector(instance, count, args, POSITION);
}
uint64_t native_part_set_velocity(Instance* instance, int32_t count, const uint64_t* args) {
    return set_vector(instance, count, args, VELOCITY);
}
uint64_t native_part_get_velocity(Instance* instance, int32_t count, const uint64_t* args) {
    return get_vector(instance, count, args, VELOCITY);
}
uint64_t native_part_get_spin(Instance* instance, int32_t count, const uint64_t* args) {
    return get_vector(instance, count, args, SPIN);
}
uint64_t native_part_set_spin(Instance* instance, int32_t count, const uint64_t* args) {
    return set_vector(instance, count, args, SPIN);
}

uint64_t native_part_select(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    int32_t number = arg_int(args[0]);
    // Numbers 0 through partCount are accepted. With partCount 3, the numbers 0 to 3 select a
    // part, while -1 and 4 answer 1.
    if (number < 0 || number > entity->partCount) return 1;
    entity->currentPart = number;
    return 0;
}

static uint64_t set_matrix(Instance* instance, int32_t count, const uint64_t* args, bool orientation) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    Matrix value;
    if (!read_matrix(instance, args[0], &value)) return 1;
    LockGuard state(g_locks->state);
    EntityPart* part = native_current_part(entity);
    (orientation ? part->orientation : part->auxMatrix) = value;
    if (orientation) place_entity(entity);
    return 0;
}

static uint64_t get_matrix(Instance* instance, int32_t count, const uint64_t* args, bool orientation) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    Matrix value;
    {
        LockGuard state(g_locks->state);
        EntityPart* part = native_current_part(entity);
        value = orientation ? part->orientation : part->auxMatrix;
    }
    return write_matrix(instance, args[0], &value) ? 0 : 1;
}

uint64_t native_part_get_orientation(Instance* instance, int32_t count, const uint64_t* args) {
    return get_matrix(instance, count, args, true);
}
uint64_t native_part_set_orientation(Instance* instance, int32_t count, const uint64_t* args) {
    return set_matrix(instance, count, args, true);
}
uint64_t native_part_get_aux_matrix(Instance* instance, int32_t count, const uint64_t* args) {
    return get_matrix(instance, count, args, false);
}
uint64_t native_part_set_aux_matrix(Instance* instance, int32_t count, const uint64_t* args) {
    return set_matrix(instance, count, args, false);
}
