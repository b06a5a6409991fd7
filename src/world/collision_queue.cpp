#include "world/collision_queue.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <new>
#include <unordered_map>

#include "physics/collision.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "world/locks.h"

// Its requests are added under CollisionQueueLock while it is open, and
// read by whoever took it off the list once it is closed.
struct CollisionBatch {
    uint32_t key;
    std::vector<CollisionRequest> requests;
    bool closed GUARDED_BY(g_locks->collision_queue) = false;
    bool waiter GUARDED_BY(g_locks->collision_queue) = false;  // a flush waits for it, and frees it after
    bool done GUARDED_BY(g_locks->collision_queue) = false;    // applied (or given up at shutdown)
    AutoResetEvent done_signal;
};

// A part's shape as the requests built it.
struct PartShape {
    CollisionShape* shape = nullptr;
    uint64_t owner = 0;
    bool finished = false;  // an object exists for it
    std::vector<CollisionTriangle> triangles;
};

static std::list<CollisionBatch*> g_batches GUARDED_BY(g_locks->collision_queue);  // in creation order
// The room of an applied batch's requests, for the next batch: a tick's
// batch holds a placement for every object, and growing it afresh every
// tick copies it over and over.
static std::vector<CollisionRequest> g_spare_requests GUARDED_BY(g_locks->collision_queue);
enum { SPARE_REQUESTS_LIMIT = 1 << 16 };  // no more room than this is kept

static std::unordered_map<int32_t, PartShape> g_shapes GUARDED_BY(g_locks->collision);
static std::unordered_map<uint64_t, std::vector<int32_t>> g_owner_objects GUARDED_BY(g_locks->collision);

uint32_t collision_key() {
    static std::atomic<uint32_t> next{1};
    thread_local uint32_t key = next.fetch_add(1);
    return key;
}

static CollisionBatch* open_batch(uint32_t key) REQUIRES(g_locks->collision_queue) {
    for (CollisionBatch* batch : g_batches)
        if (batch->key == key && !batch->closed) return batch;
    return nullptr;
}

void queue_collision_request(uint32_t key, const CollisionRequest* request) {
    if (shutdown_requested()) return;
    LockGuard hold(g_locks->collision_queue);
    CollisionBatch* batch = open_batch(key);
    try {
        if (!batch) {
            batch = new CollisionBatch;
            batch->key = key;
            batch->requests.swap(g_spare_requests);
            g_batches.push_back(batch);
        }
        batch->requests.push_back(*request);
    } catch (const std::bad_alloc&) {
        // The request is lost; the shape it belonged to stays unfinished.
    }
}

void close_collision_batch(uint32_t key) {
    if (shutdown_requested()) return;
    {
        LockGuard hold(g_locks->collision_queue);
        CollisionBatch* batch = open_batch(key);
        if (!batch) return;
        batch->closed = true;
    }
    event_set(&g_locks->collision_signal);
}

// The oldest closed batch, taken off the list; none if there is none.
static CollisionBatch* take_closed_batch() EXCLUDES(g_locks->collision_queue) {
    LockGuard hold(g_locks->collision_queue);
    for (auto it = g_batches.begin(); it != g_batches.end(); ++it) {
        if (!(*it)->closed) continue;
        CollisionBatch* batch = *it;
        g_batches.erase(it);
        return batch;
    }
    return nullptr;
}

static void free_batch(CollisionBatch* batch) REQUIRES(g_locks->collision_queue) {
    if (batch->requests.capacity() > g_spare_requests.capacity() &&
        batch->requests.capacity() <= SPARE_REQUESTS_LIMIT) {
        batch->requests.clear();
        g_spare_requests.swap(batch->requests);
    }
    delete batch;
}

// Applies a batch taken off the list; a batch a flush waits for is marked
// done for it, any other is freed.
static void apply_batch(CollisionBatch* batch) REQUIRES(g_locks->collision) EXCLUDES(g_locks->collision_queue) {
    // A tick places every object: the records of the ones a few requests
    // ahead are fetched while this one is applied.
    const size_t ahead = 4;
    const std::vector<CollisionRequest>& requests = batch->requests;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (i + ahead < requests.size() && requests[i + ahead].type == COLLISION_SET_PLACEMENT)
            collision_prefetch_object(requests[i + ahead].index);
        apply_collision_request(&requests[i]);
    }
    LockGuard hold(g_locks->collision_queue);
    if (batch->waiter) {
        batch->done = true;
        event_set(&batch->done_signal);
    } else {
        free_batch(batch);
    }
}

// The flushing thread applies the closed batches itself, oldest first, up
// to and with its own, under CollisionLock: the order is the one the
// collision-request thread would follow, and nothing waits for a thread
// switch (the collision step flushes up to 21 times per correction).
void flush_collision_batch(uint32_t key) {
    if (shutdown_requested()) return;
    CollisionBatch* batch;
    {
        LockGuard hold(g_locks->collision_queue);
        batch = open_batch(key);
        if (!batch) return;
        batch->closed = true;
        batch->waiter = true;
    }
    {
        LockGuard collision(g_locks->collision);
        for (;;) {
            {
                LockGuard hold(g_locks->collision_queue);
                if (batch->done) break;
            }
            // Closed and not done: it is still in the list (the thread that
            // could be applying it would hold CollisionLock).
            CollisionBatch* next = take_closed_batch();
            if (!next) break;
            apply_batch(next);
        }
    }
    LockGuard hold(g_locks->collision_queue);
    free_batch(batch);
}

// --- applying -----------------------------------------------------------------

static PartShape* shape_of(int32_t index) REQUIRES(g_locks->collision) {
    auto found = g_shapes.find(index);
    return found == g_shapes.end() ? nullptr : &found->second;
}

static void forget_object(int32_t index, uint64_t owner) REQUIRES(g_locks->collision) {
    auto objects = g_owner_objects.find(owner);
    if (objects == g_owner_objects.end()) return;
    std::vector<int32_t>& ids = objects->second;
    ids.erase(std::remove(ids.begin(), ids.end(), index), ids.end());
    if (ids.empty()) g_owner_objects.erase(objects);
}

void apply_collision_request(const CollisionRequest* request) {
    const int32_t index = request->index;
    switch (request->type) {
        case COLLISION_CREATE_SHAPE: {
            if (index <= 0 || shape_of(index)) break;
            PartShape part;
            part.shape = collision_begin_shape();
            part.owner = request->payload.owner;
            if (part.shape) g_shapes.emplace(index, std::move(part));
            break;
        }
        case COLLISION_ADD_TRIANGLE: {
            PartShape* part = shape_of(index);
            if (!part || part->finished) break;
            const double* v = request->payload.vertices;
            Vector a{v[0], v[1], v[2]}, b{v[3], v[4], v[5]}, c{v[6], v[7], v[8]};
            if (!collision_add_triangle(part->shape, &a, &b, &c)) break;
            Vector normal = vector_cross(vector_sub(b, a), vector_sub(c, a));
            vector_normalise(&normal);
            part->triangles.push_back(CollisionTriangle{normal, vector_sub(b, a), a});
            break;
        }
        case COLLISION_FINISH_SHAPE: {
            PartShape* part = shape_of(index);
            if (!part || part->finished) break;
            collision_end_shape(part->shape);
            if (!collision_create_object(index, part->shape)) break;
            part->finished = true;
            // The parts of one entity never collide with each other.
            std::vector<int32_t>& siblings = g_owner_objects[part->owner];
            for (int32_t other : siblings) collision_set_pair_no_response(index, other);
            siblings.push_back(index);
            break;
        }
        case COLLISION_SET_PLACEMENT:
            // Only once the id is found: selecting an unknown id keeps the
            // previous selection, which must not be moved.
            if (collision_select_object(index)) collision_set_placement(&request->payload.placement);
            break;
        case COLLISION_DELETE_OBJECT: {
            collision_delete_object(index);
            PartShape* part = shape_of(index);
            if (part) {
                forget_object(index, part->owner);
                // Its triangles go with it: a server that makes and deletes
                // shapes for ever must not make the client hold them all.
                collision_free_shape(part->shape);
                g_shapes.erase(index);
            }
            break;
        }
        default:
            break;
    }
}

const std::vector<CollisionTriangle>* collision_part_triangles(int32_t index) {
    PartShape* part = shape_of(index);
    return part ? &part->triangles : nullptr;
}

bool collision_part_finished(int32_t index) {
    PartShape* part = shape_of(index);
    return part && part->finished;
}

// --- the thread -----------------------------------------------------------------

static void collision_thread(void*) {
    while (!shutdown_requested()) {
        event_wait(&g_locks->collision_signal);
        if (shutdown_requested()) break;
        LockGuard collision(g_locks->collision);
        while (CollisionBatch* batch = take_closed_batch()) apply_batch(batch);
    }
    worker_exit();
}

int start_collision_thread() { return worker_start(collision_thread, nullptr); }

void free_collision_side() {
    {
        // Every thread that could flush has ended by now.
        LockGuard hold(g_locks->collision_queue);
        for (CollisionBatch* batch : g_batches) delete batch;
        g_batches.clear();
        std::vector<CollisionRequest>().swap(g_spare_requests);
    }
    LockGuard collision(g_locks->collision);
    for (const auto& [index, part] : g_shapes) {
        if (part.finished) collision_delete_object(index);
        collision_free_shape(part.shape);
    }
    g_shapes.clear();
    g_owner_objects.clear();
}
