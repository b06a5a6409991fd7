#include "world/session_state.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

SessionState g_session;

static std::mutex g_login_lock;
static std::mutex g_connections_lock;
static std::vector<Connection*> g_connections;

void session_set_login(const char* host, const char* user, const char* password) {
    std::lock_guard<std::mutex> hold(g_login_lock);
    if (host) snprintf(g_session.host, sizeof g_session.host, "%s", host);
    if (user) snprintf(g_session.user, sizeof g_session.user, "%s", user);
    if (password) snprintf(g_session.password, sizeof g_session.password, "%s", password);
}

void session_get_login(char host[SESSION_TEXT_SIZE], char user[SESSION_TEXT_SIZE],
                       char password[SESSION_TEXT_SIZE]) {
    std::lock_guard<std::mutex> hold(g_login_lock);
    memcpy(host, g_session.host, SESSION_TEXT_SIZE);
    memcpy(user, g_session.user, SESSION_TEXT_SIZE);
    memcpy(password, g_session.password, SESSION_TEXT_SIZE);
}

void session_track_connection(Connection* connection) {
    std::lock_guard<std::mutex> hold(g_connections_lock);
    if (std::find(g_connections.begin(), g_connections.end(), connection) == g_connections.end())
        g_connections.push_back(connection);
}

void session_untrack_connection(Connection* connection) {
    std::lock_guard<std::mutex> hold(g_connections_lock);
    g_connections.erase(std::remove(g_connections.begin(), g_connections.end(), connection), g_connections.end());
}

void session_interrupt_connection(Connection* connection) {
    std::lock_guard<std::mutex> hold(g_connections_lock);
    if (std::find(g_connections.begin(), g_connections.end(), connection) != g_connections.end())
        connection_interrupt(connection);
}

void session_interrupt_all() {
    std::lock_guard<std::mutex> hold(g_connections_lock);
    for (Connection* connection : g_connections) connection_interrupt(connection);
}
