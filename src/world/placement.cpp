/*
 * Derives an entity's axes from its root orientation, and walks its part tree to queue each part's
 * world placement for the collision side. place_parts follows first-child and next-sibling links
 * and passes each part's world matrix down as its children's parent. It queues a placement only
 * for parts whose parent field is nonzero.
 */
#include "world/placement.h"

#include "world/collision_queue.h"
#include "world/entity.h"

void compute_axes(Entity* entity) {
    const Matrix* orientation = &entity->root.orientation;
    const Vector right{1, 0, 0}, up{0, 1, 0}, forward{0, 0, -1};
    matrix_transform_point(&entity->axisRight, &right, orientation);
    matrix_transform_point(&entity->axisUp, &up, orientation);
    matrix_transform_point(&entity->axisForward, &forward, orientation);
    vector_normalise(&entity->axisRight);
    vector_normalise(&entity->axisUp);
    vector_normalise(&entity->axisForward);
}

void place_parts(uint32_t key, const EntityPart* part, const Matrix* parent) {
    while (part) {
        Matrix translation, moved, world;
        matrix_translation(&translation, part->position.x, part->position.y, part->position.z);
        matrix_multiply(&moved, parent, &translation);
        matrix_multiply(&world, &moved, &part->orientation);
        if (part->parent != 0) {
            CollisionRequest request{};
            request.type = COLLISION_SET_PLACEMENT;
            request.index = part->poolIndex;
            request.payload.placement = world;
            queue_collision_request(key, &request);
        }
        // Recursion descends only into children and siblings are handled by the loop, so the stack
        // depth grows with tree depth rather than with sibling count.
        if (part->firstChild) place_parts(key, pool_part(part->firstChild), &world);
        part = part->nextSibling ? pool_part(part->nextSibling) : nullptr;
    }
}
