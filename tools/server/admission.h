// Which connections the server serves: at most a number at once and a
// number from one address. A connection that waits (for its login, or for
// its next file request) from an address where no player is logged in is a
// stranger's: when the server is full, the stranger's connection that has
// waited longest is closed to make room. So connections that need no
// account cannot lock the players out, however many addresses they use.
#pragma once

#include <cstdint>
#include <string>

enum AdmissionStage {
    ADMISSION_WAITING,  // before its login, or a file connection between requests
    ADMISSION_BUSY,     // a file request being answered
    ADMISSION_PLAYER,   // a logged-in session
};

enum AdmissionResult {
    ADMISSION_ADMITTED,
    ADMISSION_FULL,          // every place taken by players or busy connections
    ADMISSION_ADDRESS_FULL,  // the address has its share already
};

void admission_set_limits(int total, int per_address);

// A connection just accepted (its socket, its IPv4 address as it came and
// its name for the log): counted, waiting, until admission_leave. When the
// server is full the longest-waiting stranger's socket is shut down for it,
// and *closed names that connection.
AdmissionResult admission_enter(int socket, uint32_t address, const std::string& peer, std::string* closed);
// The connection's stage changes; its time in the stage counts from now.
void admission_stage(int socket, AdmissionStage stage);
// Before the socket is closed, so that a number reused by a later accept is
// never shut down for an old record.
void admission_leave(int socket);

// Logged-in input sessions by address: while a player is logged in from an
// address, its connections may wait as long as they like (the client keeps
// its file connection open between downloads).
void admission_player(uint32_t address, bool joined);
bool admission_player_at(uint32_t address);
