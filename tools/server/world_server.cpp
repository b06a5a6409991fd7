// The server's connections: the listener, the login of input and output
// sessions, the start-up stream, the instances that run what clients
// forward, and the file requests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "accounts.h"
#include "admission.h"
#include "platform/client_dir.h"
#include "platform/confined_files.h"
#include "platform/last_error.h"
#include "platform/printable.h"
#include "platform/signals.h"
#include "server.h"
#include "server_module.h"
#include "server_natives.h"
#include "server_world.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "vm/native.h"
#include "world/clib/clib_file_table.h"
#include "world/clib/clib_state.h"
#include "xc_assemble.h"

namespace {

enum {
    KIND_INPUT = 1,
    KIND_OUTPUT = 2,
    KIND_FILE = 4,
    LOGIN_ACCEPTED = 0,
    LOGIN_REFUSED = 5,
    ANSWER_CONTENT = 4,
    ANSWER_MISSING = 5,
    ANSWER_CURRENT = 8,
    TEXT_LIMIT = 1023,             // user names, passwords, file names
    SEND_SECONDS = 10,             // a player who reads nothing is dropped
    RUN_MEMORY = 65536,            // memory of an instance running forwarded code
    RUN_STREAM_BUFFER = 4096,
    FILE_LIMIT = 256 * 1024 * 1024,
    // File table slots of a session (the standard streams' four included):
    // twelve streams each, as many as C promises, so that every session
    // served at once can have them all within the process's descriptors.
    SESSION_STREAM_SLOTS = 16,
    // A line a session's code prints longer than this is logged in pieces.
    SESSION_LINE_LIMIT = 1000,
};

using Clock = std::chrono::steady_clock;

ServerConfig g_config;
std::vector<uint8_t> g_startup;
// What the sessions' runs call: built before the first connection is
// accepted, read-only after.
NativeTable g_natives;
std::atomic<int> g_connections{0};
std::atomic<int> g_next_session{1};
std::atomic<uint64_t> g_bytes_sent{0};  // to the players' input sessions
// The server's locks, each taken alone but for the log lock, which a
// session's C library output lock may hold (its sink logs the line).
Mutex g_log_lock;
Mutex g_sessions_lock;
std::vector<std::shared_ptr<PlayerSession>> g_players GUARDED_BY(g_sessions_lock);
std::vector<Connection*> g_open GUARDED_BY(g_sessions_lock);  // every served connection

void set_timeout(int fd, int option, int seconds) {
    timeval timeout{seconds, 0};
    setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof timeout);
}

// True when bytes (or the end of the stream) can be received; false once
// the deadline has passed. Each stage has one deadline for all its
// receives, so that a peer sending a byte now and then can't stretch it.
bool readable_before(Connection* connection, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd waiting{connection->socket, POLLIN, 0};
        int r = poll(&waiting, 1, (int)std::min<long long>(left, 60000));
        if (r > 0 || (r < 0 && errno != EINTR)) return true;
    }
}

bool receive_exactly(Connection* connection, uint8_t* bytes, int n, Clock::time_point deadline) {
    int got = 0;
    while (got < n) {
        if (!readable_before(connection, deadline)) return false;
        int r = connection_receive(connection, bytes + got, n - got);
        if (r <= 0) return false;
        got += r;
    }
    return true;
}

// Bytes up to a 0, at most TEXT_LIMIT; false when the peer goes, the
// deadline passes or it sends more.
bool receive_text(Connection* connection, std::string* text, Clock::time_point deadline) {
    text->clear();
    for (;;) {
        uint8_t c;
        if (!receive_exactly(connection, &c, 1, deadline)) return false;
        if (c == 0) return true;
        if (text->size() >= TEXT_LIMIT) return false;
        text->push_back((char)c);
    }
}

// What a log line may show of a name a client sent: printable, cut short.
std::string shown(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 200)) out += isprint((unsigned char)c) ? c : '?';
    return out;
}

void track(Connection* connection, bool add) {
    LockGuard hold(g_sessions_lock);
    if (add)
        g_open.push_back(connection);
    else
        g_open.erase(std::remove(g_open.begin(), g_open.end(), connection), g_open.end());
}

bool send_to(PlayerSession* session, const uint8_t* bytes, int length) {
    return length >= 0 && player_queue_append(&session->queue, bytes, (size_t)length);
}

enum Waited { WAITED_BYTE, WAITED_END, WAITED_TOO_LONG };

// The first byte of a login or of a file request, by the deadline. From an
// address where a player is logged in the connection waits on, the idle
// time at a time (the player's client keeps its file connection open
// between downloads); the rest of the stage then counts from that byte.
Waited first_byte(Connection* connection, uint32_t address, Clock::time_point* deadline, uint8_t* byte) {
    bool waited_on = false;
    while (!readable_before(connection, *deadline)) {
        if (!admission_player_at(address)) return WAITED_TOO_LONG;
        *deadline = Clock::now() + std::chrono::seconds(g_config.idle_seconds);
        waited_on = true;
    }
    if (connection_receive(connection, byte, 1) != 1) return WAITED_END;
    if (waited_on) *deadline = Clock::now() + std::chrono::seconds(g_config.login_seconds);
    return WAITED_BYTE;
}

// --- sessions -------------------------------------------------------------------

bool check_login(const std::string& user, const std::string& password) {
    if (!accounts_present(g_config.world)) return true;
    return accounts_check(g_config.world, user, password);
}

void input_session(Connection* connection, const std::string& user) {
    auto session = std::make_shared<PlayerSession>();
    session->id = g_next_session.fetch_add(1);
    session->user = user;
    session->connection = *connection;
    // What may wait for the player in the kernel is bounded as the queue is
    // (the kernel doubles the figure), rather than grown to megabytes.
    int buffer = (int)std::min<size_t>(g_config.queue_limit, 1 << 20);
    setsockopt(connection->socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    player_queue_start(&session->queue, &session->connection, g_config.queue_limit, &g_bytes_sent);
    // The start-up stream first, as every client expects it; the ticks then
    // bring the client from what that stream made to the world as it is.
    send_to(session.get(), g_startup.data(), (int)g_startup.size());
    player_view_from_startup(&session->view, server_world_startup_image());
    {
        LockGuard hold(g_sessions_lock);
        g_players.push_back(session);
    }
    server_log("session %d of %s: streaming the start-up stream (%zu bytes), then the world as it is",
               session->id, shown(user).c_str(), g_startup.size());
    const ServerRun player{session->id, user};
    server_module_message(player, SERVER_MESSAGE_JOINED, 0, 0, 0);
    // The client sends nothing more on this connection: waiting for it to
    // go is how the session learns that it ended.
    set_timeout(connection->socket, SO_RCVTIMEO, 0);
    uint8_t ignored[256];
    while (connection_receive(connection, ignored, sizeof ignored) > 0) {
    }
    // Still listed while server.xc hears of it, so that it finds the
    // player's avatar.
    server_module_message(player, SERVER_MESSAGE_LEFT, 0, 0, 0);
    {
        LockGuard hold(g_sessions_lock);
        g_players.erase(std::remove(g_players.begin(), g_players.end(), session), g_players.end());
    }
    bool overflowed = player_queue_overflowed(&session->queue);
    player_queue_stop(&session->queue);
    if (overflowed)
        server_log("session %d of %s: disconnected: its client read too slowly (more than %zu bytes waited)",
                   session->id, shown(user).c_str(), g_config.queue_limit);
    server_log("session %d of %s closed", session->id, shown(user).c_str());
}

// What an output session's code prints on its standard output and error
// (escaped already): kept until its line ends, then logged as that
// session's, so that it can never pass for a line of the server's own.
struct SessionOutput {
    int id;
    std::string user;
    std::string lines[2];  // the unfinished line of each stream
};

void log_session_line(SessionOutput* output, int32_t handle) {
    std::string& line = output->lines[handle - FILE_HANDLE_STDOUT];
    server_log("output session %d of %s %s: %s", output->id, shown(output->user).c_str(),
               handle == FILE_HANDLE_STDOUT ? "says" : "says on stderr", line.c_str());
    line.clear();
}

void session_output(void* context, int32_t handle, const char* text, size_t length) {
    SessionOutput* output = static_cast<SessionOutput*>(context);
    std::string& line = output->lines[handle - FILE_HANDLE_STDOUT];
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            log_session_line(output, handle);
            continue;
        }
        // Cut between characters, never inside one.
        if (line.size() >= SESSION_LINE_LIMIT && ((uint8_t)text[i] & 0xC0) != 0x80)
            log_session_line(output, handle);
        line += text[i];
    }
}

void output_session(Connection* connection, const std::string& user) {
    set_timeout(connection->socket, SO_RCVTIMEO, 0);
    // Its messages act for the player of the same user (the latest), by
    // that player's number.
    std::shared_ptr<PlayerSession> player = player_by_user(user);
    ServerRun run{player ? player->id : g_next_session.fetch_add(1), user};
    Module* stream = module_create_stream(RUN_STREAM_BUFFER);
    // The session's own C library state: no other player sees its streams,
    // and what it leaves open is closed when it ends. Its own stop scope:
    // its exit or abort ends this session only. A player who leaves ends
    // the run even while it loops in what it had received, and no session
    // may take more than its share of a core.
    ClibState* clib = clib_state_create({g_config.file_limit, g_config.write_limit, SESSION_STREAM_SLOTS});
    SessionOutput printed{run.session_id, user, {}};
    if (clib) {
        clib->output_sink = session_output;
        clib->output_context = &printed;
    }
    VmStopScope scope;
    RunOptions options;
    options.stop_scope = &scope;
    options.cpu_share = g_config.cpu_percent / 100.0;
    options.stop_when_peer_gone = true;
    int code = -1;
    if (stream && clib) {
        ClibState* previous = clib_state_enter(clib);
        if (run_module_with(stream, &g_natives, RUN_MEMORY, reinterpret_cast<RunContext*>(&run),
                            nullptr, nullptr, connection, 0, nullptr, &options))
            code = get_last_error();
        clib_state_enter(previous);
    }
    clib_state_release(clib);  // gives the sink what the streams held back
    for (int32_t handle : {FILE_HANDLE_STDOUT, FILE_HANDLE_STDERR})
        if (!printed.lines[handle - FILE_HANDLE_STDOUT].empty()) log_session_line(&printed, handle);
    module_free(stream);
    if (code == 0 && scope.stop.load())
        server_log("output session of %s ended by its own exit or abort", shown(user).c_str());
    else if (code == 0)
        server_log("output session of %s closed", shown(user).c_str());
    else
        server_log("output session of %s ended: its code failed with error %d", shown(user).c_str(), code);
}

void login(Connection* connection, uint8_t kind, uint32_t address, const std::string& peer,
           Clock::time_point deadline) {
    std::string user, password;
    if (!receive_text(connection, &user, deadline) || !receive_text(connection, &password, deadline)) {
        if (Clock::now() >= deadline)
            server_log("%s: login not finished within %d s", peer.c_str(), g_config.login_seconds);
        else
            server_log("%s: login cut short or too long", peer.c_str());
        return;
    }
    bool accepted = check_login(user, password);
    std::fill(password.begin(), password.end(), '\0');
    const char* which = kind == KIND_INPUT ? "input" : "output";
    uint8_t reply = accepted ? LOGIN_ACCEPTED : LOGIN_REFUSED;
    connection_send(connection, &reply, 1);
    server_log("%s: login of %s (%s) %s", peer.c_str(), shown(user).c_str(), which,
               accepted ? "accepted" : "refused");
    if (!accepted) return;
    admission_stage(connection->socket, ADMISSION_PLAYER);
    if (kind == KIND_INPUT) {
        admission_player(address, true);
        input_session(connection, user);
        admission_player(address, false);
    } else {
        output_session(connection, user);
    }
}

// --- files ----------------------------------------------------------------------

void answer(Connection* connection, uint8_t code) { connection_send(connection, &code, 1); }

// One request after its first byte: the client's time and the name, by
// the deadline.
bool serve_request(Connection* connection, const std::string& peer, Clock::time_point deadline) {
    uint8_t time_bytes[4];
    std::string name;
    if (!receive_exactly(connection, time_bytes, 4, deadline) || !receive_text(connection, &name, deadline)) {
        if (Clock::now() >= deadline)
            server_log("%s: request not finished within %d s", peer.c_str(), g_config.login_seconds);
        return false;
    }
    admission_stage(connection->socket, ADMISSION_BUSY);
    int32_t client_time = (int32_t)((uint32_t)time_bytes[0] | (uint32_t)time_bytes[1] << 8 |
                                    (uint32_t)time_bytes[2] << 16 | (uint32_t)time_bytes[3] << 24);
    // Only plain names, never through a link, never a hidden file (the
    // accounts live in one).
    int fd = confined_name_valid(name.c_str()) ? confined_open(name.c_str(), O_RDONLY) : -1;
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || status.st_size > FILE_LIMIT) {
        if (fd >= 0) close(fd);
        bool refused = !confined_name_valid(name.c_str());
        server_log("%s: request %s: %s", peer.c_str(), shown(name).c_str(), refused ? "refused" : "missing");
        answer(connection, ANSWER_MISSING);
        return true;
    }
    if (client_time != 0 && client_time >= (int32_t)status.st_mtime) {
        close(fd);
        server_log("%s: request %s: current", peer.c_str(), shown(name).c_str());
        answer(connection, ANSWER_CURRENT);
        return true;
    }
    int32_t length = (int32_t)status.st_size;
    uint8_t head[5] = {ANSWER_CONTENT, (uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16),
                       (uint8_t)(length >> 24)};
    bool ok = connection_send(connection, head, 5);
    int32_t sent = 0;
    // Paced sends go in pieces of a tenth of a second's worth.
    const size_t piece = g_config.file_rate ? std::clamp<size_t>(g_config.file_rate / 10, 1, 65536) : 65536;
    std::vector<uint8_t> buffer(piece);
    auto start = std::chrono::steady_clock::now();
    while (ok && sent < length) {
        ssize_t n = read(fd, buffer.data(), std::min<size_t>(buffer.size(), (size_t)(length - sent)));
        if (n <= 0) break;
        ok = connection_send(connection, buffer.data(), (int)n);
        sent += (int32_t)n;
        if (g_config.file_rate)
            std::this_thread::sleep_until(start + std::chrono::microseconds((uint64_t)sent * 1000000 / g_config.file_rate));
    }
    close(fd);
    // A file that shrank meanwhile can't keep its announced length: the
    // connection goes, and the client sees a receive error, not a wrong file.
    if (sent != length) ok = false;
    server_log("%s: request %s: %s %d bytes", peer.c_str(), shown(name).c_str(), ok ? "sent" : "failed after",
               sent);
    return ok;
}

void file_requests(Connection* connection, uint32_t address, const std::string& peer,
                   Clock::time_point deadline) {
    for (;;) {
        if (!serve_request(connection, peer, deadline)) return;
        // The next request may come much later, but a stranger's connection
        // doesn't hold its place for ever.
        admission_stage(connection->socket, ADMISSION_WAITING);
        deadline = Clock::now() + std::chrono::seconds(g_config.idle_seconds);
        uint8_t kind;
        Waited waited = first_byte(connection, address, &deadline, &kind);
        if (waited == WAITED_TOO_LONG)
            server_log("%s: closed: no request within %d s", peer.c_str(), g_config.idle_seconds);
        if (waited != WAITED_BYTE) return;
        deadline = Clock::now() + std::chrono::seconds(g_config.login_seconds);
        if (kind != KIND_FILE) {
            server_log("%s: refused: %d is not a file request", peer.c_str(), kind);
            return;
        }
    }
}

void serve(int fd, uint32_t address, std::string peer) {
    Connection connection{};
    connection.type = CONNECTION_TCP;
    connection.state = CONNECTION_CONNECTED;
    connection.socket = fd;
    track(&connection, true);
    set_timeout(fd, SO_SNDTIMEO, SEND_SECONDS);
    // The login, or the first file request, within the login time of the
    // accept.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(g_config.login_seconds);
    uint8_t kind = 0;
    Waited waited = first_byte(&connection, address, &deadline, &kind);
    if (waited == WAITED_TOO_LONG) {
        server_log("%s: closed: nothing sent within %d s", peer.c_str(), g_config.login_seconds);
    } else if (waited == WAITED_BYTE) {
        if (kind == KIND_INPUT || kind == KIND_OUTPUT)
            login(&connection, kind, address, peer, deadline);
        else if (kind == KIND_FILE)
            file_requests(&connection, address, peer, deadline);
        else
            server_log("%s: refused: unknown connection kind %d", peer.c_str(), kind);
    }
    admission_leave(fd);
    track(&connection, false);
    connection_close(&connection);
    server_log("%s: disconnected", peer.c_str());
    g_connections.fetch_sub(1);
}

// The status line: the players, the world's entities, the tick's time and
// the bytes sent since the last line. The main thread's alone.
uint64_t g_status_sent = 0;
Clock::time_point g_status_since;

void log_status() {
    ServerWorldStatus world = server_world_status();
    size_t players = players_listed().size();
    uint64_t sent = g_bytes_sent.load() - g_status_sent;
    double seconds = std::chrono::duration<double>(Clock::now() - g_status_since).count();
    server_log("status: %zu players, %d entities, tick %.2f ms (longest %.2f ms), %llu bytes sent "
               "(%.0f bytes/s)",
               players, world.entities, world.last_tick_ms, world.max_tick_ms, (unsigned long long)sent,
               seconds > 0 ? (double)sent / seconds : 0.0);
    g_status_sent += sent;
    g_status_since = Clock::now();
}

int open_listener() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)g_config.port);
    // A long queue of connections not yet accepted: a burst of strangers
    // must not make a player's connect wait a second for the kernel's retry.
    if (inet_pton(AF_INET, g_config.bind.c_str(), &address.sin_addr) != 1 ||
        bind(fd, (sockaddr*)&address, sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return -1;
    }
    // Port 0 takes any free port: the log says which.
    socklen_t length = sizeof address;
    if (getsockname(fd, (sockaddr*)&address, &length) == 0) g_config.port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// One message, one line: what a player sent (a name, a forwarded text) is
// written with its control characters escaped, so that it can neither
// begin a log line of its own nor reach the terminal as a command.
void server_log(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = format_text(format, arguments);
    va_end(arguments);
    std::string line = printable_text(text);
    LockGuard hold(g_log_lock);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::vector<std::shared_ptr<PlayerSession>> players_listed() {
    LockGuard hold(g_sessions_lock);
    return g_players;
}

std::shared_ptr<PlayerSession> player_by_id(int id) {
    LockGuard hold(g_sessions_lock);
    for (auto& player : g_players)
        if (player->id == id) return player;
    return nullptr;
}

std::shared_ptr<PlayerSession> player_by_user(const std::string& user) {
    LockGuard hold(g_sessions_lock);
    std::shared_ptr<PlayerSession> latest;
    for (auto& player : g_players)
        if (player->user == user) latest = player;
    return latest;
}

int send_to_player(const std::string& user, const uint8_t* bytes, int length) {
    std::shared_ptr<PlayerSession> session = player_by_user(user);
    return session && send_to(session.get(), bytes, length) ? 1 : 0;
}

int send_to_everyone(const uint8_t* bytes, int length) {
    int took = 0;
    for (auto& player : players_listed()) took += send_to(player.get(), bytes, length) ? 1 : 0;
    return took;
}

int run_server(const ServerConfig& config) {
    g_config = config;
    client_directory_set(config.world.c_str());
    std::string messages;
    std::string startup = config.world + "startup.xcs";
    struct stat status;
    if (stat(startup.c_str(), &status) == 0 &&
        xc_assemble_stream_file(startup.c_str(), {config.world}, &g_startup, &messages) != 0) {
        fputs(messages.c_str(), stderr);
        fprintf(stderr, "u3d-server: the start-up stream does not assemble\n");
        return 1;
    }
    server_natives_build_table(&g_natives);
    connection_init();
    admission_set_limits(config.connections, config.per_address);
    // A client that streams a loop ends its own session, not the server.
    vm_set_stream_step_budget(config.steps);
    int listener = open_listener();
    if (listener < 0) {
        fprintf(stderr, "u3d-server: cannot listen on %s:%d: %s\n", config.bind.c_str(), config.port,
                strerror(errno));
        return 1;
    }
    quit_signals_install();
    server_log("u3d-server: world %s, listening on %s:%d", config.world.c_str(), config.bind.c_str(),
               g_config.port);
    if (!accounts_present(config.world))
        server_log("no accounts file (%s.accounts): every login is accepted", config.world.c_str());
    if (g_startup.empty()) server_log("no start-up stream (startup.xcs): players get nothing at login");
    // Its messages are bounded as the session's own code is.
    server_module_load(config.world, &g_natives, {config.cpu_percent / 100.0, config.steps});
    if (server_world_start(g_startup) != 0) {
        close(listener);
        return 1;
    }
    g_status_since = Clock::now();
    auto next_status = g_status_since + std::chrono::seconds(config.status_seconds);
    while (!quit_signal_received()) {
        if (Clock::now() >= next_status) {
            log_status();
            next_status += std::chrono::seconds(config.status_seconds);
        }
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 200) <= 0) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(listener, (sockaddr*)&peer, &length, SOCK_CLOEXEC);
        if (fd < 0) continue;
        char text[64];
        snprintf(text, sizeof text, "%s:%d", inet_ntoa(peer.sin_addr), ntohs(peer.sin_port));
        std::string closed;
        AdmissionResult admitted = admission_enter(fd, peer.sin_addr.s_addr, text, &closed);
        if (admitted == ADMISSION_FULL) {
            server_log("%s: refused: %d connections already", text, config.connections);
            close(fd);
            continue;
        }
        if (admitted == ADMISSION_ADDRESS_FULL) {
            server_log("%s: refused: %d connections from this address already", text, config.per_address);
            close(fd);
            continue;
        }
        if (!closed.empty()) server_log("%s: closed to make room for %s", closed.c_str(), text);
        g_connections.fetch_add(1);
        server_log("%s: connected", text);
        std::thread(serve, fd, peer.sin_addr.s_addr, std::string(text)).detach();
    }
    close(listener);
    server_log("u3d-server: stopping");
    // Every connection's thread waits in a receive: interrupted, each ends.
    stop_all_instances(1);
    {
        LockGuard hold(g_sessions_lock);
        for (Connection* connection : g_open) connection_interrupt(connection);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (g_connections.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server_world_stop();
    server_log("u3d-server: stopped");
    return 0;
}
