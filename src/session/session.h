// The server session: two TCP connections to the world server, each opened
// and logged in by a thread of its own. Over the input connection the server
// streams instructions that the client runs as they arrive; over the output
// connection the client module's event runs send to the server. Nothing
// starts by itself: the client module starts the session with natives 203
// (input) and 207 (output, then the file transfer).
#pragma once

// Wires the session and the file transfer into the world: the services
// natives 203, 207 and 225 use, and the download requests of the module and
// texture registries. Call once after init_world.
void session_install();

// The login handshake's first bytes and the server's refusal.
enum { LOGIN_INPUT = 1, LOGIN_OUTPUT = 2, LOGIN_REFUSED = 5 };

// The memory and instruction buffer of the streamed run.
enum { SESSION_MEMORY_SIZE = 10240, SESSION_STREAM_BUFFER = 1024 };
// The share of one core the server's streamed code may use (natives
// included), so that a server can't take the processor from the window.
constexpr double SESSION_CPU_SHARE = 0.5;
