// Entity natives: open, close, select (142-144, 231-233), create and delete
// (145, 146), identity, names and labels (147-151, 223, 224), the state and
// flags of the current entity (163-168, 173-181, 240) and its two data
// buffers (157-162).
#include <cstring>

#include "vm/instance.h"
#include "vm/module.h"
#include "world/console.h"
#include "world/native_support.h"
#include "world/natives.h"

// --- open, close, select ---------------------------------------------------

uint64_t native_entity_open(Instance* instance, int32_t count, const uint64_t* args) {
    // world_started is checked before the lock is named, because g_locks is null without a world.
    // OpenLock is taken directly, not through NativeScope, because opening needs no current
    // entity.
    if (count < 2 || !world_started()) return 1;
    LockGuard hold(g_locks->open);
    return (uint64_t)open_entity(instance, arg_int(args[0]), arg_int(args[1]));
}

uint64_t native_entity_close(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1 || !world_started()) return 1;
    LockGuard hold(g_locks->open);
    return (uint64_t)close_entity(instance, arg_int(args[0]));
}

uint64_t native_entity_select(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1 || !world_started()) return 1;
    LockGuard hold(g_locks->open);
    return (uint64_t)select_entity(instance, arg_int(args[0]));
}

// --- creation and deletion -----------------------------------------------------

uint64_t native_entity_create(Instance* instance, int32_t count, const uint64_t* args) {
    // Failure answers 0 here, not 1, which is the same value the native gives when create_entity
    // makes nothing.
    if (count < 2 || !world_started()) return 0;
    // An instance with no run context may not create entities, and the attempt is written to the
    // console.
    if (!get_run_context(instance)) {
        console_write("Unauthorized instance trying to create an entity");
        return 0;
    }
    const char* module = optional_text(instance, args[0]);
    const char* ignored = optional_text(instance, args[1]);
    // Empty strings count as absent. The label is optional, and the id defaults to -1 when fewer
    // than four arguments are given.
    const char* label = count >= 3 ? optional_text(instance, args[2]) : nullptr;
    int32_t id = count >= 4 ? arg_int(args[3]) : -1;
    // Every argument is read before OpenLock is taken, so the lock covers only create_entity.
    LockGuard hold(g_locks->open);
    Entity* entity = create_entity(module, ignored, label, id);
    // On success the new entity's id is the answer.
    return entity ? (uint64_t)entity->id : 0;
}

uint64_t native_entity_delete(Instance* instance, int32_t, const uint64_t*) {
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    // Nothing reads scope.entity after delete_entity; the scope's destructor only unlocks.
    delete_entity(scope.entity);  // also leaves every run's open list and selection
    return 0;
}

// --- identity, names, labels ---------------------------------------------------

uint64_t native_entity_id(Instance* instance, int32_t, const uint64_t*) {
    NativeScope scope(instance);
    // Without a current entity this answers native_result(-1), -1 as a VM integer.
    return scope.entity ? (uint64_t)scope.entity->id : native_result(-1);
}

enum { MODULE_NAME_BUFFER = 80 };

// The name is cut to what the 80-byte buffer holds.
uint64_t native_entity_module_name(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    // The full 80-byte block must lie in memory, even for a short name.
    uint8_t* buffer = arg_pointer(instance, args[0], MODULE_NAME_BUFFER);
    if (!buffer) return 1;
    // An entity with no module gives an empty string.
    const char* name = scope.entity->module ? scope.entity->module->name : "";
    // strnlen stops at 79 to leave room for the 0: a 100-byte name copies its first 79 bytes and
    // puts 0 at buffer[79].
    size_t length = strnlen(name, MODULE_NAME_BUFFER - 1);
    memcpy(buffer, name, length);
    buffer[length] = 0;
    return 0;
}

uint64_t native_entity_module2_name(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    uint8_t* buffer = arg_pointer(instance, args[0], MODULE_NAME_BUFFER);
    if (!buffer) return 1;
    // On success the block is checked as in module_name, but only an empty string is written.
    buffer[0] = 0;
    return 0;
}

uint64_t native_entity_name(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    LockGuard list(g_locks->entity_list);
    const char* name = scope.entity->name ? scope.entity->name : "";
    // Nothing is cut here, unlike module_name: the block must hold the whole name and its 0, or
    // the native answers 1.
    return copy_text_out(instance, args[0], name) ? 0 : 1;
}

uint64_t native_entity_set_name(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    const char* name = arg_string(instance, args[0]);
    if (!name) return 1;
    // A false answer from entity_replace_text makes the native answer 1.
    return entity_replace_text(scope.entity, &scope.entity->name, name) ? 0 : 1;
}

uint64_t native_entity_label(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    LockGuard list(g_locks->entity_list);
    const char* label = scope.entity->label ? scope.entity->label : "";
    // On success this answers the destination address args[0] itself, and on failure 0, not the 0
    // and 1 of native_entity_name.
    return copy_text_out(instance, args[0], label) ? args[0] : 0;
}

uint64_t native_entity_set_label(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    const char* label = arg_string(instance, args[0]);
    if (!label) return 1;
    return entity_replace_text(scope.entity, &scope.entity->label, label) ? 0 : 1;
}

// --- state and flags ---------------------------------------------------------

enum EntityValue { MASS, ELASTICITY, SPEED };

static double* value_of(Entity* entity, EntityValue value) REQUIRES(g_locks->state) {
    switch (value) {
        case MASS: return &entity->mass;
        case ELASTICITY: return &entity->elasticity;
        // Any value other than MASS or ELASTICITY selects speed.
        default: return &entity->speed;
    }
}

// A real getter's failure is the plain integer 1.
static uint64_t get_value(Instance* instance, EntityValue value) {
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    LockGuard state(g_locks->state);
    // The stored double is narrowed to a 4-byte VM float for the answer.
    return result_float32(*value_of(scope.entity, value));
}

static uint64_t set_value(Instance* instance, int32_t count, const uint64_t* args, EntityValue value) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    // The argument is converted before StateLock is taken, so the lock covers only the store and
    // the flag update.
    double number = arg_float32(args[0]);
    LockGuard state(g_locks->state);
    *value_of(entity, value) = number;
    // A speed is applied by the next motion step; 0 stops the entity. The
    // other bit stays as it was.
    if (value == SPEED) entity->flags.fetch_or(number != 0.0 ? ENTITY_SPEED_DRIVE : ENTITY_SPEED_STOP);
    return 0;
}

uint64_t native_entity_get_mass(Instance* instance, int32_t, const uint64_t*) { return get_value(instance, MASS); }
uint64_t native_entity_set_mass(Instance* instance, int32_t count, const uint64_t* args) {
    return set_value(instance, count, args, MASS);
}
uint64_t native_entity_get_elasticity(Instance* instance, int32_t, const uint64_t*) {
    return get_value(instance, ELASTICITY);
}
uint64_t native_entity_set_elasticity(Instance* instance, int32_t count, const uint64_t* args) {
    return set_value(instance, count, args, ELASTICITY);
}
uint64_t native_entity_get_speed(Instance* instance, int32_t, const uint64_t*) { return get_value(instance, SPEED); }
uint64_t native_entity_set_speed(Instance* instance, int32_t count, const uint64_t* args) {
    return set_value(instance, count, args, SPEED);
}

static uint64_t get_flag(Instance* instance, uint32_t flag) {
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    // The flags are read atomically without StateLock. A set flag answers 1, the same value as a
    // missing entity.
    return (scope.entity->flags.load() & flag) ? 1 : 0;
}

static uint64_t set_flag(Instance* instance, int32_t count, const uint64_t* args, uint32_t flag) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    // set_entity_flag receives the argument as a whole integer; set_unbounded below looks at bit 0
    // only.
    set_entity_flag(scope.entity, flag, arg_int(args[0]));
    return 0;
}

uint64_t native_entity_get_visible(Instance* instance, int32_t, const uint64_t*) {
    return get_flag(instance, ENTITY_VISIBLE);
}
uint64_t native_entity_set_visible(Instance* instance, int32_t count, const uint64_t* args) {
    return set_flag(instance, count, args, ENTITY_VISIBLE);
}
uint64_t native_entity_get_active(Instance* instance, int32_t, const uint64_t*) {
    return get_flag(instance, ENTITY_ACTIVE);
}
uint64_t native_entity_set_active(Instance* instance, int32_t count, const uint64_t* args) {
    return set_flag(instance, count, args, ENTITY_ACTIVE);
}
uint64_t native_entity_get_unbounded(Instance* instance, int32_t, const uint64_t*) {
    return get_flag(instance, ENTITY_UNBOUNDED);
}

// Nothing is refiled: the entity stays in the chain it is in until it is
// filed again (the chain it is in is recorded, whatever the flag says).
uint64_t native_entity_set_unbounded(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    // Only bit 0 of the argument counts: 2 clears the flag and 3 sets it.
    if (arg_int(args[0]) & 1)
        scope.entity->flags.fetch_or(ENTITY_UNBOUNDED);
    else
        scope.entity->flags.fetch_and(~(uint32_t)ENTITY_UNBOUNDED);
    return 0;
}

uint64_t native_entity_get_fixed(Instance* instance, int32_t, const uint64_t*) {
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    // The mode from entity_fixed_mode is answered as is.
    return entity_fixed_mode(scope.entity);
}

uint64_t native_entity_set_fixed(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    // Only the low two bits are kept and shifted into the mode field: an argument of 6 keeps 2.
    uint32_t mode = ((uint32_t)arg_int(args[0]) & 3) << ENTITY_FIXED_SHIFT;
    LockGuard state(g_locks->state);
    // StateLock is held across both atomic steps, which together replace the old mode bits with
    // the new ones.
    scope.entity->flags.fetch_and(~(uint32_t)ENTITY_FIXED_MODE);
    scope.entity->flags.fetch_or(mode);
    return 0;
}

uint64_t native_entity_get_reserved(Instance* instance, int32_t, const uint64_t*) {
    NativeScope scope(instance);
    // This answers 0 with a current entity and -1 without one.
    return scope.entity ? 0 : native_result(-1);
}

uint64_t native_entity_refile(Instance* instance, int32_t, const uint64_t*) {
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    // An unbounded entity is not filed and answers -1, not the 1 of a missing entity.
    if (scope.entity->flags.load() & ENTITY_UNBOUNDED) return native_result(-1);
    // Filed by its position, which the world tick moves under StateLock.
    LockGuard state(g_locks->state);
    // EntityListLock is taken inside StateLock, so the position stays fixed while file_entity
    // places the entity.
    LockGuard hold(g_locks->entity_list);
    file_entity(scope.entity);
    return 0;
}

// --- data buffers ----------------------------------------------------------------

static std::vector<uint8_t>& buffer_of(Entity* entity, int which) REQUIRES(g_locks->open) {
    // Any value other than 1 selects the second buffer.
    return which == 1 ? entity->dataBuffer1 : entity->dataBuffer2;
}

static uint64_t resize_buffer(Instance* instance, int32_t count, const uint64_t* args, int which) {
    if (count < 1) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    int32_t size = arg_int(args[0]);
    // Sizes from 0 up to DATA_BUFFER_LIMIT inclusive are accepted.
    if (size < 0 || size > DATA_BUFFER_LIMIT) return 1;
    std::vector<uint8_t>& buffer = buffer_of(scope.entity, which);
    // Only growth is charged to the entity, and only by the added bytes: going from 10 to 25 asks
    // entity_grow for 15. A refusal leaves the buffer as it was.
    if ((size_t)size > buffer.size() && !entity_grow(scope.entity, buffer, (size_t)size - buffer.size())) return 1;
    buffer.resize((size_t)size);
    // A smaller buffer gives its room back.
    if (buffer.capacity() > buffer.size()) {
        // room is the capacity before shrinking, and the refund is what shrink_to_fit freed: a
        // capacity going from 64 to 20 refunds 44. If the capacity does not change, the refund is
        // 0.
        size_t room = buffer.capacity();
        buffer.shrink_to_fit();
        entity_refund(scope.entity, (int64_t)(room - buffer.capacity()));
    }
    return 0;
}

// Copies between instance memory and the buffer; `result` is what the
// native answers when the copy was made (some answer 1 whatever happens).
static uint64_t copy_buffer(Instance* instance, int32_t count, const uint64_t* args, int which,
                            bool into_buffer, uint64_t result) {
    // The three arguments are the memory address, the buffer offset and the length;
    // copy_with_buffer range-checks the last two.
    if (count < 3) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    // The buffer is chosen and copied while NativeScope holds OpenLock.
    bool copied = copy_with_buffer(instance, buffer_of(scope.entity, which), args[0], arg_int(args[1]),
                                   arg_int(args[2]), into_buffer);
    return copied ? result : 1;
}

uint64_t native_data1_resize(Instance* instance, int32_t count, const uint64_t* args) {
    return resize_buffer(instance, count, args, 1);
}
uint64_t native_data1_read(Instance* instance, int32_t count, const uint64_t* args) {
    // Reading buffer 1 answers 0 on success; the other three copy natives answer 1.
    return copy_buffer(instance, count, args, 1, false, 0);
}
uint64_t native_data1_write(Instance* instance, int32_t count, const uint64_t* args) {
    return copy_buffer(instance, count, args, 1, true, 1);
}
uint64_t native_data2_resize(Instance* instance, int32_t count, const uint64_t* args) {
    return resize_buffer(instance, count, args, 2);
}
uint64_t native_data2_read(Instance* instance, int32_t count, const uint64_t* args) {
    return copy_buffer(instance, count, args, 2, false, 1);
}
uint64_t native_data2_write(Instance* instance, int32_t count, const uint64_t* args) {
    return copy_buffer(instance, count, args, 2, true, 1);
}
