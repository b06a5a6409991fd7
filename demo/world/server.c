/* server.c: the demo world's server module. u3d-server runs on_message for
 * each message the client module sends with u3d_server_call or
 * u3d_server_send (server_messages.h), on that player's session, and for a
 * player who joins or leaves; a message's text comes from message_text.
 *
 * The server holds the world that every player sees: the start-up stream
 * made it, the entity modules run in it as in each player's client, and
 * after every tick the server tells each player what moved. So what a
 * player does (a push, a spawn, their avatar's steering) is done here, in
 * the server's world, with world_call, which calls a world native as an
 * entity module would; every player then sees it through the server's
 * updates. Only what is not in the world (a line for the Console) is sent
 * to the players' clients directly: encode_store puts bytes in their stream
 * memory, encode_call calls one of their natives there, send_to_all (or
 * send_to_client, this player only) streams them. */
#include <stdio.h>
#include <string.h>
#include <u3d_server.h>

#include "server_messages.h"

/* The client native called in the players' clients: encode_call takes an
 * index, and <u3d.h> is the client's, not the server's. */
enum { N_CONSOLE_PRINT = 196 };

/* Where the stored line goes in the memory of each player's input session,
 * clear of what the start-up stream and the server's updates use there. */
enum { C_TEXT = 0x2000 };

/* Avatars stand in rows at the back of the room, facing -z: 25 places a
 * row, 1.5 apart (their bodies are 1 wide), four rows. Avatars that overlap
 * could not be put apart, and would collide tick after tick. */
#define AVATAR_ROW_Z 14.0f
#define AVATAR_SPACING 1.5f
enum { AVATARS_A_ROW = 25, AVATAR_ROWS = 4 };
/* How far a player's report of where their avatar is may be from where the
 * server has it before the server keeps its own (the client moves the
 * avatar a tick or two ahead of the server). */
#define AVATAR_SLACK 2.0f

/* --- the world, through world_call ------------------------------------------ */

static long long world0(int native) { return world_call(native, 0, 0); }
static long long world1(int native, long long a) {
    const long long arguments[] = {a};
    return world_call(native, 1, arguments);
}
static long long world2(int native, long long a, long long b) {
    const long long arguments[] = {a, b};
    return world_call(native, 2, arguments);
}
/* An address in this module's memory, as a world native takes it. */
static long long address(const void *pointer) { return (long long)(int)pointer; }

/* Opens and selects an entity of the server's world, exclusively (entity
 * modules' runs wait meanwhile), at its root part: 0 when it is there. The
 * message's run closes it when it ends. */
static int open_entity(int id) {
    if (world2(U3D_WORLD_ENTITY_OPEN, id, 1) != 0) return 1;
    world1(U3D_WORLD_ENTITY_SELECT, id);
    world1(U3D_WORLD_PART_SELECT, 0);
    return 0;
}

/* A new entity of the server's world with the lowest free id, or 0. */
static int create_entity(const char *module, const char *label) {
    const long long arguments[] = {address(module), 0, address(label), -1};
    return (int)world_call(U3D_WORLD_ENTITY_CREATE, 4, arguments);
}

static int is_crate(int id) {
    char module[80];
    if (open_entity(id) != 0) return 0;
    world1(U3D_WORLD_ENTITY_MODULE_NAME, address(module));
    world1(U3D_WORLD_ENTITY_CLOSE, id);
    return strcmp(module, "crate.xc") == 0;
}

/* --- lines for the players' Consoles ----------------------------------------- */

static char out[2048];
static int out_used;

/* The line in the Console of every player (everyone) or of this one. */
static void print_line(const char *line, int everyone) {
    const long long arguments[] = {C_TEXT};
    out_used += encode_store(out + out_used, sizeof out - out_used, C_TEXT, line, (int)strlen(line) + 1);
    out_used += encode_call(out + out_used, sizeof out - out_used, N_CONSOLE_PRINT, 1, arguments);
    if (everyone)
        send_to_all(out, out_used);
    else
        send_to_client(out, out_used);
    out_used = 0;
}

/* --- players ------------------------------------------------------------------ */

/* A player who joins gets an avatar in the server's world, in the rows at
 * the back of the room: the first in the middle of the front row, in line
 * with crates #15 and #12, the next ones to the right and left of it, then
 * the rows behind. The server tells their client it is theirs. */
static void joined(int player, const char *user) {
    char label[64], line[128];
    int place = (player - 1) % (AVATARS_A_ROW * AVATAR_ROWS);
    int column = place % AVATARS_A_ROW, row = place / AVATARS_A_ROW, side = (column + 1) / 2;
    float x = (float)(column % 2 ? side : -side) * AVATAR_SPACING;
    sprintf(label, "%.2f 1.6 %.2f", x, AVATAR_ROW_Z + (float)row * AVATAR_SPACING);
    int id = create_entity("avatar.xc", label);
    if (id <= 0 || player_set_avatar(id) != 0) {
        server_log("joined, but no avatar could be made");
        return;
    }
    sprintf(line, "joined: avatar #%d at %s", id, label);
    server_log(line);
    sprintf(line, "%s joined the world.", user);
    print_line(line, 1);
}

static void left(const char *user) {
    char line[128];
    int avatar = player_avatar();
    if (avatar > 0 && open_entity(avatar) == 0) world0(U3D_WORLD_ENTITY_DELETE);
    server_log("left");
    sprintf(line, "%s left the world.", user);
    print_line(line, 1);
}

/* The keys went down or up: the avatar gets the speed and turn they give.
 * Its place and heading are taken from the player's world while they agree
 * with the server's to within AVATAR_SLACK. */
static void steer(int length) {
    struct steering steering;
    char bytes[sizeof steering + 1];
    if (length != (int)sizeof steering || message_text(bytes, sizeof bytes) != (int)sizeof steering) return;
    memcpy(&steering, bytes, sizeof steering);
    int avatar = player_avatar();
    if (avatar <= 0 || open_entity(avatar) != 0) return;
    float here[3], spin[3] = {0, steering.turn, 0};
    world1(U3D_WORLD_PART_GET_POSITION, address(here));
    float dx = here[0] - steering.position[0], dy = here[1] - steering.position[1],
          dz = here[2] - steering.position[2];
    if (dx * dx + dy * dy + dz * dz <= AVATAR_SLACK * AVATAR_SLACK) {
        world1(U3D_WORLD_PART_SET_POSITION, address(steering.position));
        world1(U3D_WORLD_PART_SET_ORIENTATION, address(steering.orientation));
    }
    world1(U3D_WORLD_ENTITY_SET_SPEED, u3d_real(steering.speed));
    if (steering.speed != 0) world2(U3D_WORLD_ENTITY_POST, AVATAR_EVENT_DRIVE, 1); /* avatar.c keeps it going */
    world1(U3D_WORLD_PART_SET_SPIN, address(spin));
    world1(U3D_WORLD_ENTITY_CLOSE, avatar);
    char line[96];
    sprintf(line, "steers: moving %.1f a tick, turning %.1f degrees a tick", steering.speed, steering.turn);
    server_log(line);
}

/* --- what the players asked for ---------------------------------------------- */

/* say TEXT: the server logs it and prints "NAME says: TEXT" in every
 * player's Console. */
static void say(const char *user, const char *text) {
    char line[512];
    sprintf(line, "says: %s", text);
    server_log(line);
    sprintf(line, "%s says: %s", user, text);
    print_line(line, 1);
}

/* A line the client does not know: logged, and answered to this player alone. */
static void typed(const char *text) {
    char line[512];
    sprintf(line, "typed: %s", text);
    server_log(line);
    sprintf(line, "The server does not know \"%s\". Type help for the commands.", text);
    print_line(line, 0);
}

/* A crate gets its velocity in the server's world. */
static void push(int id, float x, float z) {
    char line[64];
    if (!is_crate(id) || open_entity(id) != 0) return;
    const float velocity[3] = {x, 0, z};
    world1(U3D_WORLD_PART_SET_VELOCITY, address(velocity));
    world1(U3D_WORLD_ENTITY_CLOSE, id);
    sprintf(line, "pushes crate #%d", id);
    server_log(line);
}

/* A new crate in the server's world; everyone is told its id. */
static void spawn(const char *user, float x, float z, int details) {
    char label[64], line[512];
    sprintf(label, "%.2f 0.55 %.2f 0.5 %d 0.%d", x, z, MESSAGE_SPAWN_MASS(details), MESSAGE_SPAWN_TENTHS(details));
    int id = create_entity("crate.xc", label);
    if (id <= 0) {
        print_line("The world has no room for another crate.", 0);
        return;
    }
    sprintf(line, "spawns crate #%d at %s", id, label);
    server_log(line);
    sprintf(line, "%s spawned crate #%d.", user, id);
    print_line(line, 1);
}

/* where: one log line for each entity of the server's world, "ENTITY id x
 * y z", then "where: N entities", as the client module's where prints its
 * own world's. Ids are
 * handed out lowest first, so the walk stops after a long run of free ones. */
static void where(void) {
    char line[96];
    int free_run = 0, count = 0;
    for (int id = 1; free_run < 1024; ++id) {
        if (world2(U3D_WORLD_ENTITY_OPEN, id, 0) != 0) {
            ++free_run;
            continue;
        }
        free_run = 0;
        float at[3];
        world1(U3D_WORLD_ENTITY_SELECT, id);
        world1(U3D_WORLD_PART_SELECT, 0);
        world1(U3D_WORLD_PART_GET_POSITION, address(at));
        world1(U3D_WORLD_ENTITY_CLOSE, id);
        sprintf(line, "ENTITY %d %.3f %.3f %.3f", id, at[0], at[1], at[2]);
        server_log(line);
        ++count;
    }
    sprintf(line, "where: %d entities", count);
    server_log(line);
}

void on_message(int player, int type, int a, int b, int c) {
    char user[64], text[MESSAGE_TEXT_SIZE];
    session_user(user, sizeof user);
    switch (type) {
    case U3D_SERVER_JOINED:
        joined(player, user);
        break;
    case U3D_SERVER_LEFT:
        left(user);
        break;
    case MESSAGE_LOG:
        message_text(text, sizeof text);
        server_log(text);
        break;
    case MESSAGE_SAY:
        message_text(text, MESSAGE_SAID);
        say(user, text);
        break;
    case MESSAGE_TYPED:
        message_text(text, MESSAGE_SAID);
        typed(text);
        break;
    case MESSAGE_PUSH:
        push(a, message_float_of(b), message_float_of(c));
        break;
    case MESSAGE_SPAWN:
        spawn(user, message_float_of(a), message_float_of(b), c);
        break;
    case MESSAGE_STEER:
        steer(a);
        break;
    case MESSAGE_WHERE:
        where();
        break;
    }
}
