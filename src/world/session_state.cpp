/*
 * Keeps the session's login texts under their own lock and a list of the session's connections
 * under a leaf lock, so another thread can interrupt a connection only while its owner has it
 * tracked. Tracking adds a connection once, and a repeated call is ignored. Untracking removes it,
 * and an interrupt checks membership under the same lock, so a connection untracked before its
 * close is never interrupted after it.
 */
#include "world/session_state.h"

#include <algorithm>
#include <cstring>
#include <vector>

SessionState g_session;

// The connections lock: a leaf, taken under a SoleWorker's mutex (its
// interrupt hook).
static Mutex g_connections_lock ACQUIRED_AFTER(g_locks->part_pool);
static std::vector<Connection*> g_connections GUARDED_BY(g_connections_lock);

void session_set_login(const char* host, const char* user, const char* password) {
    LockGuard hold(g_session.login_lock);
    // A null argument keeps the stored text; snprintf cuts a longer text to SESSION_TEXT_SIZE - 1
    // bytes and always ends it with a zero.
    if (host) snprintf(g_session.host, sizeof g_session.host, "%s", host);
    if (user) snprintf(g_session.user, sizeof g_session.user, "%s", user);
    if (password) snprintf(g_session.password, sizeof g_session.password, "%s", password);
}

void session_get_login(char host[SESSION_TEXT_SIZE], char user[SESSION_TEXT_SIZE],
                       char password[SESSION_TEXT_SIZE]) {
    LockGuard hold(g_session.login_lock);
    // Whole buffers are copied, so each caller's array must hold SESSION_TEXT_SIZE bytes.
    memcpy(host, g_session.host, SESSION_TEXT_SIZE);
    memcpy(user, g_session.user, SESSION_TEXT_SIZE);
    memcpy(password, g_session.password, SESSION_TEXT_SIZE);
}

void session_track_connection(Connection* connection) {
    LockGuard hold(g_connections_lock);
    if (std::find(g_connections.begin(), g_connections.end(), connection) == g_connections.end())
        g_connections.push_back(connection);
}

void session_untrack_connection(Connection* connection) {
    LockGuard hold(g_connections_lock);
    g_connections.erase(std::remove(g_connections.begin(), g_connections.end(), connection), g_connections.end());
}

void session_interrupt_connection(Connection* connection) {
    LockGuard hold(g_connections_lock);
    if (std::find(g_connections.begin(), g_connections.end(), connection) != g_connections.end())
        connection_interrupt(connection);
}

void session_interrupt_all() {
    LockGuard hold(g_connections_lock);
    for (Connection* connection : g_connections) connection_interrupt(connection);
}
