#include "server_module.h"

#include <sys/stat.h>

#include "platform/last_error.h"
#include "server.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "world/run_context.h"
#include "world/world.h"

namespace {

enum { MESSAGE_MEMORY = 10240, NO_SERVER_MODULE = 1 };

// Set before the first connection is accepted, read-only after.
Module* g_module = nullptr;
const NativeTable* g_natives = nullptr;
ServerModuleLimits g_limits{};

}  // namespace

void server_module_load(const std::string& world, const NativeTable* natives,
                        const ServerModuleLimits& limits) {
    module_free(g_module);
    g_module = nullptr;
    g_natives = natives;
    g_limits = limits;
    struct stat status;
    if (lstat((world + "server.xc").c_str(), &status) != 0) return;
    // By the file transfer's rules: a plain file of the world, never through a link.
    g_module = module_read_confined("server.xc");
    if (g_module)
        server_log("server module server.xc loaded (%d bytes)", (int)g_module->size);
    else
        server_log("server.xc does not load (error %d): the server runs without it",
                   get_last_error());
}

int server_module_message(const ServerRun& session, int32_t type, int32_t a, int32_t b, int32_t c,
                          const std::string* text) {
    if (!g_module) return NO_SERVER_MODULE;
    // The session's run context, so that the natives act for its player;
    // marked, so that the message can't send one more from inside.
    const std::string no_text;
    ServerRun run = session;
    run.in_message = true;
    run.message_text = text ? text : &no_text;
    // Its exit or abort ends this message, not the player's session.
    VmStopScope scope;
    RunOptions options;
    options.stop_scope = &scope;
    options.cpu_share = g_limits.cpu_share;
    options.step_limit = g_limits.steps;
    const int32_t values[5] = {session.session_id, type, a, b, c};
    uint64_t arguments[5];
    for (int i = 0; i < 5; ++i) arguments[i] = (uint64_t)(int64_t)values[i];
    // What it opens in the server's world (world_call) is its own, and
    // closed when it ends, however it ends.
    run.world = world_exists() ? new_run_context(nullptr) : nullptr;
    run_module_with(g_module, g_natives, MESSAGE_MEMORY, reinterpret_cast<RunContext*>(&run),
                    nullptr, nullptr, nullptr, 5, arguments, &options);
    int code = get_last_error();  // the run's outcome, or why it could not start
    if (run.world) end_run(run.world);
    if (code != 0)
        server_log("server.xc: message %d from session %d of %s stopped with error %d", type,
                   session.session_id, session.user.c_str(), code);
    else if (scope.stop.load())
        server_log("server.xc: message %d from session %d of %s ended by its own exit or abort",
                   type, session.session_id, session.user.c_str());
    return code;
}
