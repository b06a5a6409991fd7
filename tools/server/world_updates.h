// What the server tells each player's client of its world: after each tick,
// the entities the client does not have yet (created with their module and
// label), those it has that are gone, and the placement and motion of those
// whose state has drifted from what the client can work out by itself: the
// whole state when its orientation or spin changed (and when it is first
// placed or settles), else its position and velocity alone.
// Everything is instructions that call the client's own natives, as any
// server may send.
//
// The server captures its world once a tick (WorldImage); each player has
// a PlayerView, what its client was last told, from which the updates for
// that player follow. An entity's bytes are encoded once a tick, whoever
// receives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/locks.h"

// The part of an entity that the players' clients are told.
struct EntityState {
    int32_t id = 0;
    uint64_t serial = 0;  // the server's own: tells an entity from a later one with its id
    std::string module, label;
    bool in_world = false;  // visible and active: built, placed, moving
    float position[3]{}, velocity[3]{}, orientation[16]{}, spin[3]{};
};

struct WorldImage {
    uint64_t tick = 0;
    std::vector<EntityState> entities;  // by id, the server entity left out
    // The avatar of the server's own world (a start-up stream's
    // avatar_connect): every client has its own, so it is never sent.
    int32_t world_avatar = -1;
};

// What one client was last told of one entity.
struct KnownEntity {
    bool exists = false;
    bool placed = false;   // its state has been sent
    bool settled = false;  // sent again after it stopped changing
    uint64_t serial = 0;
    uint64_t tick = 0;  // when its state was sent
    float position[3]{}, velocity[3]{}, orientation[16]{}, spin[3]{};
};

struct PlayerView {
    std::vector<KnownEntity> known;  // by id
    // The player's own avatar: created like any entity, then left to the
    // player's client, which places it from its label and steers it.
    int32_t own_avatar = -1;
    int32_t avatar_told = -1;  // the avatar the client was last told is its own
    bool connected = false;    // avatar_connect sent: later avatars go by avatar_set
};

// Where the updates' bytes go in the memory of the client's stream run (of
// 10240 bytes), above what start-up streams use.
enum { UPDATE_MEMORY = 0x2400, UPDATE_MEMORY_END = 0x2800 };
// A state not re-sent for this many ticks is sent once more, so that what
// a client's own tick made of it in between is put right.
enum { SETTLE_TICKS = 5 };

// Captures the server's world: the caller holds StateLock and
// EntityListLock. Strings unchanged since the last capture are kept.
void world_image_capture(WorldImage* image) REQUIRES(g_locks->state, g_locks->entity_list);

// A player who joins with the start-up stream: its client will have made
// what the stream makes, as the server's world did (`startup`, the image
// taken right after the server ran it); their states are sent at the next
// tick.
void player_view_from_startup(PlayerView* view, const WorldImage& startup);

// The bytes that encode one tick's updates, shared by every player.
struct UpdateEncoder {
    const WorldImage* image = nullptr;
    // Per entity of the image: its creation, its whole state and its motion
    // alone, each encoded when a player first needs it this tick.
    std::vector<std::vector<uint8_t>> created, state, motion;
};
void update_encoder_reset(UpdateEncoder* encoder, const WorldImage* image);

// Appends this player's updates for the encoder's image to `out` and
// brings the view up to date.
void player_updates(UpdateEncoder* encoder, PlayerView* view, std::vector<uint8_t>* out);

// The instructions one update is made of; each leaves the stream run as it
// found it (results popped, entities closed).
void encode_create(std::vector<uint8_t>* out, const EntityState& entity);
void encode_delete(std::vector<uint8_t>* out, int32_t id);
// The whole state: orientation, position, velocity and spin.
void encode_state(std::vector<uint8_t>* out, const EntityState& entity);
// Position and velocity alone: the entity has only moved on.
void encode_motion(std::vector<uint8_t>* out, const EntityState& entity);
// The player's first avatar: it also opens their output session and starts
// their file transfer. A later one only becomes theirs (avatar_set).
void encode_avatar_connect(std::vector<uint8_t>* out, int32_t id);
void encode_avatar_set(std::vector<uint8_t>* out, int32_t id);
