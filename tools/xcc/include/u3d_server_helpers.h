/* What <u3d_server.h> adds by hand to the generated declarations of the
   server's natives: the messages the server itself sends to on_message, and
   how a world native's reals travel through world_call. Included by
   <u3d_server.h>, after the natives. */
#ifndef U3D_SERVER_HELPERS_H
#define U3D_SERVER_HELPERS_H

#include <string.h>

/* on_message(player, type, a, b, c): the types a player's client sends are
   0 and up (the server refuses negative ones from clients); these come from
   the server itself. */
enum {
    U3D_SERVER_JOINED = -1, /* the player's input session has logged in and has the world */
    U3D_SERVER_LEFT = -2,   /* the player's input session has ended */
};

/* A world native's real (a 4-byte float) is passed and answered as its bits
   in the low 4 bytes of the 8-byte value. */
static inline long long u3d_real(float value) {
    unsigned int bits;
    memcpy(&bits, &value, sizeof bits);
    return (long long)bits;
}
static inline float u3d_real_of(long long value) {
    unsigned int bits = (unsigned int)value;
    float real;
    memcpy(&real, &bits, sizeof real);
    return real;
}

#endif
