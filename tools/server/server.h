// u3d-server: the development world server. It serves one world directory:
// its files (modules, textures, anything) over the file transfer, its
// start-up stream to every player who logs in, and runs what the players'
// clients forward in instances of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/connection.h"
#include "platform/sync.h"
#include "platform/write_quota.h"
#include "player_queue.h"
#include "world_updates.h"

struct RunContext;

struct ServerConfig {
    std::string world;      // the world directory, with its '/'
    std::string bind = "127.0.0.1";
    int port = 4000;
    // Instructions a player's forwarded code may run between two receives.
    uint64_t steps = 10000000;
    // File sends paced to this many bytes a second (0: as fast as the link
    // goes), to see a world as a player on a slow link does.
    uint64_t file_rate = 0;
    // Connections served at once, and from one address at once: a few
    // players behind one router, three connections each.
    int connections = 64;
    int per_address = 16;
    // A login, or a file request, must be complete this long after it
    // began (a new connection's from its accept).
    int login_seconds = 5;
    // A file connection waits this long for its next request unless a
    // player is logged in from its address.
    int idle_seconds = 60;
    // What each session's code may write: per file, and in all (each
    // session has its own share, as each client run has).
    int64_t file_limit = WRITE_FILE_LIMIT_DEFAULT;
    int64_t write_limit = WRITE_TOTAL_LIMIT_DEFAULT;
    // The share of one core, in percent, that each player's forwarded code
    // may use (natives included), measured in the session thread's CPU time.
    int cpu_percent = 25;
    // What may wait to be sent to one player before they are disconnected.
    size_t queue_limit = PLAYER_QUEUE_LIMIT_DEFAULT;
    // A status line on the log this often.
    int status_seconds = 60;
};

// One logged-in player: its input session, the connection the server
// streams instructions to, through its queue.
struct PlayerSession {
    int id = 0;  // the player's number: its input session's
    std::string user;
    Connection connection{};
    PlayerQueue queue;
    // The player's avatar in the server's world (server.xc's
    // player_set_avatar), -1 for none.
    std::atomic<int32_t> avatar{-1};
    // What the player's client has of the world: the tick thread's alone
    // once the player is listed.
    PlayerView view;
};

// What a forwarded instance runs for: read by the server natives through
// the instance's run context.
struct ServerRun {
    int session_id;  // the player's number (its input session's)
    std::string user;
    bool in_message = false;  // the run of a message to server.xc
    // That message's text (server_send): empty for one without (server_message).
    const std::string* message_text = nullptr;
    // The message's own run in the server's world (world_call), set while
    // it runs.
    RunContext* world = nullptr;
};

// The logged-in players, as they are now.
std::vector<std::shared_ptr<PlayerSession>> players_listed();
// The player with that number, if still logged in.
std::shared_ptr<PlayerSession> player_by_id(int id);
// The latest player logged in as that user, if any.
std::shared_ptr<PlayerSession> player_by_user(const std::string& user);

// Sends bytes to the input session of one player (the latest of that user)
// or of every player; how many took them.
int send_to_player(const std::string& user, const uint8_t* bytes, int length);
int send_to_everyone(const uint8_t* bytes, int length);

// The server's log on standard output, one line each; never a password.
void server_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs until SIGINT or SIGTERM. The exit code.
int run_server(const ServerConfig& config);
