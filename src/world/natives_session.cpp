// Session natives (203-208) and the display-mode toggle (209). What they
// store is the session's (world/session_state.h); the threads they start are
// the session's and the file transfer's, reached through the world's
// services, and without them 203 and 207 refuse.
#include <cstring>
#include <ctime>

#include "world/session_state.h"
#include "world/console.h"
#include "world/native_support.h"
#include "world/natives.h"
#include "world/world.h"
#include "world/world_state.h"

// A text longer than the 1023 characters a session buffer holds is refused:
// cutting a host name or password would only make a wrong one.
static bool fits(const char* text) { return strnlen(text, SESSION_TEXT_SIZE) < SESSION_TEXT_SIZE; }

// Called again while a session runs, it replaces it: the running input
// session ends and logs in anew with these texts (session/session.cpp).
uint64_t native_server_connect(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 1;
    const char* host = arg_string(instance, args[0]);
    if (!host || !fits(host)) return 1;
    const char* user = arg_string(instance, args[1]);
    const char* password = arg_string(instance, args[2]);
    if ((user && !fits(user)) || (password && !fits(password))) return 1;
    const WorldServices* services = world_services();
    if (!services->start_input_session) return 1;
    session_set_login(host, user, password);  // an invalid user or password leaves the old text
    services->start_input_session();
    return 0;
}

uint64_t native_server_time(Instance*, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    int32_t server_time = arg_int(args[0]);
    int32_t local_time = (int32_t)time(nullptr);
    g_session.clock_offset.store((int32_t)((uint32_t)server_time - (uint32_t)local_time + 10u));
    return 0;
}

uint64_t native_server_terminated(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 1;
    const char* text = arg_string(instance, args[0]);
    if (!text) return 1;
    console_printf("Remote server terminated connection: %s", text);
    return 0;
}

uint64_t native_avatar_id(Instance*, int32_t, const uint64_t*) {
    Entity* entity = avatar();
    return entity ? (uint64_t)entity->id : 0;
}

// Makes entity `id` the avatar; none for a number that names no entity.
static Entity* take_avatar(int32_t id) {
    LockGuard hold(g_locks->entity_list);
    if (id <= 0 || (size_t)id >= g_world->table.size()) return nullptr;
    Entity* entity = entity_by_id(id);
    if (entity) set_avatar(entity);
    return entity;
}

// Called again, the output session and the file transfer are replaced, not
// doubled: each keeps one thread, which logs in or connects anew.
uint64_t native_avatar_connect(Instance*, int32_t count, const uint64_t* args) {
    if (count < 1 || !world_started()) return 1;
    const WorldServices* services = world_services();
    if (!services->start_output_session || !services->start_file_transfer) return 1;
    {
        LockGuard open(g_locks->open);
        if (!take_avatar(arg_int(args[0]))) return 1;
    }
    services->start_output_session();
    services->start_file_transfer();
    return 0;
}

uint64_t native_avatar_set(Instance*, int32_t count, const uint64_t* args) {
    if (count < 1 || !world_started()) return 1;
    LockGuard open(g_locks->open);
    return take_avatar(arg_int(args[0])) ? 0 : 1;
}

uint64_t native_toggle_full_screen(Instance*, int32_t, const uint64_t*) {
    request_full_screen_toggle();
    return 0;
}
