// The input and output session threads, and the wiring of the session and
// the file transfer into the world's natives and registries.
#include "net/session.h"

#include <cstring>

#include "net/connection.h"
#include "net/downloads.h"
#include "net/session_state.h"
#include "physics/motion.h"
#include "platform/last_error.h"
#include "platform/threads.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "world/clib/clib.h"
#include "world/console.h"
#include "world/events.h"
#include "world/run_context.h"
#include "world/textures.h"
#include "world/world.h"

namespace {

// Connects and logs in with the given first byte. 1 accepted; 0 after the
// failure's console line. A failure after the connect closes the connection
// before it is reported, so that a module which retries on the report finds
// the record free.
int log_in(Connection* connection, uint8_t kind) {
    if (!connection_create(connection, CONNECTION_TCP)) {
        console_write("Error creating connection instance");
        return 0;
    }
    session_track_connection(connection);
    char host[SESSION_TEXT_SIZE], user[SESSION_TEXT_SIZE], password[SESSION_TEXT_SIZE];
    session_get_login(host, user, password);
    int connected = connection_connect(connection, host, SERVER_PORT);
    if (!connected) {
        memset(password, 0, sizeof password);
        console_write("Error connecting for input");
        return 0;
    }
    bool sent = connection_send_byte(connection, kind) && connection_send(connection, user, (int)strlen(user) + 1) &&
                connection_send(connection, password, (int)strlen(password) + 1);
    memset(password, 0, sizeof password);
    if (!sent) {
        session_untrack_connection(connection);
        connection_close(connection);
        console_write("Send error");
        return 0;
    }
    g_session.logged_in.store(1);
    uint8_t reply;
    if (connection_receive(connection, &reply, 1) != 1) {
        session_untrack_connection(connection);
        connection_close(connection);
        console_write("Receive error");
        return 0;
    }
    if (reply == LOGIN_REFUSED) {
        session_untrack_connection(connection);
        connection_close(connection);
        console_write("Login attempt failed");
        return 0;
    }
    return 1;
}

void input_session(void*) {
    clib_seed_random(1);
    Connection* input = &g_session.input;
    if (!log_in(input, LOGIN_INPUT)) {
        worker_exit();
        return;
    }
    console_write("Connected");
    start_world_tick();
    Module* stream = module_create_stream(SESSION_STREAM_BUFFER);
    RunContext* context = new_run_context(nullptr);
    RunOptions options;
    options.cpu_share = SESSION_CPU_SHARE;
    int code = 0;
    if (stream && context &&
        run_module_with(stream, SESSION_MEMORY_SIZE, context, input, input, input, 0, nullptr, &options))
        code = get_last_error();
    end_run(context);
    module_free(stream);
    // The output connection may be in use by a client event: it is ended, not
    // closed under it (the peer sees it close either way).
    session_untrack_connection(input);
    connection_close(input);
    session_interrupt_connection(&g_session.output);
    if (code != 0)
        console_printf("The bloody server tossed me something that caused error %d!", code);
    else
        console_write("Server closed connection");
    log_printf("con done\n");
    worker_exit();
}

void output_session(void*) {
    if (log_in(&g_session.output, LOGIN_OUTPUT))
        post_client_event(CLIENT_EVENT_OUTPUT, 0, 0, 0, nullptr, nullptr);
    worker_exit();
}

void start_input_session() { worker_start(input_session, nullptr); }
void start_output_session() { worker_start(output_session, nullptr); }
void start_file_transfer() { download_thread_start(); }

int queue_module(Entity* entity, ModuleEntry* entry, const char* name) {
    return download_queue_module(name, entity, entry, 1, 0, 0);
}

}  // namespace

void session_install() {
    WorldServices services{};
    services.start_input_session = start_input_session;
    services.start_output_session = start_output_session;
    services.start_file_transfer = start_file_transfer;
    services.queue_file = download_queue_file;
    world_set_services(&services);
    module_registry_set_download_request(queue_module);
    texture_registry_set_download_request(
        [](TextureEntry* entry, const char* name) { return download_queue_texture(name, entry); });
}
