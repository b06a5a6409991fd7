/*
 * Tracks every accepted connection, plus the number of logged-in sessions for each address, all
 * behind one mutex. admission_enter counts the records not yet marked closing and refuses when the
 * address is at its share. When only the total is reached, it shuts down the longest-waiting
 * stranger and takes its place. Callers then move a record through its stages with admission_stage
 * and remove it with admission_leave before closing the socket.
 */
#include "admission.h"

#include <sys/socket.h>

#include <chrono>
#include <map>
#include <vector>

#include "platform/sync.h"

namespace {

struct Admitted {
    int socket;
    uint32_t address;
    std::string peer;
    AdmissionStage stage;
    // When the connection entered or last changed stage; among strangers, the smallest value is
    // evicted first.
    std::chrono::steady_clock::time_point since;
    bool closing;  // shut down to make room: no longer counted, about to leave
};

// The admission lock: taken alone.
Mutex g_lock;
// Defaults that hold until admission_set_limits replaces them.
int g_total GUARDED_BY(g_lock) = 64;
int g_per_address GUARDED_BY(g_lock) = 16;
std::vector<Admitted> g_admitted GUARDED_BY(g_lock);
std::map<uint32_t, int> g_players GUARDED_BY(g_lock);  // logged-in input sessions by address

Admitted* find(int socket) REQUIRES(g_lock) {
    for (Admitted& a : g_admitted)
        if (a.socket == socket) return &a;
    return nullptr;
}

bool is_stranger(const Admitted& a) REQUIRES(g_lock) {
    return !a.closing && a.stage == ADMISSION_WAITING && g_players.find(a.address) == g_players.end();
}

}  // namespace

void admission_set_limits(int total, int per_address) {
    LockGuard hold(g_lock);
    g_total = total;
    g_per_address = per_address;
}

AdmissionResult admission_enter(int socket, uint32_t address, const std::string& peer, std::string* closed) {
    LockGuard hold(g_lock);
    closed->clear();
    // Closing records are not counted, so an evicted connection frees its place at once, before
    // its own thread calls admission_leave.
    int all = 0, from_address = 0;
    for (const Admitted& a : g_admitted) {
        if (a.closing) continue;
        ++all;
        from_address += a.address == address;
    }
    // Checked before any eviction, so an address at its share is refused even when a stranger
    // could be closed: with a share of 16 and 16 live connections from it, the 17th gets
    // ADDRESS_FULL.
    if (from_address >= g_per_address) return ADMISSION_ADDRESS_FULL;
    if (all >= g_total) {
        Admitted* oldest = nullptr;
        for (Admitted& a : g_admitted)
            if (is_stranger(a) && (!oldest || a.since < oldest->since)) oldest = &a;
        if (!oldest) return ADMISSION_FULL;
        // Its thread sees the end of its stream and leaves.
        shutdown(oldest->socket, SHUT_RDWR);
        // shutdown, not close, keeps the descriptor valid for the thread that owns it; the mark
        // keeps the same record from being picked a second time.
        oldest->closing = true;
        *closed = oldest->peer;
    }
    // The new record starts waiting with the latest time, so it is the last stranger to be
    // evicted.
    g_admitted.push_back({socket, address, peer, ADMISSION_WAITING, std::chrono::steady_clock::now(), false});
    return ADMISSION_ADMITTED;
}

void admission_stage(int socket, AdmissionStage stage) {
    LockGuard hold(g_lock);
    if (Admitted* a = find(socket)) {
        a->stage = stage;
        a->since = std::chrono::steady_clock::now();
    }
}

void admission_leave(int socket) {
    LockGuard hold(g_lock);
    for (size_t i = 0; i < g_admitted.size(); ++i)
        if (g_admitted[i].socket == socket) {
            g_admitted.erase(g_admitted.begin() + (long)i);
            return;
        }
}

void admission_player(uint32_t address, bool joined) {
    LockGuard hold(g_lock);
    if (joined) {
        ++g_players[address];
    } else if (--g_players[address] <= 0) {
        g_players.erase(address);
    }
}

bool admission_player_at(uint32_t address) {
    LockGuard hold(g_lock);
    return g_players.find(address) != g_players.end();
}
