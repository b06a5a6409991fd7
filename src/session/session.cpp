// The input and output session threads, and the wiring of the session and
// the file transfer into the world's natives and registries.
#include "session/session.h"

#include <cstring>

#include "net/connection.h"
#include "session/downloads.h"
#include "world/session_state.h"
#include "motion/motion.h"
#include "platform/last_error.h"
#include "platform/sole_worker.h"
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

SoleWorker g_input_worker, g_output_worker;

// A run ends early when the client shuts down or a newer native call
// replaces it; its failure is then no news for the user.
bool ending(const SoleWorker* worker) { return shutdown_requested() || sole_worker_superseded(worker); }

void report(const SoleWorker* worker, const char* text) {
    if (!ending(worker)) console_write(text);
}

// Connects and logs in with the given first byte. 0 accepted; otherwise a
// LoginFailure after the failure's console line. A failure after the
// connect closes the connection before it is reported, so that a module
// which retries on the report finds the record free.
int log_in(Connection* connection, uint8_t kind, const SoleWorker* worker) {
    // A record that an earlier try left tracked (its connect failed) is
    // not to be interrupted while it is made anew: the tracking below, and
    // the test for an end after it, cover this try.
    session_untrack_connection(connection);
    if (!connection_create(connection, CONNECTION_TCP)) {
        report(worker, "Error creating connection instance");
        return LOGIN_FAILED_CONNECT;
    }
    // Known before it is tested whether to go on: an interruption after the
    // test reaches it.
    session_track_connection(connection);
    char host[SESSION_TEXT_SIZE], user[SESSION_TEXT_SIZE], password[SESSION_TEXT_SIZE];
    session_get_login(host, user, password);
    // Tested again after the connect: an interruption of a socket not yet
    // connecting does not outlast the connect.
    int connected = !ending(worker) && connection_connect(connection, host, g_session.port.load()) && !ending(worker);
    if (!connected) {
        memset(password, 0, sizeof password);
        report(worker, "Error connecting for input");
        return LOGIN_FAILED_CONNECT;
    }
    bool sent = connection_send_byte(connection, kind) && connection_send(connection, user, (int)strlen(user) + 1) &&
                connection_send(connection, password, (int)strlen(password) + 1);
    memset(password, 0, sizeof password);
    if (!sent) {
        session_untrack_connection(connection);
        connection_close(connection);
        report(worker, "Send error");
        return LOGIN_FAILED_BROKEN;
    }
    g_session.logged_in.store(1);
    uint8_t reply;
    if (connection_receive(connection, &reply, 1) != 1) {
        session_untrack_connection(connection);
        connection_close(connection);
        report(worker, "Receive error");
        return LOGIN_FAILED_BROKEN;
    }
    if (reply == LOGIN_REFUSED) {
        session_untrack_connection(connection);
        connection_close(connection);
        console_write("Login attempt failed");
        return LOGIN_FAILED_REFUSED;
    }
    return 0;
}

void input_session(void*) {
    clib_seed_random(1);
    Connection* input = &g_session.input;
    // The client module hears why, so that it can try again later (it
    // decides: nothing here retries). A login ended by a shutdown or by a
    // newer call is no failure to report.
    if (int failure = log_in(input, LOGIN_INPUT, &g_input_worker)) {
        if (!ending(&g_input_worker)) post_client_event(CLIENT_EVENT_NO_LOGIN, failure, 0, 0, nullptr, nullptr);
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
        run_module_with(stream, world_native_table(), SESSION_MEMORY_SIZE, context, input, input,
                        input, 0, nullptr, &options))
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
}

void output_session(void*) {
    if (log_in(&g_session.output, LOGIN_OUTPUT, &g_output_worker) == 0)
        post_client_event(CLIENT_EVENT_OUTPUT, 0, 0, 0, nullptr, nullptr);
}

// A second native 203 or 207 replaces the session it started: the running
// thread's connection is ended, and the same thread logs in anew with what
// the native stored last. A module that logs in again gets a fresh session;
// a stream that calls them in a loop gets no more threads.
void start_input_session() { sole_worker_start(&g_input_worker); }
void start_output_session() { sole_worker_start(&g_output_worker); }
void start_file_transfer() { download_thread_start(); }

int queue_module(Entity* entity, ModuleEntry* entry, const char* name) {
    return download_queue_module(name, entity, entry, 1, 0, 0);
}

}  // namespace

void session_install() {
    g_input_worker.function = input_session;
    g_input_worker.interrupt = [] { session_interrupt_connection(&g_session.input); };
    g_output_worker.function = output_session;
    g_output_worker.interrupt = [] { session_interrupt_connection(&g_session.output); };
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
