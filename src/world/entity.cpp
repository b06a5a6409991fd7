// Entities: creation and deletion, the entity table and list, the part pool
// and part trees, the avatar.
#include "world/entity.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/threads.h"
#include "vm/module.h"
#include "world/collision_queue.h"
#include "world/entity_store.h"
#include "world/events.h"
#include "world/locks.h"
#include "world/run_context.h"
#include "world/world_memory.h"
#include "world/world_state.h"

// --- the world memory budget -------------------------------------------------

bool entity_charge(Entity* entity, int64_t bytes) {
    if (!world_memory_charge(bytes)) return false;
    entity->chargedBytes.fetch_add(bytes);
    return true;
}

// Never more than was charged: the budget's count stays true.
void entity_refund(Entity* entity, int64_t bytes) {
    int64_t charged = entity->chargedBytes.load();
    int64_t given;
    do {
        given = bytes < charged ? bytes : charged;
    } while (!entity->chargedBytes.compare_exchange_weak(charged, charged - given));
    world_memory_refund(given);
}

// --- the part pool ---------------------------------------------------------

EntityPart* pool_part(int32_t index) {
    if (index <= 0 || index >= g_world->part_next_free.load()) return nullptr;
    EntityPart* chunk = g_world->part_chunks[index / PART_CHUNK_SIZE];
    return chunk ? &chunk[index % PART_CHUNK_SIZE] : nullptr;
}

int32_t pool_next_free() { return g_world->part_next_free.load(); }

// A fresh pool index with its part in place (PartPoolLock held); 0 when the
// pool is full.
static int32_t take_pool_index() {
    int32_t index = g_world->part_next_free.load();
    if (index >= PART_POOL_LIMIT) return 0;
    EntityPart*& chunk = g_world->part_chunks[index / PART_CHUNK_SIZE];
    if (!chunk) {
        // The pool's chunks stay until the world ends (indices are never
        // reused), and so does their charge.
        const int64_t bytes = (int64_t)(PART_CHUNK_SIZE * sizeof(EntityPart));
        if (!world_memory_charge(bytes)) return 0;
        chunk = new (std::nothrow) EntityPart[PART_CHUNK_SIZE];
        if (!chunk) {
            world_memory_refund(bytes);
            return 0;
        }
    }
    chunk[index % PART_CHUNK_SIZE] = EntityPart{};
    g_world->part_next_free.store(index + 1);
    return index;
}

EntityPart* current_part(Entity* entity) {
    if (entity->currentPart <= 0 || entity->currentPart > (int32_t)entity->partIndex.size())
        return &entity->root;
    EntityPart* part = pool_part(entity->partIndex[(size_t)entity->currentPart - 1]);
    return part ? part : &entity->root;
}

int32_t add_part(Entity* entity) {
    if (entity->partCount >= PARTS_PER_ENTITY_LIMIT) return -1;
    EntityPart* current = current_part(entity);
    int32_t currentIndex = current->poolIndex;
    // Room first, so that a refusal uses up no pool index.
    if (!entity_grow(entity, entity->partIndex, 1)) return -1;
    int32_t index = take_pool_index();
    if (!index) return -1;
    entity->partIndex.push_back(index);
    EntityPart* part = pool_part(index);
    part->number = ++entity->partCount;
    part->entity = entity;
    part->poolIndex = index;
    part->parent = current == &entity->root ? -1 : currentIndex;
    // The last child of the current part.
    if (!current->firstChild) {
        current->firstChild = index;
    } else {
        EntityPart* sibling = pool_part(current->firstChild);
        while (sibling->nextSibling) sibling = pool_part(sibling->nextSibling);
        sibling->nextSibling = index;
        part->prevSibling = sibling->poolIndex;
    }
    entity->currentPart = part->number;
    return part->number;
}

// --- the table and the list -------------------------------------------------

Entity* entity_by_id(int32_t id) {
    if (id < 0 || (size_t)id >= g_world->table.size()) return nullptr;
    return g_world->table[(size_t)id];
}

Entity* entity_by_serial(int32_t id, uint64_t serial) {
    Entity* entity = entity_by_id(id);
    return entity && entity->serial == serial ? entity : nullptr;
}

Entity* avatar() { return g_world ? g_world->avatar.load() : nullptr; }

void set_avatar(Entity* entity) { g_world->avatar.store(entity); }

bool entity_replace_text(Entity* entity, char** field, const char* text) {
    int64_t bytes = text ? (int64_t)strlen(text) + 1 : 0;
    if (!entity_charge(entity, bytes)) return false;
    char* copy = text ? strdup(text) : nullptr;
    if (text && !copy) {
        entity_refund(entity, bytes);
        return false;
    }
    char* old;
    {
        LockGuard hold(g_locks->entity_list);
        old = *field;
        *field = copy;
    }
    if (old) entity_refund(entity, (int64_t)strlen(old) + 1);
    free(old);
    return true;
}

// The id a creation gets; -1 when the table can't grow.
static int32_t choose_id(int32_t requested) REQUIRES(g_locks->entity_list) {
    std::vector<Entity*>& table = g_world->table;
    try {
        if (requested < 0) {
            for (size_t id = 0; id < table.size(); ++id)
                if (!table[id]) return (int32_t)id;
            if (table.size() >= ENTITY_ID_LIMIT) return -1;
            table.push_back(nullptr);
            return (int32_t)table.size() - 1;
        }
        if ((size_t)requested >= table.size()) table.resize((size_t)requested + 1, nullptr);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return requested;
}

Entity* create_entity(const char* moduleName, const char*, const char* label, int32_t requestedId) {
    if (requestedId >= ENTITY_ID_LIMIT) return nullptr;
    // A slot already taken: the entity in it goes first, as a deletion would
    // take it, so that it never stays in the list without its slot.
    if (requestedId >= 0) {
        Entity* previous;
        {
            LockGuard hold(g_locks->entity_list);
            previous = entity_by_id(requestedId);
        }
        if (previous) delete_entity(previous);
    }
    // The record and its label, charged before they are made.
    const int64_t bytes = (int64_t)sizeof(Entity) + (label ? (int64_t)strlen(label) + 1 : 0);
    if (!world_memory_charge(bytes)) return nullptr;
    Entity* entity = entity_store_new();
    if (!entity) {
        world_memory_refund(bytes);
        return nullptr;
    }
    entity->chargedBytes.store(bytes);
    {
        LockGuard hold(g_locks->entity_list);
        if (label) entity->label = strdup(label);
        entity->cellMax.x = -999999.0;  // the first motion step files it
        {
            LockGuard pool(g_locks->part_pool);
            entity->root.entity = entity;
        }
        int32_t id = choose_id(requestedId);
        if (id < 0) {
            free_entity(entity);
            return nullptr;
        }
        entity->id = id;
        entity->serial = g_world->next_serial++;
        g_world->table[(size_t)id] = entity;
        entity->next = g_world->entities;
        if (entity->next) entity->next->prev = entity;
        g_world->entities = entity;
    }
    if (moduleName) {
        // Bound before the download is asked for, so that a download that
        // finishes at once already finds the entity's module.
        entity->module = lookup_module(moduleName, nullptr, false);
        if (entity->module && !entity->module->module) lookup_module(moduleName, entity, false);
    }
    queue_event(entity, 1, 0, 0);
    return entity;
}

// Frees a part's drawing list and removes its collision object; the pool
// entry stays (indices keep their meaning) but no longer names its entity.
static void release_part(EntityPart* part, uint32_t key) REQUIRES(g_locks->draw, g_locks->part_pool) {
    part->primitives.clear();
    part->primitives.shrink_to_fit();
    if (part->poolIndex != 0) {
        CollisionRequest request{};
        request.type = COLLISION_DELETE_OBJECT;
        request.index = part->poolIndex;
        queue_collision_request(key, &request);
        part->poolIndex = 0;
    }
    part->entity = nullptr;
}

// Every part of the tree under `index` and its following siblings, depth first.
static void release_chain(int32_t index, uint32_t key) REQUIRES(g_locks->draw, g_locks->part_pool) {
    while (index) {
        EntityPart* part = pool_part(index);
        if (!part) return;
        release_chain(part->firstChild, key);
        int32_t next = part->nextSibling;
        release_part(part, key);
        index = next;
    }
}

void release_entity_parts(Entity* entity, uint32_t key) {
    entity->root.primitives.clear();
    release_chain(entity->root.firstChild, key);
}

void free_entity(Entity* entity) {
    world_memory_refund(entity->chargedBytes.exchange(0));
    free(entity->name);
    free(entity->label);
    entity_store_delete(entity);
}

void delete_entity(Entity* entity) {
    forget_entity_in_runs(entity);
    remove_entity_timers(entity);
    uint32_t key = collision_key();
    LockGuard draw(g_locks->draw);  // the drawing lists go with the parts
    LockGuard hold(g_locks->entity_list);
    if (entity->prev)
        entity->prev->next = entity->next;
    else if (g_world->entities == entity)
        g_world->entities = entity->next;
    if (entity->next) entity->next->prev = entity->prev;
    entity_leave_chain(entity);
    if (g_world->avatar.load() == entity) g_world->avatar.store(nullptr);
    if (entity_by_id(entity->id) == entity) g_world->table[(size_t)entity->id] = nullptr;
    {
        LockGuard pool(g_locks->part_pool);
        release_entity_parts(entity, key);
    }
    free_entity(entity);
    flush_collision_batch(key);
}

void set_entity_flag(Entity* entity, uint32_t flag, int32_t value) {
    uint32_t other = flag == ENTITY_VISIBLE ? ENTITY_ACTIVE : ENTITY_VISIBLE;
    bool on = (value & 1) != 0;
    // Activation files the entity by its position.
    LockGuard state(g_locks->state);
    LockGuard hold(g_locks->entity_list);
    uint32_t old = on ? entity->flags.fetch_or(flag) : entity->flags.fetch_and(~flag);
    if (on && !(old & flag) && (old & other)) activate_entity(entity);
}
