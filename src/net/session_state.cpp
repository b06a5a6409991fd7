/*
 * Keeps the login text and the list of file-transfer connections, each behind its own mutex, so a
 * session thread can read the login while another sets it, and any thread can interrupt every live
 * connection. Readers get copies of the login, not pointers into it.
 */
#include "net/session_state.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

SessionState g_session;

static std::mutex g_login_lock;
static std::mutex g_transfers_lock;
static std::vector<Connection*> g_transfers;

void session_set_login(const char* host, const char* user, const char* password) {
    std::lock_guard<std::mutex> hold(g_login_lock);
    // A null argument leaves that field as it was; longer text is cut to fit and stays terminated.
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

void session_add_transfer(Connection* connection) {
    std::lock_guard<std::mutex> hold(g_transfers_lock);
    g_transfers.push_back(connection);
}

void session_remove_transfer(Connection* connection) {
    std::lock_guard<std::mutex> hold(g_transfers_lock);
    // Erases every entry equal to the pointer; one that is absent is no error.
    g_transfers.erase(std::remove(g_transfers.begin(), g_transfers.end(), connection), g_transfers.end());
}

void session_interrupt_all() {
    // A type of zero marks a record never created, which is skipped.
    if (g_session.input.type) connection_interrupt(&g_session.input);
    if (g_session.output.type) connection_interrupt(&g_session.output);
    // Held through the loop, so a transfer whose removal has returned is never interrupted
    // afterwards.
    std::lock_guard<std::mutex> hold(g_transfers_lock);
    for (Connection* connection : g_transfers) connection_interrupt(connection);
}
