/* server_messages.h: what the demo's client module (demo/client.c) asks of
 * the world's server module (server.c). Each message is one
 * u3d_server_call(type, a, b, c), four ints, or, for those with a text
 * (MESSAGE_LOG, MESSAGE_SAY, MESSAGE_TYPED), one
 * u3d_server_send_text(type, text), or for MESSAGE_STEER one
 * u3d_server_send(type, &steering, sizeof steering); the server runs server.c's on_message
 * for it in fresh memory, where message_text gives the text. */
#ifndef DEMO_SERVER_MESSAGES_H
#define DEMO_SERVER_MESSAGES_H

#include <string.h>

enum {
    MESSAGE_LOG = 1, /* the server logs the text */
    MESSAGE_SAY,     /* every player's Console shows "NAME says: TEXT" */
    MESSAGE_TYPED,   /* a line the client does not know: the server answers this player */
    MESSAGE_PUSH,    /* a: a crate's id; b, c: its new velocity's x and z (MESSAGE_FLOAT) */
    MESSAGE_SPAWN,   /* a, b: x and z (MESSAGE_FLOAT); c: MESSAGE_SPAWN_DETAILS */
    MESSAGE_STEER,   /* the player's avatar: a struct steering, sent with u3d_server_send */
    MESSAGE_WHERE,   /* the server logs where every entity of its world is */
};

/* The avatar's module (avatar.c) keeps a moving avatar going with a timer
 * that stops when it stands; whoever gives it a speed posts it this event
 * with a = 1 to start the timer again. */
enum { AVATAR_EVENT_DRIVE = 21 };

/* How the player steers their avatar, sent when an arrow key goes down or
 * up: the speed and turn the keys give, and where the avatar is and how it
 * is turned in the player's own world when they did. */
struct steering {
    float speed;          /* units a tick along its forward axis */
    float turn;           /* degrees a tick about its up axis */
    float position[3];    /* of its root part */
    float orientation[16];
};

/* The longest text a message takes, its 0 included: texts said or typed
 * are cut to one byte less than MESSAGE_SAID. */
enum { MESSAGE_TEXT_SIZE = 512, MESSAGE_SAID = 256 };

/* A float travels as its bits. */
static inline int message_float(float value) {
    int bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}
static inline float message_float_of(int bits) {
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

/* A spawned crate: its mass (1 to 3) and its elasticity in tenths (3 to 9). */
#define MESSAGE_SPAWN_DETAILS(mass, tenths) ((mass) << 4 | (tenths))
#define MESSAGE_SPAWN_MASS(details) ((details) >> 4 & 15)
#define MESSAGE_SPAWN_TENTHS(details) ((details) & 15)

#endif
