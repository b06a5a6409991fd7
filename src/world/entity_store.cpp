#include "world/entity_store.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/sync.h"
#include "world/entity.h"

#if defined(__SANITIZE_ADDRESS__)
#define STORE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STORE_ASAN 1
#endif
#endif
#if STORE_ASAN
#include <sanitizer/asan_interface.h>
// A freed record stays in its chunk: AddressSanitizer is told, so that a
// use after deletion is still caught.
#define RECORD_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define RECORD_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define RECORD_POISON(p, n) ((void)(p), (void)(n))
#define RECORD_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

enum { RECORDS_PER_CHUNK = 64 };

struct EntityChunk;

// A record with the way back to its chunk in a line of its own, which no
// walk reads; records start on cache lines.
struct alignas(64) EntitySlot {
    EntityChunk* chunk;
    int slot;
    alignas(64) unsigned char record[sizeof(Entity)];
};

struct EntityChunk {
    EntitySlot slots[RECORDS_PER_CHUNK];
    uint64_t used = 0;  // a bit per slot
    size_t position = 0;  // in g_chunks
};

// A leaf lock: creations and deletions hold OpenLock already; this keeps
// the store right whoever calls.
Mutex g_store_lock;
// In the order they were made in; a freed chunk leaves a hole for the next.
std::vector<EntityChunk*> g_chunks GUARDED_BY(g_store_lock);
size_t g_first_with_room GUARDED_BY(g_store_lock) = 0;  // no chunk before it has room

bool full(const EntityChunk* chunk) { return chunk->used == ~uint64_t{0}; }

}  // namespace

Entity* entity_store_new() {
    LockGuard hold(g_store_lock);
    size_t i = g_first_with_room;
    while (i < g_chunks.size() && g_chunks[i] && full(g_chunks[i])) ++i;
    if (i == g_chunks.size() || !g_chunks[i]) {
        if (i == g_chunks.size()) {
            try {
                g_chunks.push_back(nullptr);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
        EntityChunk* chunk = new (std::nothrow) EntityChunk;
        if (!chunk) return nullptr;  // the hole stays for the next try
        chunk->position = i;
        for (int s = 0; s < RECORDS_PER_CHUNK; ++s) {
            chunk->slots[s].chunk = chunk;
            chunk->slots[s].slot = s;
            RECORD_POISON(chunk->slots[s].record, sizeof(Entity));
        }
        g_chunks[i] = chunk;
    }
    g_first_with_room = i;
    EntityChunk* chunk = g_chunks[i];
    int s = __builtin_ctzll(~chunk->used);
    chunk->used |= uint64_t{1} << s;
    RECORD_UNPOISON(chunk->slots[s].record, sizeof(Entity));
    return new (chunk->slots[s].record) Entity;
}

void entity_store_delete(Entity* entity) {
    if (!entity) return;
    entity->~Entity();
    auto* slot = reinterpret_cast<EntitySlot*>(reinterpret_cast<unsigned char*>(entity) -
                                               offsetof(EntitySlot, record));
    RECORD_POISON(slot->record, sizeof(Entity));
    LockGuard hold(g_store_lock);
    EntityChunk* chunk = slot->chunk;
    size_t i = chunk->position;
    chunk->used &= ~(uint64_t{1} << slot->slot);
    if (chunk->used == 0) {
        for (EntitySlot& each : chunk->slots) RECORD_UNPOISON(each.record, sizeof(Entity));
        delete chunk;
        g_chunks[i] = nullptr;
    }
    if (i < g_first_with_room) g_first_with_room = i;
}
