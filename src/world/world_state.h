// The world's state for the life of one world, from init_world to
// world_cleanup: one owner, one record. Internal to the world model and the
// steps that move and draw it; each member says which lock guards it
// (world/locks.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "physics/vecmat.h"
#include "platform/sync.h"
#include "vm/native.h"
#include "world/entity.h"
#include "world/grid.h"
#include "world/locks.h"

// Parts live in chunks of this many that never move.
enum { PART_CHUNK_SIZE = 1024, PART_CHUNK_COUNT = PART_POOL_LIMIT / PART_CHUNK_SIZE };

struct WorldState {
    Entity* entities GUARDED_BY(g_locks->entity_list) = nullptr;   // the entity list, newest first
    Entity* unbounded GUARDED_BY(g_locks->entity_list) = nullptr;  // the unbounded list, newest first
    // The EntityTable: entity by id, empty slots none.
    std::vector<Entity*> table GUARDED_BY(g_locks->entity_list);
    WorldGrid grid GUARDED_BY(g_locks->entity_list);
    std::vector<Vector> forces GUARDED_BY(g_locks->entity_list);  // the global force list (accelerations)
    uint64_t next_serial GUARDED_BY(g_locks->entity_list) = 1;

    // PartPoolLock guards growth. A chunk pointer is written once, before
    // part_next_free passes its first index, and read without the lock.
    EntityPart* part_chunks[PART_CHUNK_COUNT] = {};
    std::atomic<int32_t> part_next_free{1};

    std::atomic<Entity*> avatar{nullptr};  // written under EntityListLock
    std::atomic<bool> paused{false};       // motion paused (natives 229, 230)

    // The world buffer shared by all runs (natives 184-186); a leaf lock.
    Mutex world_buffer_lock ACQUIRED_AFTER(g_locks->part_pool);
    std::vector<uint8_t> world_buffer GUARDED_BY(world_buffer_lock);

    // The client's natives, which every run of the world's and the session's
    // module code calls: built by init_world before any run, read-only after.
    NativeTable natives;
};

extern WorldState* g_world;

enum { WORLD_FORCE_LIMIT = 1024, WORLD_BUFFER_LIMIT = 16 * 1024 * 1024 };
