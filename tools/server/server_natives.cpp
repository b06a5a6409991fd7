#include "server_natives.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "server.h"
#include "server_module.h"
#include "vm/instance.h"
#include "vm/native.h"
#include "vm/opcodes.h"
#include "world/entity.h"
#include "world/native_support.h"
#include "world/natives.h"
#include "world/world.h"
#include "xcasm_emit.h"

namespace {

const ServerRun* run_of(Instance* instance) {
    return reinterpret_cast<const ServerRun*>(get_run_context(instance));
}

enum { SCRATCH_REGISTER = 15, CALL_ARGUMENTS_LIMIT = 32 };

// The longest text a message may carry (server_send).
enum { MESSAGE_TEXT_LIMIT = 4096, MESSAGE_REFUSED = 1 };

// One instruction through the assembler's emitter, its operands in the
// order the assembler writes them.
void emit(std::vector<uint8_t>* out, uint8_t opcode, std::initializer_list<uint64_t> operands) {
    xcasm_emit_instruction(out, opcode, operands.begin());
}

// Copies encoded instructions to the instance's block; their length, or 0
// when the block is too small.
uint64_t deliver(Instance* instance, uint64_t address, int32_t room, const std::vector<uint8_t>& bytes) {
    // Nothing to copy (a store of 0 bytes): the length, 0, without touching memory.
    if (bytes.empty() || room < 0 || bytes.size() > (size_t)room) return 0;
    uint8_t* out = arg_pointer(instance, address, bytes.size());
    if (!out) return 0;
    memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

}  // namespace

uint64_t native_server_log(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    const char* text = arg_string(instance, args[0]);
    if (!text) return 1;
    const ServerRun* run = run_of(instance);
    server_log("[%s] %.1000s", run ? run->user.c_str() : "?", text);
    return 0;
}

uint64_t native_session_user(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return result_int(-1);
    const ServerRun* run = run_of(instance);
    int32_t size = arg_int(args[1]);
    if (!run || size <= 0) return result_int(-1);
    uint8_t* buffer = arg_pointer(instance, args[0], (uint64_t)size);
    if (!buffer) return result_int(-1);
    size_t length = run->user.size() < (size_t)size ? run->user.size() : (size_t)size - 1;
    memcpy(buffer, run->user.data(), length);
    buffer[length] = 0;
    return (uint64_t)length;
}

static const uint8_t* block(Instance* instance, const uint64_t* args, int32_t* length) {
    *length = arg_int(args[1]);
    if (*length < 0) return nullptr;
    return arg_pointer(instance, args[0], (uint64_t)*length);
}

uint64_t native_send_to_client(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 1;
    const ServerRun* run = run_of(instance);
    int32_t length;
    const uint8_t* bytes = block(instance, args, &length);
    if (!run || !bytes) return 1;
    return send_to_player(run->user, bytes, length) > 0 ? 0 : 1;
}

uint64_t native_send_to_all(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return result_int(-1);
    int32_t length;
    const uint8_t* bytes = block(instance, args, &length);
    if (!bytes) return result_int(-1);
    return (uint64_t)send_to_everyone(bytes, length);
}

// arg.8 for each argument, native N, and a pop of the result (so that a long
// session's stream does not pile results up).
uint64_t native_encode_call(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 5) return 0;
    int32_t native = arg_int(args[2]), arguments = arg_int(args[3]);
    if (native < 0 || native > 0xFFFF || arguments < 0 || arguments > CALL_ARGUMENTS_LIMIT) return 0;
    const uint8_t* values = arg_pointer(instance, args[4], (uint64_t)arguments * 8);
    if (!values && arguments > 0) return 0;
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < arguments; ++i)
        emit(&bytes, sized_opcode(OP_ARG, 8), {vm_load_value(instance, values + 8 * i, 8)});
    emit(&bytes, OP_NATIVE, {(uint64_t)native});
    emit(&bytes, sized_opcode(OP_POP, 8), {SCRATCH_REGISTER});
    return deliver(instance, args[0], arg_int(args[1]), bytes);
}

// movi.8 and store.8 for each 8 bytes, movi.1 and store.1 for the rest.
uint64_t native_encode_store(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 5) return 0;
    uint32_t target = (uint32_t)arg_int(args[2]);
    int32_t length = arg_int(args[4]);
    if (length < 0 || length > 65536) return 0;
    const uint8_t* source = arg_pointer(instance, args[3], (uint64_t)length);
    if (!source && length > 0) return 0;
    std::vector<uint8_t> bytes;
    for (int32_t done = 0; done < length;) {
        int size = done + 8 <= length ? 8 : 1;
        emit(&bytes, sized_opcode(OP_MOVI, size), {SCRATCH_REGISTER, vm_load_value(instance, source + done, size)});
        emit(&bytes, sized_opcode(OP_STORE_ADDR, size), {target + (uint32_t)done, SCRATCH_REGISTER});
        done += size;
    }
    return deliver(instance, args[0], arg_int(args[1]), bytes);
}

uint64_t native_session_id(Instance* instance, int32_t, const uint64_t*) {
    const ServerRun* run = run_of(instance);
    return run ? (uint64_t)run->session_id : 0;
}

// The session whose code may send a message to the world's server.xc: not
// from inside one, where each would nest another run on this thread's stack.
static const ServerRun* sender_of(Instance* instance) {
    const ServerRun* run = run_of(instance);
    return run && !run->in_message ? run : nullptr;
}

static uint64_t send_message(const ServerRun& run, int32_t type, int32_t a, int32_t b, int32_t c,
                             const std::string* text) {
    int code = server_module_message(run, type, a, b, c, text);
    // The message's failure is its result, not the session's.
    set_last_error(ERROR_SUCCESS);
    return result_int(code);
}

uint64_t native_server_message(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 4) return result_int(-1);
    const ServerRun* run = sender_of(instance);
    // Negative types are the server's own (a player joined or left).
    if (!run || arg_int(args[0]) < 0) return result_int(-1);
    return send_message(*run, arg_int(args[0]), arg_int(args[1]), arg_int(args[2]),
                        arg_int(args[3]), nullptr);
}

// A message with a text, copied out of the session's memory, which the
// message's code may overwrite: on_message(type, length, 0, 0) reads it with
// message_text.
uint64_t native_server_send(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return result_int(-1);
    const ServerRun* run = sender_of(instance);
    int32_t type = arg_int(args[0]), length = arg_int(args[2]);
    if (!run || type < 0 || length < 0) return result_int(-1);
    const uint8_t* bytes = arg_pointer(instance, args[1], (uint64_t)length);
    if (!bytes && length > 0) return result_int(-1);
    if (length > MESSAGE_TEXT_LIMIT) {
        server_log(
            "server.xc: message %d from session %d of %s refused: a text of %d bytes (at most %d)",
            type, run->session_id, run->user.c_str(), length, MESSAGE_TEXT_LIMIT);
        return MESSAGE_REFUSED;
    }
    const std::string text =
        bytes ? std::string(reinterpret_cast<const char*>(bytes), (size_t)length) : "";
    return send_message(*run, type, length, 0, 0, &text);
}

uint64_t native_message_text(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return result_int(-1);
    const ServerRun* run = run_of(instance);
    int32_t size = arg_int(args[1]);
    if (!run || !run->message_text || size <= 0) return result_int(-1);
    uint8_t* buffer = arg_pointer(instance, args[0], (uint64_t)size);
    if (!buffer) return result_int(-1);
    const std::string& text = *run->message_text;
    size_t length = text.size() < (size_t)size ? text.size() : (size_t)size - 1;
    memcpy(buffer, text.data(), length);
    buffer[length] = 0;
    return (uint64_t)length;
}

// A world native, called in the server's world for this message's run:
// its addresses are in this instance's memory, and what it opens and
// selects belongs to the message's world run.
uint64_t native_world_call(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return result_int(-1);
    const ServerRun* run = run_of(instance);
    const NativeTable* world = world_native_table();
    int32_t native = arg_int(args[0]), arguments = arg_int(args[1]);
    if (!run || !run->world || !world || native < C_LIBRARY_NATIVES || native >= native_table_size(world) ||
        arguments < 0 || arguments > CALL_ARGUMENTS_LIMIT)
        return result_int(-1);
    const uint8_t* values = arg_pointer(instance, args[2], (uint64_t)arguments * 8);
    if (!values && arguments > 0) return result_int(-1);
    uint64_t copied[CALL_ARGUMENTS_LIMIT];
    for (int32_t i = 0; i < arguments; ++i) copied[i] = vm_load_value(instance, values + 8 * i, 8);
    RunContext* own = instance->run_context;
    instance->run_context = run->world;
    uint64_t result = call_native(world, native, instance, arguments, copied);
    instance->run_context = own;
    return result;
}

// The player of a message to server.xc: a player's own forwarded code
// may not name their avatar.
static std::shared_ptr<PlayerSession> player_of_message(Instance* instance) {
    const ServerRun* run = run_of(instance);
    return run && run->in_message ? player_by_id(run->session_id) : nullptr;
}

uint64_t native_player_set_avatar(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    std::shared_ptr<PlayerSession> player = player_of_message(instance);
    int32_t id = arg_int(args[0]);
    if (!player || id <= 0 || !world_started()) return 1;
    {
        LockGuard list(g_locks->entity_list);
        if (!entity_by_id(id)) return 1;
    }
    player->avatar.store(id);
    return 0;
}

uint64_t native_player_avatar(Instance* instance, int32_t, const uint64_t*) {
    std::shared_ptr<PlayerSession> player = player_of_message(instance);
    return result_int(player ? player->avatar.load() : -1);
}

#define U3D_SERVER_FUNCTION(index, name, function, prototype, argument_text, result_text) function,
static const Native kServerNatives[] = {U3D_SERVER_NATIVE_LIST(U3D_SERVER_FUNCTION)};
#undef U3D_SERVER_FUNCTION

void server_natives_build_table(NativeTable* table) {
    natives_build_c_library_table(table);
    for (Native function : kServerNatives) native_table_add(table, function);
}

void print_server_natives_table() {
    printf("| index | name | arguments | result; failure |\n|---|---|---|---|\n");
#define U3D_SERVER_ROW(index, name, function, prototype, argument_text, result_text) \
    printf("| %d | `%s` | %s | %s |\n", index, #name, argument_text, result_text);
    U3D_SERVER_NATIVE_LIST(U3D_SERVER_ROW)
#undef U3D_SERVER_ROW
}

void print_server_natives_include() {
    printf("; The development server's natives, for code a client forwards to it.\n");
    printf("; Generated by `u3d-server --natives-include`.\n");
#define U3D_SERVER_CONST(index, name, function, prototype, argument_text, result_text) \
    printf(".const %s = %d\n", #name, index);
    U3D_SERVER_NATIVE_LIST(U3D_SERVER_CONST)
#undef U3D_SERVER_CONST
}
