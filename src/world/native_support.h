// What the world natives share: the scope that holds OpenLock for a native
// and finds its current entity, and reading and writing the 4-byte VM floats
// of vectors and matrices in instance memory.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/vecmat.h"
#include "vm/native.h"
#include "world/entity.h"
#include "world/locks.h"
#include "world/run_context.h"

// Held for the whole of a world native that touches entities: no other
// run's native, and no deletion, can meet the entity meanwhile.
// Without a world (a module run by xcrun) there is never a current entity.
// (The analysis can't follow a lock taken only when the world exists: the
// scope's two ends are not checked, and to the natives the scope holds
// OpenLock.)
struct SCOPED_CAPABILITY NativeScope {
    explicit NativeScope(Instance* instance) ACQUIRE(g_locks->open) NO_THREAD_SAFETY_ANALYSIS
        : entity(nullptr) {
        if (!g_locks) return;
        g_locks->open.lock();
        entity = current_entity(instance);
    }
    ~NativeScope() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
        if (g_locks) g_locks->open.unlock();
    }
    NativeScope(const NativeScope&) = delete;
    NativeScope& operator=(const NativeScope&) = delete;
    Entity* entity;  // the run's current entity, or none
};

// The current entity's current part. The part tree changes only under
// OpenLock, which the caller holds: the part stays the current one once
// PartPoolLock, taken for the lookup, is given up again.
EntityPart* native_current_part(Entity* entity) REQUIRES(g_locks->open) EXCLUDES(g_locks->part_pool);

inline uint64_t native_result(int32_t value) { return result_int(value); }

// False in a process without a world: natives then give their failure value.
inline bool world_started() { return g_locks != nullptr; }

// Vectors are 3, matrices 16 consecutive 4-byte VM floats. false (code 5 for
// an address that is not 0) when the block is not wholly in memory.
bool read_vector(Instance* instance, uint64_t address, Vector* out);
bool write_vector(Instance* instance, uint64_t address, const Vector* in);
bool read_matrix(Instance* instance, uint64_t address, Matrix* out);
bool write_matrix(Instance* instance, uint64_t address, const Matrix* in);

// A string argument; an empty string counts as none.
const char* optional_text(Instance* instance, uint64_t address);

// The copies of the data buffers and the world buffer: n bytes between the
// buffer at offset and instance memory at address (into the buffer when
// `into_buffer`). false when offset and n do not lie within the buffer or
// the block within memory.
bool copy_with_buffer(Instance* instance, std::vector<uint8_t>& buffer, uint64_t address,
                      int32_t offset, int32_t n, bool into_buffer);

// Copies text with its terminating 0 to address; false when the block does
// not hold it.
bool copy_text_out(Instance* instance, uint64_t address, const char* text);
