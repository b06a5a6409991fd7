// The collision-request queue. The collision interface (physics/collision.h)
// is used by one thread at a time: natives, the motion step and deletions
// queue requests instead, in batches keyed by the queuing thread, and the
// collision-request thread applies each batch whole, in the order the
// batches were made, once its owner closes it.
//
// What the requests build (each part's shape and its collision triangles)
// is kept here, on the collision side, and read under CollisionLock: the
// collision-request thread never touches world records, so it needs no
// world lock and threads that hold world locks may wait for it.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/vecmat.h"
#include "world/locks.h"

enum CollisionRequestType {
    COLLISION_CREATE_SHAPE = 0,  // payload: owner (the entity's serial)
    COLLISION_ADD_TRIANGLE = 1,  // payload: vertices A, B, C
    COLLISION_FINISH_SHAPE = 2,  // payload: owner
    COLLISION_SET_PLACEMENT = 3, // payload: the part's world transform
    COLLISION_DELETE_OBJECT = 4,
};

struct CollisionRequest {
    int32_t type = 0;
    int32_t index = 0;  // the part's pool index: also its collision object's id
    union Payload {
        double vertices[9];  // A, B, C as x, y, z each
        Matrix placement;
        uint64_t owner;
        uint8_t bytes[128];
    } payload{};
};

// A triangle of a part's collision shape, as the collision response uses it.
struct CollisionTriangle {
    Vector normal;  // (B - A) x (C - A), normalised
    Vector edge;    // B - A
    Vector vertex;  // A
};

// The calling thread's batch key.
uint32_t collision_key();

// All three do nothing once shutdown has begun; close and flush do nothing
// for a key without an open batch. flush waits until the batch is applied.
void queue_collision_request(uint32_t key, const CollisionRequest* request) EXCLUDES(g_locks->collision_queue);
void close_collision_batch(uint32_t key) EXCLUDES(g_locks->collision_queue);
void flush_collision_batch(uint32_t key) EXCLUDES(g_locks->collision, g_locks->collision_queue);

// The collision-request thread (raises the worker count first). 1 started.
int start_collision_thread();

// Applies one request to the collision interface: what the thread does with
// each request of a batch.
void apply_collision_request(const CollisionRequest* request) REQUIRES(g_locks->collision);

// What the requests built for a pool part: its triangles, newest last; none
// when it has no shape.
const std::vector<CollisionTriangle>* collision_part_triangles(int32_t index) REQUIRES(g_locks->collision);
bool collision_part_finished(int32_t index) REQUIRES(g_locks->collision);

// Deletes every collision object the requests made and frees the batches
// still queued (the cleanup, once the thread has ended).
void free_collision_side();
