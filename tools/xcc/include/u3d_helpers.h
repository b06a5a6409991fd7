/* What <u3d.h> adds by hand to the generated declarations of the world's
   natives: names for the event types and for the GL values the drawing
   natives pass on, a module's state kept across events, and the calls to
   the server. Included by <u3d.h>, after the natives. */
#ifndef U3D_HELPERS_H
#define U3D_HELPERS_H

#include <string.h>

/* An entity's events: on_event(type, entity, a, b). Other types are the
   module's own (entity_post, entity_send, timer_add_event, file_request). */
enum {
    U3D_EVENT_CREATED = 1, /* the entity was created (once its module is there) */
};

/* The client module's events: on_client_event(type, a, b, c). */
enum {
    U3D_CLIENT_EVENT_STEER = 1,    /* a: U3D_STEER_TURNING or U3D_STEER_MOVING */
    U3D_CLIENT_EVENT_LINE = 4,     /* a line typed in the Console: event_text1 */
    U3D_CLIENT_EVENT_PICK = 5,     /* a: the entity clicked, b: its part */
    U3D_CLIENT_EVENT_START = 6,    /* the client has started */
    U3D_CLIENT_EVENT_OUTPUT = 7,   /* the output session logged in */
    U3D_CLIENT_EVENT_NO_LOGIN = 8, /* a: U3D_LOGIN_FAILED_... */
};
enum {
    U3D_STEER_TURNING = 11, /* an arrow key turns the avatar, or stopped */
    U3D_STEER_MOVING = 19,  /* an arrow key moves the avatar, or stopped */
};
enum {
    U3D_LOGIN_FAILED_CONNECT = 1, /* no server could be reached */
    U3D_LOGIN_FAILED_REFUSED = 2, /* the server refused the user or password */
    U3D_LOGIN_FAILED_BROKEN = 3,  /* the connection broke during the login */
};

/* entity_open's modes: other runs that open an entity opened exclusively
   wait until this run closes it or ends. */
enum {
    U3D_OPEN_SHARED = 0,
    U3D_OPEN_EXCLUSIVE = 1,
};

/* prim_begin's modes, prim_enable's capabilities and prim_material's
   faces and parameters are OpenGL's, passed on as they are. */
#ifndef GL_POINTS
#define GL_POINTS 0x0000
#define GL_LINES 0x0001
#define GL_LINE_LOOP 0x0002
#define GL_LINE_STRIP 0x0003
#define GL_TRIANGLES 0x0004
#define GL_TRIANGLE_STRIP 0x0005
#define GL_TRIANGLE_FAN 0x0006
#define GL_QUADS 0x0007
#define GL_QUAD_STRIP 0x0008
#define GL_POLYGON 0x0009
#define GL_CULL_FACE 0x0B44
#define GL_LIGHTING 0x0B50
#define GL_COLOR_MATERIAL 0x0B57
#define GL_DEPTH_TEST 0x0B71
#define GL_NORMALIZE 0x0BA1
#define GL_BLEND 0x0BE2
#define GL_TEXTURE_2D 0x0DE1
#define GL_FRONT 0x0404
#define GL_BACK 0x0405
#define GL_FRONT_AND_BACK 0x0408
#define GL_AMBIENT 0x1200
#define GL_DIFFUSE 0x1201
#define GL_SPECULAR 0x1202
#define GL_EMISSION 0x1600
#define GL_SHININESS 0x1601
#define GL_AMBIENT_AND_DIFFUSE 0x1602
#endif

/* Every event runs in a fresh instance, so a global set in one event is
   back to its initial value in the next. What an entity keeps from one
   event to the next lives in its data areas: these two keep one block (a
   struct of the module's own) at the start of data area 1 of the current
   entity, which must be open and selected (entity_open, entity_select).
   Data area 1 then holds that block and nothing else. */

/* Copies the saved state into dst: 0 when one of at least size bytes was
   there; else 1, with dst cleared (the entity's first event). */
static inline int u3d_load_state(void *dst, int size) {
    if (data1_read(dst, 0, size) == 0) return 0;
    memset(dst, 0, (size_t)size);
    return 1;
}

/* Saves size bytes (at most 10240) from src as the state: 0 when saved,
   1 when not (no current entity, too large, the world's memory spent). */
static inline int u3d_save_state(const void *src, int size) {
    if (data1_resize(size) != 0) return 1;
    data1_write(src, 0, size);
    return 0;
}

/* Runs on_message(player, type, a, b, c) in the world's server module
   (server.xc) for this player's session; nothing comes back (server.xc
   answers with send_to_client). xcc turns the call into instructions that
   the client forwards to the server in stream mode 204, through the output
   session (docs/server.md): client modules (--kind client) only. */
void u3d_server_call(int type, int a, int b, int c) __asm__("__xc_server_call");

/* The same with a block of bytes: runs on_message(player, type, length, 0,
   0) in server.xc, which reads the bytes with message_text. They go to the
   server as they are, in one block. The server takes at most 4096 bytes (a
   longer text is refused: nothing runs), and the bytes must lie in this
   module's memory; a negative length ends the player's output session.
   Client modules only, as u3d_server_call. */
void u3d_server_send(int type, const void *data, int length) __asm__("__xc_server_send");

/* Sends a string with u3d_server_send, without its 0, cut to its first
   U3D_SERVER_TEXT_MAX (2000) bytes: any string, however long, stays within
   what the server takes. */
enum { U3D_SERVER_TEXT_MAX = 2000 };
static inline void u3d_server_send_text(int type, const char *text) {
    size_t length = strlen(text);
    u3d_server_send(type, text, length < U3D_SERVER_TEXT_MAX ? (int)length : U3D_SERVER_TEXT_MAX);
}

#endif
