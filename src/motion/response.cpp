// The collision step: which collision objects intersect after the motion
// step, and the answer to each: a free entity that ran into a fixed one is
// put back to where it was clear and stopped, and slides along it on later
// ticks; two free entities that met exchange velocities as in an elastic
// collision scaled by their elasticities, and are put back clear.
#include <cmath>
#include <vector>

#include "physics/collision.h"
#include "motion/motion.h"
#include "world/collision_queue.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/locks.h"
#include "world/placement.h"
#include "world/world_state.h"

namespace {

enum { BISECTION_TESTS = 20 };
constexpr double kCloseness = 0.001;
constexpr double kBisection = 0.5;
constexpr double kExchange = -2.0;

using Findings = CollisionFindings;

// The entity that owns a collision object, if it is still in the world
// under its id.
Entity* owner_of(int id) REQUIRES(g_locks->entity_list, g_locks->part_pool) {
    EntityPart* part = pool_part(id);
    Entity* entity = part ? part->entity : nullptr;
    if (!entity || entity_by_id(entity->id) != entity) return nullptr;
    return entity;
}

// Entities by serial, which is never reused, so that keys are unique.
uint64_t pair_of(const Entity* a, const Entity* b) {
    uint64_t x = a->serial, y = b->serial;
    return x << 32 ^ y;
}

void record_fixed(Findings* findings, Entity* fixed, Entity* moving, const Vector& point, int part_id)
    REQUIRES(g_locks->part_pool) {
    if (!seen_set_insert(&findings->seen_fixed, pair_of(fixed, moving))) return;
    findings->fixed.push_back(FixedContact{fixed, moving, point, pool_part(part_id)});
}

void record_free(Findings* findings, Entity* a, Entity* b) {
    uint64_t key = a->serial < b->serial ? pair_of(a, b) : pair_of(b, a);
    if (seen_set_insert(&findings->seen_pairs, key)) findings->pairs.push_back({a, b});
    for (Entity* e : {a, b})
        if (seen_set_insert(&findings->seen_correction, reinterpret_cast<uintptr_t>(e)))
            findings->correction.push_back(e);
}

void ignore_callback(void*, int, int) {}

// Every part of the subtree: the first child's subtree, then the part and
// its following siblings.
template <typename Visit>
void visit_parts(const EntityPart* part, Visit visit) REQUIRES(g_locks->part_pool, g_locks->collision) {
    while (part) {
        if (part->firstChild) visit_parts(pool_part(part->firstChild), visit);
        visit(part);
        part = part->nextSibling ? pool_part(part->nextSibling) : nullptr;
    }
}

void set_entity_responses(const EntityPart* part, CollisionSimpleResponse callback)
    REQUIRES(g_locks->part_pool, g_locks->collision) {
    visit_parts(part, [callback](const EntityPart* p) REQUIRES(g_locks->part_pool, g_locks->collision) {
        if (p->poolIndex) collision_set_object_response(p->poolIndex, callback, nullptr);
    });
}

void clear_entity_responses(const EntityPart* part) REQUIRES(g_locks->part_pool, g_locks->collision) {
    visit_parts(part, [](const EntityPart* p) REQUIRES(g_locks->part_pool, g_locks->collision) {
        if (p->poolIndex) collision_clear_object_response(p->poolIndex);
    });
}

// Places the entity's objects where its root now is and tests whether any
// of them meets another entity's (its own responses are the only ones set).
bool intersects_at(Entity* entity, const Vector& position, uint32_t key) REQUIRES_TICK_LOCKS
    EXCLUDES(g_locks->collision, g_locks->collision_queue) {
    entity->root.position = position;
    place_parts(key, &entity->root, &matrix_identity);
    flush_collision_batch(key);
    LockGuard hold(g_locks->collision);
    return collision_test() != 0;
}

// The fixed part's triangle whose plane holds the point, in list order
// (newest first); none if no plane holds it.
const CollisionTriangle* triangle_holding(const EntityPart* part, const Vector& point)
    REQUIRES(g_locks->part_pool, g_locks->collision) {
    const std::vector<CollisionTriangle>* triangles = part ? collision_part_triangles(part->poolIndex) : nullptr;
    if (!triangles) return nullptr;
    for (auto it = triangles->rbegin(); it != triangles->rend(); ++it) {
        Vector w = vector_cross(it->edge, vector_sub(point, it->vertex));
        vector_normalise(&w);
        if (vector_length(w) < kCloseness || vector_parallel(&w, &it->normal)) return &*it;
    }
    return nullptr;
}

void set_contact_now(Entity* entity) {
    entity->flags.fetch_or(ENTITY_CONTACT_NOW);
    entity->flags.fetch_and(~(uint32_t)ENTITY_CONTACT_BEFORE);
}

// A contact with a fixed entity: the first is corrected and stops the
// entity; while the contact lasts, the entity slides along the surface (the
// part of its velocity along the normal goes, and the step taken along it
// is undone).
void handle_fixed(const FixedContact& contact, uint32_t key) REQUIRES_TICK_LOCKS
    EXCLUDES(g_locks->collision, g_locks->collision_queue) {
    Entity* moving = contact.moving;
    uint32_t flags = moving->flags.load();
    if (flags & (ENTITY_CONTACT_NOW | ENTITY_CONTACT_BEFORE)) {
        set_contact_now(moving);
        Vector normal;
        {
            LockGuard hold(g_locks->collision);
            const CollisionTriangle* triangle = triangle_holding(contact.fixedPart, contact.point);
            if (!triangle) return;
            normal = triangle->normal;
        }
        Vector turned;
        matrix_transform_point(&turned, &normal, &contact.fixed->root.orientation);
        double along = vector_dot(turned, moving->root.velocity);
        moving->root.velocity = vector_sub(moving->root.velocity, vector_scale(turned, along));
        moving->root.position = vector_sub(moving->root.position, vector_scale(turned, along));
        // Queued, not flushed here: the batch is flushed before the next
        // test (a correction's) and at the end of the step, so the objects
        // follow before anything looks at them, at one flush for all slides.
        place_parts(key, &moving->root, &matrix_identity);
    } else {
        correct_position(moving);
        moving->root.velocity = Vector{};
        set_contact_now(moving);
    }
}

// ((mB - mE) vB + 2 mE vE) / (mB + mE) per axis, scaled by the product of
// the elasticities; masses that sum to 0 exchange nothing.
void exchange(Entity* b, Entity* e) REQUIRES(g_locks->state) {
    double mb = b->mass, me = e->mass;
    if (mb + me == 0.0) return;
    double c = b->elasticity * e->elasticity;
    double vb[3] = {b->root.velocity.x, b->root.velocity.y, b->root.velocity.z};
    double ve[3] = {e->root.velocity.x, e->root.velocity.y, e->root.velocity.z};
    double nb[3], ne[3];
    for (int k = 0; k < 3; ++k) {
        double l = (mb * vb[k] - kExchange * (me * ve[k]) - me * vb[k]) / (mb + me);
        nb[k] = c * l;
        ne[k] = c * (vb[k] - ve[k] + l);
    }
    b->root.velocity = Vector{nb[0], nb[1], nb[2]};
    e->root.velocity = Vector{ne[0], ne[1], ne[2]};
}

}  // namespace

void contact_callback(void* client_data, int id1, int id2, const CollisionWitness* witness) {
    Findings* findings = static_cast<Findings*>(client_data);
    Entity* e1 = owner_of(id1);
    Entity* e2 = owner_of(id2);
    if (!e1 || !e2) return;
    bool fixed1 = entity_fixed_mode(e1) != 0, fixed2 = entity_fixed_mode(e2) != 0;
    if (fixed1 && fixed2) return;
    if (fixed1)
        record_fixed(findings, e1, e2, witness->point1, id1);
    else if (fixed2)
        record_fixed(findings, e2, e1, witness->point2, id2);
    else
        record_free(findings, e1, e2);
}

void correct_position(Entity* entity) {
    const uint32_t key = collision_key();
    Vector p0 = entity->root.previousPosition, p1 = entity->root.position;
    log_printf("Correcting %s between (%g, %g, %g) and (%g, %g, %g)\n", entity->name ? entity->name : "",
               p0.x, p0.y, p0.z, p1.x, p1.y, p1.z);
    {
        LockGuard hold(g_locks->collision);
        set_entity_responses(&entity->root, ignore_callback);
    }
    bool clear = !intersects_at(entity, p0, key);
    int tests = 0;
    for (;;) {
        if (clear && vector_length(vector_sub(p1, p0)) < kCloseness) break;
        Vector middle = vector_add(p0, vector_scale(vector_sub(p1, p0), kBisection));
        if (intersects_at(entity, middle, key)) {
            p1 = middle;
        } else {
            clear = true;
            p0 = middle;
        }
        if (++tests == BISECTION_TESTS) break;
    }
    if (tests == BISECTION_TESTS) {
        log_printf("A funny thing happened on the way to the forum\n");
        entity->root.position = entity->root.previousPosition;
    } else {
        entity->root.position = p0;
    }
    place_parts(key, &entity->root, &matrix_identity);
    flush_collision_batch(key);
    LockGuard hold(g_locks->collision);
    clear_entity_responses(&entity->root);
}

void collision_step() {
    const uint32_t key = collision_key();
    // Kept from tick to tick (the tick locks serialise the steps), so that a
    // tick with thousands of contacts allocates nothing for them once warm.
    static Findings findings;
    findings.fixed.clear();
    findings.correction.clear();
    findings.pairs.clear();
    seen_set_clear(&findings.seen_fixed);
    seen_set_clear(&findings.seen_pairs);
    seen_set_clear(&findings.seen_correction);
    int found;
    {
        LockGuard hold(g_locks->collision);
        collision_set_default_response(contact_callback, &findings);
        found = collision_test();
        collision_clear_default_response();
    }
    if (found != 0) {
        for (auto it = findings.fixed.rbegin(); it != findings.fixed.rend(); ++it) handle_fixed(*it, key);
        for (auto it = findings.correction.rbegin(); it != findings.correction.rend(); ++it)
            correct_position(*it);
        for (auto it = findings.pairs.rbegin(); it != findings.pairs.rend(); ++it) exchange(it->first, it->second);
    }
    flush_collision_batch(key);
    LockGuard hold(g_locks->collision);
    collision_proceed();
}
