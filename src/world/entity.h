// Entities, their part trees, the part pool, the entity table and list.
//
// An entity is created by module code, gets a tree of parts (each with its
// own placement, motion, drawing list and collision shape), is filed in the
// world grid once it is both visible and active, and is moved by the world
// tick. Outside the world model entities are known by their id only.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "physics/vecmat.h"
#include "world/locks.h"

struct ModuleEntry;
struct TextureEntry;
struct Entity;

enum EntityFlag : uint32_t {
    ENTITY_VISIBLE = 0x1,
    ENTITY_ACTIVE = 0x2,
    ENTITY_UNBOUNDED = 0x4,  // kept in the unbounded list, not in grid cells
    ENTITY_FIXED_MODE = 0x18,
    ENTITY_OPEN_MODE = 0x60,
    ENTITY_CONTACT_BEFORE = 0x80,
    ENTITY_CONTACT_NOW = 0x100,
    ENTITY_SPEED_DRIVE = 0x200,  // next motion step: velocity = speed x forward axis
    ENTITY_SPEED_STOP = 0x400,   // next motion step: velocity = 0
};
enum { ENTITY_FIXED_SHIFT = 3, ENTITY_OPEN_SHIFT = 5 };

// One immediate-mode drawing command of a part's drawing list.
enum PrimitiveCode {
    PRIM_BEGIN = 0,
    PRIM_END = 1,
    PRIM_VERTEX = 2,
    PRIM_COLOR = 3,
    PRIM_ENABLE = 4,
    PRIM_DISABLE = 5,
    PRIM_TEXCOORD = 6,
    PRIM_TEXTURE = 7,
    PRIM_NORMAL = 8,
    PRIM_MATERIAL = 9,
};
struct Primitive {
    int32_t type = 0;
    float operands[8] = {};
    TextureEntry* texture = nullptr;  // PRIM_TEXTURE: the entry to bind
};

// Every field says which lock guards it (world/locks.h). A part's address
// never changes; its links and its place in the pool change under
// PartPoolLock, its motion under StateLock, its drawing list under DrawLock.
struct EntityPart {
    int32_t nextSibling GUARDED_BY(g_locks->part_pool) = 0;  // pool indices; 0 = none
    int32_t prevSibling GUARDED_BY(g_locks->part_pool) = 0;
    int32_t parent GUARDED_BY(g_locks->part_pool) = 0;  // -1: the root part; 0 in the root part itself
    int32_t firstChild GUARDED_BY(g_locks->part_pool) = 0;
    Entity* entity GUARDED_BY(g_locks->part_pool) = nullptr;
    // 0 for a root part; pick name and collision object id
    int32_t poolIndex GUARDED_BY(g_locks->part_pool) = 0;
    int32_t number GUARDED_BY(g_locks->part_pool) = 0;  // 1-based within the entity; 0 for the root
    Vector position GUARDED_BY(g_locks->state){};
    Vector velocity GUARDED_BY(g_locks->state){};
    Vector acceleration GUARDED_BY(g_locks->state){};
    Vector previousPosition GUARDED_BY(g_locks->state){};
    std::vector<Primitive> primitives GUARDED_BY(g_locks->draw);
    Matrix orientation GUARDED_BY(g_locks->state) = matrix_identity;
    Matrix previousOrientation GUARDED_BY(g_locks->state) = matrix_identity;
    Matrix auxMatrix GUARDED_BY(g_locks->state) = matrix_identity;
    Vector spin GUARDED_BY(g_locks->state){};
};

struct PendingEvent {
    int32_t type;
    int32_t a;
};

// Input bindings a module declares; nothing delivers them yet.
enum BindingKind { BINDING_KEY = 0, BINDING_COMMAND = 1, BINDING_DEFAULT = 2 };
struct Binding {
    int32_t kind;
    uint8_t key;
    std::vector<char> command;  // with its terminating 0
    int32_t event;
};

// Which chain holds an entity: its `unbounded` flag may change after it was
// filed, so the chain is recorded rather than inferred.
enum EntityChain { CHAIN_NONE, CHAIN_CELL, CHAIN_UNBOUNDED };

// Every field says which lock guards it (world/locks.h). What only natives
// touch is guarded by OpenLock, which every world native holds; what the
// world tick or the drawing reads as well, by the lock they hold for it.
struct Entity {
    Entity* next GUARDED_BY(g_locks->entity_list) = nullptr;  // entity list, newest first
    Entity* prev GUARDED_BY(g_locks->entity_list) = nullptr;
    // Grid cell chain or unbounded list.
    Entity* cellNext GUARDED_BY(g_locks->entity_list) = nullptr;
    Entity* cellPrev GUARDED_BY(g_locks->entity_list) = nullptr;
    char* name GUARDED_BY(g_locks->entity_list) = nullptr;
    char* label GUARDED_BY(g_locks->entity_list) = nullptr;
    int32_t id = 0;  // set at creation, before the entity is filed in the table
    int32_t cell GUARDED_BY(g_locks->entity_list) = -1;
    Vector cellMin GUARDED_BY(g_locks->entity_list){};
    Vector cellMax GUARDED_BY(g_locks->entity_list){};
    // Set at creation (OpenLock held), before a download, a native or an
    // event can reach the entity; never changed after.
    ModuleEntry* module = nullptr;
    std::vector<uint8_t> dataBuffer2 GUARDED_BY(g_locks->open);
    std::vector<uint8_t> dataBuffer1 GUARDED_BY(g_locks->open);
    std::vector<PendingEvent> pendingEvents GUARDED_BY(g_locks->entity_list);
    std::atomic<uint32_t> flags{0};  // atomic: each bit is set and cleared alone
    EntityPart root;                 // its fields say their locks
    int32_t partCount GUARDED_BY(g_locks->open) = 0;
    int32_t currentPart GUARDED_BY(g_locks->open) = 0;
    // Pool index of part n at n - 1; grows under OpenLock and PartPoolLock.
    std::vector<int32_t> partIndex GUARDED_BY(g_locks->part_pool);
    std::vector<Binding> bindings GUARDED_BY(g_locks->open);
    double mass GUARDED_BY(g_locks->state) = 1.0;
    double elasticity GUARDED_BY(g_locks->state) = 1.0;
    double speed GUARDED_BY(g_locks->state) = 0.0;
    Vector axisRight GUARDED_BY(g_locks->state){};
    Vector axisUp GUARDED_BY(g_locks->state){};
    Vector axisForward GUARDED_BY(g_locks->state){};
    Vector force GUARDED_BY(g_locks->state){};
    Vector appliedForce GUARDED_BY(g_locks->state){};
    Vector boundsMin GUARDED_BY(g_locks->state){};
    Vector boundsMax GUARDED_BY(g_locks->state){};
    Vector boundsSize GUARDED_BY(g_locks->state){};

    // Bookkeeping of this client.
    // Unique for the run: tells an entity from a later one with its id. Set
    // at creation, with the id.
    uint64_t serial = 0;
    EntityChain chain GUARDED_BY(g_locks->entity_list) = CHAIN_NONE;
    uint32_t triangleCount GUARDED_BY(g_locks->open) = 0;  // collision triangles given, for the cap
    uint32_t primitiveCount GUARDED_BY(g_locks->draw) = 0; // drawing commands held, for the cap
    // Of the world memory budget, given back when freed; atomic.
    std::atomic<int64_t> chargedBytes{0};
};

inline uint32_t entity_fixed_mode(const Entity* entity) {
    return (entity->flags.load() & ENTITY_FIXED_MODE) >> ENTITY_FIXED_SHIFT;
}
inline bool entity_in_world(const Entity* entity) {
    uint32_t flags = entity->flags.load();
    return (flags & ENTITY_VISIBLE) && (flags & ENTITY_ACTIVE);
}

// Bounds on what module code can make the world hold (docs/world.md).
enum {
    ENTITY_ID_LIMIT = 1 << 20,            // ids 0 to 2^20 - 1
    PART_POOL_LIMIT = 1 << 20,            // pool indices ever handed out
    PARTS_PER_ENTITY_LIMIT = 4096,
    TRIANGLES_PER_ENTITY_LIMIT = 65536,
    PRIMITIVES_PER_ENTITY_LIMIT = 262144,
    PENDING_EVENTS_PER_ENTITY_LIMIT = 1024,
    BINDINGS_PER_ENTITY_LIMIT = 1024,
    DATA_BUFFER_LIMIT = 10240,
};

// What one collision triangle costs the world memory budget: the request,
// the collision side's copy and the collision library's mesh and bounding
// volume tree, rounded up.
enum { TRIANGLE_CHARGE = 1024 };

// Charges to the world memory budget (world/world_memory.h) for what an
// entity holds, all given back when it is freed. false, charging nothing,
// past the budget.
bool entity_charge(Entity* entity, int64_t bytes);
void entity_refund(Entity* entity, int64_t bytes);

// Room in a list the entity holds for `more` elements beyond its size,
// charged before it is allocated; false, nothing changed, past the budget.
// The room grows geometrically while the budget allows, so appends stay cheap.
template <class T>
bool entity_grow(Entity* entity, std::vector<T>& list, size_t more) {
    size_t need = list.size() + more, room = list.capacity();
    if (need <= room) return true;
    size_t wanted = std::max(need, room * 2);
    if (!entity_charge(entity, (int64_t)((wanted - room) * sizeof(T)))) {
        wanted = need;
        if (!entity_charge(entity, (int64_t)((wanted - room) * sizeof(T)))) return false;
    }
    try {
        list.reserve(wanted);
    } catch (const std::bad_alloc&) {
        entity_refund(entity, (int64_t)((wanted - room) * sizeof(T)));
        return false;
    }
    // reserve gives at least what was asked for: count what it gave.
    entity_charge(entity, (int64_t)((list.capacity() - wanted) * sizeof(T)));
    return true;
}
// Empties the list and gives its room back.
template <class T>
void entity_empty(Entity* entity, std::vector<T>& list) {
    int64_t bytes = (int64_t)(list.capacity() * sizeof(T));
    std::vector<T>().swap(list);
    entity_refund(entity, bytes);
}

// The part pool: index 0 is never handed out and indices are never reused.
// Parts live in fixed chunks that never move, so a part's address stays
// valid without PartPoolLock (the lock guards growth and the links).
EntityPart* pool_part(int32_t index);  // none for 0 or an index not handed out
int32_t pool_next_free();

// Creation and deletion (OpenLock held by the caller, so that no native of
// another run uses the entity meanwhile).
// create_entity: requestedId < 0 asks for the lowest free id. A requested id
// that holds an entity deletes that one first; one of ENTITY_ID_LIMIT or more
// is refused (none). Queues event 1 for the new entity.
// Both take the world's locks after OpenLock and may report on the Console.
Entity* create_entity(const char* moduleName, const char* ignoredText, const char* label,
                      int32_t requestedId) REQUIRES(g_locks->open) EXCLUDES_LOCKS_AFTER_GUI;
void delete_entity(Entity* entity) REQUIRES(g_locks->open) EXCLUDES_LOCKS_AFTER_GUI;

// The entity with an id, or none.
Entity* entity_by_id(int32_t id) REQUIRES(g_locks->entity_list);
// The same, only if it is still the entity with that serial (for references
// held across locks, such as download waiters).
Entity* entity_by_serial(int32_t id, uint64_t serial) REQUIRES(g_locks->entity_list);

// Adds a part under the current part and makes it current. The new part
// number; -1 when a cap is reached.
int32_t add_part(Entity* entity) REQUIRES(g_locks->open, g_locks->part_pool);
EntityPart* current_part(Entity* entity) REQUIRES(g_locks->open, g_locks->part_pool);

// Filing, by the root's position. file_entity: the cell computed, or -1
// when no grid is set.
int64_t file_entity(Entity* entity) REQUIRES(g_locks->state, g_locks->entity_list);
void activate_entity(Entity* entity) REQUIRES(g_locks->state, g_locks->entity_list);
// Takes the entity out of the chain that holds it (a cell or the unbounded list).
void entity_leave_chain(Entity* entity) REQUIRES(g_locks->entity_list);
// Sets visible or active (bit 0 of value) and, when that raises the flag and
// the other one is set, activates the entity. Takes StateLock and
// EntityListLock.
void set_entity_flag(Entity* entity, uint32_t flag, int32_t value)
    EXCLUDES(g_locks->state, g_locks->entity_list);

// The avatar: the entity the user steers and the view follows.
Entity* avatar();
void set_avatar(Entity* entity) REQUIRES(g_locks->entity_list);

// The cleanup's half of a deletion: the part tree's drawing lists and
// collision objects (requests keyed by key), then the record itself.
void release_entity_parts(Entity* entity, uint32_t key) REQUIRES(g_locks->draw, g_locks->part_pool);
void free_entity(Entity* entity) REQUIRES(g_locks->entity_list);

// Entity names and labels, replaced under EntityListLock (and OpenLock, as
// every native holds it). false (the old text kept) past the world memory
// budget.
bool entity_replace_text(Entity* entity, char** field, const char* text)
    REQUIRES(g_locks->open) EXCLUDES(g_locks->entity_list);
