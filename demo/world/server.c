/* server.c: the demo world's server module. u3d-server runs on_message for
 * each message the client module sends with u3d_server_call or
 * u3d_server_send_text (server_messages.h), on that player's session; a
 * message's text comes from message_text. It logs what players do
 * and tells every player's world what changed (a pushed crate, a new one, a
 * line for the Console).
 *
 * The server tells the players' clients by instructions that their input
 * sessions run as they arrive: encode_store puts bytes in that session's
 * memory, encode_call calls one of the client's natives there, and
 * send_to_all (or send_to_client, this player only) streams them. */
#include <stdio.h>
#include <string.h>
#include <u3d_server.h>

#include "server_messages.h"

/* The client natives called in the players' clients: encode_call takes an
 * index, and <u3d.h> is the client's, not the server's. */
enum {
    N_ENTITY_OPEN = 142,
    N_ENTITY_CLOSE = 143,
    N_ENTITY_SELECT = 144,
    N_ENTITY_CREATE = 145,
    N_PART_SET_VELOCITY = 154,
    N_PART_SELECT = 156,
    N_CONSOLE_PRINT = 196,
};

/* Where the stored bytes go in the memory of each player's input session,
 * clear of what the start-up stream uses there. */
enum { C_VECTOR = 0x2000, C_NAME = 0x2010, C_LABEL = 0x2040, C_TEXT = 0x2100 };

/* Instructions for the players, made one after the other. */
static char out[2048];
static int out_used;

static void store(int client_address, const void *bytes, int length) {
    out_used += encode_store(out + out_used, sizeof out - out_used, client_address, bytes, length);
}

/* Each argument of a client native is 8 bytes. */
static void call(int native, int count, const long long *arguments) {
    out_used += encode_call(out + out_used, sizeof out - out_used, native, count, arguments);
}

/* The line at C_TEXT in the Console. */
static void call_console_print(void) {
    const long long arguments[] = {C_TEXT};
    call(N_CONSOLE_PRINT, 1, arguments);
}

/* --- what the players asked for ---------------------------------------------- */

/* say TEXT: the server logs it and prints "NAME says: TEXT" in every
 * player's Console. */
static void say(const char *user, const char *text) {
    char line[512];
    sprintf(line, "says: %s", text);
    server_log(line);
    int length = sprintf(line, "%s says: %s", user, text);
    store(C_TEXT, line, length + 1);
    call_console_print();
    send_to_all(out, out_used);
}

/* A line the client does not know: logged, and answered to this player alone. */
static void typed(const char *text) {
    char line[512];
    sprintf(line, "typed: %s", text);
    server_log(line);
    int length = sprintf(line, "The server does not know \"%s\". Type help for the commands.", text);
    store(C_TEXT, line, length + 1);
    call_console_print();
    send_to_client(out, out_used);
}

/* A crate gets its velocity in every player's world. Mode 0: the players'
 * streams never wait for an entity that a module holds. */
static void push(int id, float x, float z) {
    char line[64];
    sprintf(line, "pushes crate #%d", id);
    server_log(line);
    const float velocity[3] = {x, 0, z};
    const long long open[] = {id, 0}, vector[] = {C_VECTOR};
    store(C_VECTOR, velocity, sizeof velocity);
    call(N_ENTITY_OPEN, 2, open);
    call(N_ENTITY_SELECT, 1, open);
    call(N_PART_SELECT, 1, open + 1);
    call(N_PART_SET_VELOCITY, 1, vector);
    call(N_ENTITY_CLOSE, 1, open);
    send_to_all(out, out_used);
}

/* A new crate in every player's world, with an id of 1000 times the
 * session's number plus the player's count, so that players never take
 * each other's ids; then everyone is told. */
static void spawn(int session, const char *user, float x, float z, int details) {
    int id = session * 1000 + MESSAGE_SPAWN_COUNT(details);
    char name[32] = "crate.xc", label[64] = "", line[512];
    sprintf(label, "%.2f 0.55 %.2f 0.5 %d 0.%d", x, z, MESSAGE_SPAWN_MASS(details), MESSAGE_SPAWN_TENTHS(details));
    sprintf(line, "spawns crate #%d at %s", id, label);
    server_log(line);
    int length = sprintf(line, "%s spawned crate #%d.", user, id);
    const long long create[] = {C_NAME, 0, C_LABEL, id};
    store(C_NAME, name, sizeof name);
    store(C_LABEL, label, sizeof label);
    store(C_TEXT, line, length + 1);
    call(N_ENTITY_CREATE, 4, create);
    call_console_print();
    send_to_all(out, out_used);
}

void on_message(int session, int type, int a, int b, int c) {
    char user[64], text[MESSAGE_TEXT_SIZE];
    session_user(user, sizeof user);
    switch (type) {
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
        spawn(session, user, message_float_of(a), message_float_of(b), c);
        break;
    }
}
