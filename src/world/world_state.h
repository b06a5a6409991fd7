// The world's state for the life of one world, from init_world to
// world_cleanup: one owner, one record. Internal to the world model and the
// steps that move and draw it; each member says which lock guards it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "physics/vecmat.h"
#include "platform/sync.h"
#include "vm/native.h"
#include "world/entity.h"
#include "world/grid.h"

// Parts live in chunks of this many that never move.
enum { PART_CHUNK_SIZE = 1024, PART_CHUNK_COUNT = PART_POOL_LIMIT / PART_CHUNK_SIZE };

struct WorldState {
    // EntityListLock
    Entity* entities = nullptr;   // the entity list, newest first
    Entity* unbounded = nullptr;  // the unbounded list, newest first
    std::vector<Entity*> table;   // the EntityTable: entity by id, empty slots none
    WorldGrid grid;
    std::vector<Vector> forces;   // the global force list (accelerations)
    uint64_t next_serial = 1;

    // PartPoolLock guards growth; chunk pointers are written once.
    EntityPart* part_chunks[PART_CHUNK_COUNT] = {};
    std::atomic<int32_t> part_next_free{1};

    std::atomic<Entity*> avatar{nullptr};  // written under EntityListLock
    std::atomic<bool> paused{false};       // motion paused (natives 229, 230)

    // The world buffer shared by all runs (natives 184-186).
    Mutex world_buffer_lock;
    std::vector<uint8_t> world_buffer;

    // The client's natives, which every run of the world's and the session's
    // module code calls: built by init_world before any run, read-only after.
    NativeTable natives;
};

extern WorldState* g_world;

enum { WORLD_FORCE_LIMIT = 1024, WORLD_BUFFER_LIMIT = 16 * 1024 * 1024 };
