// The server session's shared values: what the client module gives for the
// session (native 203), the two session connections, the logged-in flag and
// the server clock offset. Plain data, written before the threads that read
// it start (the flag and the offset are read while others write them).
#pragma once

#include <atomic>
#include <cstdint>

#include "net/connection.h"
#include "platform/sync.h"
#include "world/locks.h"

enum { SESSION_TEXT_SIZE = 1024, SERVER_PORT = 4000 };

struct SessionState {
    // Written by native 203 (session_set_login); read by the threads it
    // starts. The login lock is a leaf.
    Mutex login_lock ACQUIRED_AFTER(g_locks->part_pool);
    char host[SESSION_TEXT_SIZE] GUARDED_BY(login_lock) = {};
    char user[SESSION_TEXT_SIZE] GUARDED_BY(login_lock) = {};
    char password[SESSION_TEXT_SIZE] GUARDED_BY(login_lock) = {};  // never logged or shown
    Connection input{};   // the server's instruction stream
    Connection output{};  // client events forward to the server through it
    // Set once either connection has sent its login; client events then run
    // with the output connection.
    std::atomic<int> logged_in{0};
    // Seconds to add to a local file time to express it in the server's
    // clock (plus 10), for the file transfer.
    std::atomic<int32_t> clock_offset{0};
    // The server's port for all three connections: u3d's --port, set before
    // any session starts.
    std::atomic<int> port{SERVER_PORT};
};

extern SessionState g_session;

// Copies host, user name and password under the session's lock, so that a
// thread starting a connection never reads them half rewritten.
void session_set_login(const char* host, const char* user, const char* password)
    EXCLUDES(g_session.login_lock);
void session_get_login(char host[SESSION_TEXT_SIZE], char user[SESSION_TEXT_SIZE],
                       char password[SESSION_TEXT_SIZE]) EXCLUDES(g_session.login_lock);

// The connections of the session and file-transfer threads, known once
// created and forgotten before they are closed, so that another thread can
// end what they wait for without touching a record its owner is changing.
void session_track_connection(Connection* connection);
void session_untrack_connection(Connection* connection);
// Interrupts one connection if it is known (another thread's connection
// that may not exist yet).
void session_interrupt_connection(Connection* connection);
// Interrupts every known connection: each thread waiting in a receive on
// them ends (shutdown).
void session_interrupt_all();
