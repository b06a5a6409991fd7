// The client's start-up and shutdown, shared by the windowed and the
// headless client.
#pragma once

#include <cstdint>
#include <string>

struct ClientOptions {
    bool headless = false;
    bool show_fps = false;  // the windowed client prints "FPS: N" every second
    std::string directory;  // the client directory; empty: the program's own
    int64_t file_limit;     // what module code may write (docs/sandbox.md)
    int64_t write_limit;
    int64_t world_memory;   // what servers and modules may make the world hold (docs/world.md)
    int port = 0;           // the server's (0: the usual one), for the session and files
    bool help = false;      // --help: the usage was printed, nothing more to do
};

// Parses the command line; false after a usage message on stderr. --help
// prints the usage on stdout and sets `help`.
bool parse_client_options(int argc, char** argv, ClientOptions* options);

// Applies the options: the client directory (or the program file's), the
// write limits, the world's memory budget and the server port. false when
// no directory can be had.
bool set_client_directory(const ClientOptions& options, const char* argv0);

// The world, the file transfer and the session, the client module
// ("client.xc"), then the collision-request and client-event threads.
// 0 on success; 1 after the failed step's console line.
int init_client();

// What the quit message does: under the TickLock, so that no tick is in
// the middle of its work, the shutdown request.
void client_shutdown();
