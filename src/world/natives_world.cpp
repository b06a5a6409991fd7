// World natives that are not about one part: global forces and the world
// buffer (183-186), input bindings (187, 189, 191), the texts of the client
// event being run (194, 195), the Console (196, 197), vector and matrix
// maths (200-202), events and timers (225-228, 244), the pause flag (229,
// 230), the grid (235-239) and the shutdown (247).
#include <cstring>

#include "vm/instance.h"
#include "vm/module.h"
#include "world/console.h"
#include "world/events.h"
#include "world/grid.h"
#include "world/native_support.h"
#include "world/natives.h"
#include "world/world.h"
#include "world/world_state.h"

// Natives that act on the world rather than on one part: global forces, the shared world buffer,
// input bindings, event texts, Console output, vector and matrix maths, file requests, entity
// events and timers, the pause flag, the grid and shutdown. Most answer 0 on success and 1 on
// refusal. The exceptions are native_world_buffer_write, which answers 1 on success,
// native_file_request, which always answers 1, and the post, timer and send natives, which pass on
// whatever their helper returns. Entity-bound natives go through NativeScope and refuse when there
// is no current entity. World-wide lists and the grid are read and written under EntityListLock,
// and the buffer under its own lock.
static double real(uint64_t value) { return arg_float32(value); }

// --- global forces and the world buffer --------------------------------------

uint64_t native_world_add_force(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 1;
    NativeScope scope(instance);
    // Only the entity with id 0 may add forces. The list never grows past WORLD_FORCE_LIMIT
    // entries.
    if (!scope.entity || scope.entity->id != 0) return 1;
    LockGuard hold(g_locks->entity_list);
    if (g_world->forces.size() >= WORLD_FORCE_LIMIT) return 1;
    g_world->forces.push_back(Vector{real(args[0]), real(args[1]), real(args[2])});
    return 0;
}

uint64_t native_world_buffer_resize(Instance*, int32_t count, const uint64_t* args) {
    if (count < 1 || !world_started()) return 1;
    int32_t size = arg_int(args[0]);
    // Sizes from 0 to WORLD_BUFFER_LIMIT are accepted. A failed allocation is caught and answers 1
    // instead of propagating.
    if (size < 0 || size > WORLD_BUFFER_LIMIT) return 1;
    LockGuard hold(g_world->world_buffer_lock);
    try {
        g_world->world_buffer.resize((size_t)size);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

static uint64_t copy_world_buffer(Instance* instance, int32_t count, const uint64_t* args,
                                  bool into_buffer, uint64_t result) {
    if (count < 3 || !world_started()) return 1;
    LockGuard hold(g_world->world_buffer_lock);
    // The buffer lock is held across the whole copy, so a concurrent resize waits until the copy
    // ends. into_buffer chooses the direction.
    bool copied = copy_with_buffer(instance, g_world->world_buffer, args[0], arg_int(args[1]),
                                   arg_int(args[2]), into_buffer);
    // On success, a read answers 0 and a write answers 1; a failed copy answers 1 either way.
    return copied ? result : 1;
}

uint64_t native_world_buffer_read(Instance* instance, int32_t count, const uint64_t* args) {
    return copy_world_buffer(instance, count, args, false, 0);
}
uint64_t native_world_buffer_write(Instance* instance, int32_t count, const uint64_t* args) {
    return copy_world_buffer(instance, count, args, true, 1);
}

// --- bindings -------------------------------------------------------------------

// Sets the event of the entity's binding of that kind and key, or adds one.
static uint64_t bind(Instance* instance, const Binding& binding) {
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    std::vector<Binding>& bindings = scope.entity->bindings;
    for (Binding& existing : bindings) {
        // Bindings match by kind, plus the key for key bindings and the whole command text with
        // its terminator for command bindings. Any default binding matches another default, so
        // bind keeps at most one. A match only replaces the event and charges nothing.
        bool same = existing.kind == binding.kind &&
                    (binding.kind == BINDING_DEFAULT ||
                     (binding.kind == BINDING_KEY && existing.key == binding.key) ||
                     (binding.kind == BINDING_COMMAND && existing.command == binding.command));
        if (same) {
            existing.event = binding.event;
            return 0;
        }
    }
    // A new binding is capped by count and charged by its command length, which is 0 for key and
    // default bindings. If growing the list fails, the charge is refunded, leaving the entity's
    // account as before.
    if (bindings.size() >= BINDINGS_PER_ENTITY_LIMIT) return 1;
    if (!entity_charge(scope.entity, (int64_t)binding.command.size())) return 1;
    if (!entity_grow(scope.entity, bindings, 1)) {
        entity_refund(scope.entity, (int64_t)binding.command.size());
        return 1;
    }
    bindings.push_back(binding);
    return 0;
}

uint64_t native_bind_key(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 1;
    // Only the low byte of the key is kept: 321 binds key 65, and 256 binds the same key as 0.
    return bind(instance, Binding{BINDING_KEY, (uint8_t)arg_int(args[0]), {}, arg_int(args[1])});
}

uint64_t native_bind_command(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 1;
    const char* text = arg_string(instance, args[0]);
    if (!text) return 1;
    // The text is copied with its terminating zero, so two commands match only when their texts
    // are equal in full.
    return bind(instance, Binding{BINDING_COMMAND, 0, std::vector<char>(text, text + strlen(text) + 1),
                                  arg_int(args[1])});
}

uint64_t native_bind_default(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    return bind(instance, Binding{BINDING_DEFAULT, 0, {}, arg_int(args[0])});
}

// --- event texts and the Console ---------------------------------------------------

static uint64_t event_text(Instance* instance, int32_t count, const uint64_t* args, bool first) {
    if (count < 1) return 1;
    RunContext* context = get_run_context(instance);
    // A run with no context, or an event with no such text, answers 1.
    const char* text = context ? (first ? context->eventText1 : context->eventText2) : nullptr;
    if (!text) return 1;
    return copy_text_out(instance, args[0], text) ? 0 : 1;
}

uint64_t native_event_text1(Instance* instance, int32_t count, const uint64_t* args) {
    return event_text(instance, count, args, true);
}
uint64_t native_event_text2(Instance* instance, int32_t count, const uint64_t* args) {
    return event_text(instance, count, args, false);
}

uint64_t native_console_print(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    const char* text = arg_string(instance, args[0]);
    if (!text) return 1;
    console_write(text);
    return 0;
}

// --- vectors and matrices ----------------------------------------------------------

uint64_t native_vec_transform(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 1;
    Vector in, out;
    Matrix matrix;
    // Both inputs are read before anything is written, so a bad matrix leaves args[0] untouched.
    if (!read_vector(instance, args[1], &in) || !read_matrix(instance, args[2], &matrix)) return 1;
    matrix_transform_point(&out, &in, &matrix);
    return write_vector(instance, args[0], &out) ? 0 : 1;
}

uint64_t native_mat_multiply(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 1;
    Matrix a, b, product;
    if (!read_matrix(instance, args[1], &a) || !read_matrix(instance, args[2], &b)) return 1;
    // The product is built in a local matrix, so args[0] may point at the same matrix as either
    // input.
    matrix_multiply(&product, &a, &b);
    return write_matrix(instance, args[0], &product) ? 0 : 1;
}

uint64_t native_mat_rotation(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 5) return 1;
    Matrix rotation;
    matrix_rotation(&rotation, real(args[1]), real(args[2]), real(args[3]), real(args[4]));
    return write_matrix(instance, args[0], &rotation) ? 0 : 1;
}

// --- events and timers --------------------------------------------------------------

// Asks the file transfer for a file; when it is there the event runs in the
// asking run's module. Always answers 1.
uint64_t native_file_request(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 4) return 1;
    const char* name = arg_string(instance, args[0]);
    RunContext* context = get_run_context(instance);
    // A name, a run context and its module are all needed, since the event later runs in that
    // module.
    if (!name || !context || !context->moduleImage) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    const WorldServices* services = world_services();
    // Without a file-transfer service the request is dropped, and the answer is still 1.
    if (services->queue_file)
        services->queue_file(name, scope.entity->id, scope.entity->serial, context->moduleImage,
                             arg_int(args[1]), arg_int(args[2]), arg_int(args[3]));
    return 1;
}

uint64_t native_entity_post(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 1;
    NativeScope scope(instance);
    if (!scope.entity) return 1;
    return (uint64_t)post_to_entity(scope.entity, arg_int(args[0]), arg_int(args[1]));
}

// Without a current entity, a run of the client module gets a client timer
// (its event is a client event): the client module has no entity of its
// own, and must be able to wait before the world tick runs.
static uint64_t timer(Instance* instance, int32_t count, const uint64_t* args, bool fire) {
    if (count < 3) return 1;
    NativeScope scope(instance);
    if (!scope.entity) {
        RunContext* context = get_run_context(instance);
        // Only a run of the client module may set a timer without an entity; other entity-less
        // runs answer 1.
        if (!context || !context->moduleImage || context->moduleImage != client_module()) return 1;
        // Without the fire bit a timer does nothing when it expires.
        return fire ? (uint64_t)add_client_timer(arg_int(args[0]), arg_int(args[1]), arg_int(args[2])) : 0;
    }
    // Entity timers keep the fire flag. A client timer without it is never created and answers 0.
    return (uint64_t)add_timer(scope.entity, arg_int(args[0]), arg_int(args[1]), arg_int(args[2]), fire);
}

uint64_t native_timer_add(Instance* instance, int32_t count, const uint64_t* args) {
    return timer(instance, count, args, false);
}
uint64_t native_timer_add_event(Instance* instance, int32_t count, const uint64_t* args) {
    return timer(instance, count, args, true);
}

uint64_t native_entity_send(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 4) return 1;
    NativeScope scope(instance);
    Entity* entity = scope.entity;
    if (!entity) return 1;
    const char* name;
    // A zero low word in args[0] means the entity's own module; any other value is read as a
    // script string naming the module.
    if ((uint32_t)args[0] == 0) {
        if (!entity->module) return 1;
        name = entity->module->name;
    } else {
        name = arg_string(instance, args[0]);
        if (!name) return 1;
    }
    return (uint64_t)queue_event_by_module(entity, name, arg_int(args[1]), arg_int(args[2]),
                                           arg_int(args[3]));
}

// --- pause, grid, shutdown ----------------------------------------------------------

uint64_t native_motion_is_paused(Instance*, int32_t, const uint64_t*) {
    // Before the world starts, this reads as not paused.
    return world_started() && g_world->paused.load() ? 1 : 0;
}

uint64_t native_motion_pause(Instance*, int32_t count, const uint64_t* args) {
    if (count < 1 || !world_started()) return 1;
    // Any nonzero argument pauses motion; 0 resumes it.
    g_world->paused.store(arg_int(args[0]) != 0);
    return 0;
}

uint64_t native_world_grid(Instance*, int32_t count, const uint64_t* args) {
    if (count < 4 || !world_started()) return 1;
    LockGuard hold(g_locks->entity_list);
    // The grid is set under EntityListLock, the same lock grid_value reads it under.
    return set_grid(real(args[0]), real(args[1]), real(args[2]), real(args[3])) ? 0 : 1;
}

// Takes a pointer to one WorldGrid field, so all four getters share the start check and the lock.
// The value is returned as a float32 result, and as 0 before the world starts.
static uint64_t grid_value(double WorldGrid::*field) {
    if (!world_started()) return 0;
    LockGuard hold(g_locks->entity_list);
    return result_float32(g_world->grid.*field);
}

uint64_t native_world_size_x(Instance*, int32_t, const uint64_t*) { return grid_value(&WorldGrid::X); }
uint64_t native_world_size_y(Instance*, int32_t, const uint64_t*) { return grid_value(&WorldGrid::Y); }
uint64_t native_world_size_z(Instance*, int32_t, const uint64_t*) { return grid_value(&WorldGrid::Z); }
uint64_t native_world_cell_size(Instance*, int32_t, const uint64_t*) { return grid_value(&WorldGrid::S); }

uint64_t native_client_shutdown(Instance* instance, int32_t, const uint64_t*) {
    {
        NativeScope scope(instance);
        // Only entity 0 may shut the client down; its scope is left before the request is made.
        if (!scope.entity || scope.entity->id != 0) return 1;
    }
    request_shutdown();
    return 0;
}
