/* client.c: the demo's client module, client.xc in the client directory.
 * The client runs it for every client event:
 *   6  start-up: greet, read settings.txt, log in to the server it names
 *   7  the output session is logged in: from now on the server hears us
 *   8  the login failed (a: 1 no server, 2 refused, 3 broken): with no
 *      server, say how to start one and try again every few seconds
 *  20  this module's own timer: try the login again
 *   4  a line typed in the Console: the commands that `help` lists
 *   5  a click on a part of an entity: a crate is pushed, anything else named
 *   1  the avatar starts or stops turning (11) or moving (19)
 * Every event runs in fresh memory: nothing is kept from one event to the
 * next, except in the world buffer (where "logged in" and "told there is no
 * server" are kept) and in files.
 *
 * The server holds the world: a push, a spawn and the avatar's steering are
 * done in the server's world, and this client's world follows it through
 * the server's updates; between them the client's own tick keeps things
 * moving.
 *
 * What the server does for a command is in world/server.c: this module
 * sends it messages (world/server_messages.h) with u3d_server_call, and
 * those with a text with u3d_server_send_text. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <u3d.h>

#include "world/server_messages.h"

enum {
    EVENT_RETRY = 20, /* our own client timer's event */
    RETRY_TICKS = 30, /* 3 seconds (a tick is 100 ms) */
};

#define PUSH_SPEED 0.8f /* units a tick (a tick is 100 ms) */
#define SPAWN_DISTANCE 4.0f

/* The world buffer: these two flags. */
struct flags {
    int logged_in; /* the output session has logged in (event 7 said so) */
    int told;      /* "no server" was said: not again at every try */
};
enum { WORLD_BUFFER_SIZE = sizeof(struct flags) };

/* A line for the Console or the server, made with sprintf. One for the
 * whole module: an event makes one line at a time. */
static char made[512];

static void print_number(const char *format, int number) {
    sprintf(made, format, number);
    console_print(made);
}

static void write_flags(const struct flags *flags) {
    world_buffer_resize(WORLD_BUFFER_SIZE);
    world_buffer_write(flags, 0, sizeof *flags);
}

static int logged_in(void) {
    int flag = 0;
    world_buffer_read(&flag, 0, sizeof flag); /* fails while the buffer is still empty */
    return flag;
}

/* --- the settings ----------------------------------------------------------- */

struct settings {
    char host[128], user[128], password[128];
};

/* The password is kept no longer than it is needed. */
static void forget(char *text, int size) {
    volatile char *bytes = text;
    for (int i = 0; i < size; ++i) bytes[i] = 0;
}

/* If the line begins with the key ("host=", ...), the rest of the line up to
 * its end goes to value. The key is compared with strncmp, not put in the
 * sscanf format: this sscanf goes on past a literal that does not match. */
static void scan_setting(const char *line, const char *key, char *value) {
    size_t length = strlen(key);
    if (strncmp(line, key, length) == 0) sscanf(line + length, "%127[^\r\n]", value);
}

/* Reads settings.txt; 0 when it has a host and a user (the caller forgets
 * the password when done with it), 1 when it is missing or incomplete (said
 * on the Console). */
static int read_settings(struct settings *settings) {
    memset(settings, 0, sizeof *settings);
    FILE *file = fopen("settings.txt", "r"); /* confined to the client directory */
    if (!file) {
        console_print("No settings.txt in the client directory: write one with the lines host=127.0.0.1, "
                      "user=NAME and password=PASSWORD to log in.");
        return 1;
    }
    char line[256];
    while (fgets(line, sizeof line, file)) {
        /* Each line is tried against the three keys; other lines are ignored. */
        scan_setting(line, "host=", settings->host);
        scan_setting(line, "user=", settings->user);
        scan_setting(line, "password=", settings->password);
    }
    fclose(file);
    forget(line, sizeof line); /* the last line read may hold the password */
    if (!settings->host[0] || !settings->user[0]) {
        forget(settings->password, sizeof settings->password);
        console_print("settings.txt needs a host= and a user= line: not logging in.");
        return 1;
    }
    return 0;
}

/* --- start-up and the login ------------------------------------------------- */

static void connect(int say_who) {
    struct settings settings;
    if (read_settings(&settings) != 0) return;
    if (say_who) {
        sprintf(made, "Logging in to %s as %s.", settings.host, settings.user);
        console_print(made);
    }
    server_connect(settings.host, settings.user, settings.password); /* the session starts on its own thread */
    forget(settings.password, sizeof settings.password);
}

/* A refused login is not tried again (the same settings would be refused
 * again). Otherwise the server may come later: say once how to start one,
 * and try again when our client timer comes back as event 20. */
static void no_login(int why) {
    if (why == U3D_LOGIN_FAILED_REFUSED) {
        console_print("The server refused the login: check the user= and password= lines of settings.txt.");
        return;
    }
    struct settings settings;
    if (read_settings(&settings) != 0) return; /* the host, for the message */
    forget(settings.password, sizeof settings.password);
    timer_add_event(RETRY_TICKS, EVENT_RETRY, 0); /* no entity selected: a client timer */
    struct flags flags = {0, 0};
    world_buffer_read(&flags.told, sizeof flags.logged_in, sizeof flags.told); /* fails while the buffer is shorter */
    if (flags.told) return;
    sprintf(made,
            "No server at %s: start one with scripts/demo, or build/bin/u3d-server build/demo/world/ "
            "(trying again every 3 seconds).",
            settings.host);
    console_print(made);
    flags.told = 1;
    write_flags(&flags);
}

static void now_online(void) {
    struct flags flags = {1, 0};
    write_flags(&flags);
    console_print("The server hears you now.");
    u3d_server_send_text(MESSAGE_LOG, "joined the demo world");
}

/* --- the avatar ------------------------------------------------------------- */

/* Opens (exclusively) and selects the avatar: its id, 0 when there is none. */
static int open_avatar(void) {
    int avatar = avatar_id();
    if (avatar == 0 || entity_open(avatar, U3D_OPEN_EXCLUSIVE) != 0) return 0;
    entity_select(avatar);
    return avatar;
}

/* --- crates ----------------------------------------------------------------- */

enum { PUSHED, NO_ENTITY, NOT_A_CRATE };

/* Pushes crate `id` away from the avatar, in the server's world, which
 * every player sees. NOT_A_CRATE leaves the entity's
 * module name in `module` (80 bytes). */
static int push_crate(int id, char *module) {
    float target[3], avatar_at[3];
    if (entity_open(id, U3D_OPEN_SHARED) != 0) return NO_ENTITY; /* we only look */
    entity_select(id);
    entity_module_name(module);
    part_get_position(target);
    entity_close(id);
    if (strcmp(module, "crate.xc") != 0) return NOT_A_CRATE;
    if (!open_avatar()) return NO_ENTITY;
    part_get_position(avatar_at);
    entity_close(avatar_id());
    /* The direction from the avatar to the crate, level, made PUSH_SPEED long. */
    float dx = target[0] - avatar_at[0], dz = target[2] - avatar_at[2];
    float squared = dx * dx + dz * dz;
    if (squared < 0.0001f) { /* standing on it: push it along -z */
        dx = 0;
        dz = -1;
        squared = 1;
    }
    float scale = PUSH_SPEED / (float)sqrt(squared);
    u3d_server_call(MESSAGE_PUSH, id, message_float(dx * scale), message_float(dz * scale));
    return PUSHED;
}

/* A crate 4 units in front of the avatar, at the floor, up to 2.4 to the
 * left or right (so that crates spawned in a row do not overlap: overlapping
 * crates cannot be put apart), of a random mass and elasticity. The server
 * makes it in its world, with the lowest free id, and every player gets it. */
static void spawn(void) {
    float at[3], orientation[16];
    int avatar = open_avatar();
    if (!avatar) {
        console_print("You have no avatar yet.");
        return;
    }
    part_get_position(at);
    part_get_orientation(orientation);
    entity_close(avatar);
    /* Forward is the orientation's -z column, right its x column
     * (column-major: floats 8 to 10 and 0 to 2). */
    float side = (float)(rand() % 5 - 2) * 1.2f; /* -2.4, -1.2, 0, 1.2 or 2.4 */
    float x = orientation[8] * -SPAWN_DISTANCE + orientation[0] * side + at[0];
    float z = orientation[10] * -SPAWN_DISTANCE + orientation[2] * side + at[2];
    int mass = rand() % 3 + 1;       /* 1 to 3 */
    int elasticity = rand() % 7 + 3; /* 0.3 to 0.9, its tenths */
    u3d_server_call(MESSAGE_SPAWN, message_float(x), message_float(z), MESSAGE_SPAWN_DETAILS(mass, elasticity));
}

static void set_speed(float speed);
static void turn(float degrees);

/* --- typed lines ------------------------------------------------------------ */

static const char *const help[] = {
    "The demo understands:",
    "  help          this list",
    "  say TEXT      tells everyone in the world (and the server's log)",
    "  spawn         the server drops a new crate in front of you, for every player",
    "  push ID       pushes crate ID away from you, as a click on it does",
    "  info ID       where entity ID is and how it moves (the crates are 10 to 15 and those spawned)",
    "  where         every entity's place in your world: ENTITY id x y z (the server logs its own)",
    "  walk, stop    walk forward or stop, as the Up arrow does",
    "  turn DEGREES  turn right (negative: left)",
    "Anything else goes to the server. Click a crate to push it; the arrow keys walk.",
};

/* where: one line for each entity of this client's world, "ENTITY id x y
 * z", then "where: N entities"; the server logs the same of its own. There is no native that
 * lists entities, but the server hands ids out lowest first: the walk stops
 * after a long run of free ones. */
static void where(void) {
    int free_run = 0, count = 0;
    for (int id = 1; free_run < 1024; ++id) {
        if (entity_open(id, U3D_OPEN_SHARED) != 0) {
            ++free_run;
            continue;
        }
        free_run = 0;
        float at[3];
        entity_select(id);
        part_select(0);
        part_get_position(at);
        entity_close(id);
        sprintf(made, "ENTITY %d %.3f %.3f %.3f", id, at[0], at[1], at[2]);
        console_print(made);
        ++count;
    }
    print_number("where: %d entities", count);
    if (logged_in()) u3d_server_call(MESSAGE_WHERE, 0, 0, 0);
}

/* info ID: read here, from this client's world. */
static void info(const char *line) {
    int id;
    if (sscanf(line, "%*s %d", &id) != 1) {
        console_print("info about which entity? Type info and its id, for example info 30.");
        return;
    }
    if (entity_open(id, U3D_OPEN_SHARED) != 0) { /* we only look, nobody need wait for us */
        print_number("There is no entity #%d.", id);
        return;
    }
    char module[80];
    float at[3], moving[3];
    entity_select(id);
    entity_module_name(module);
    part_get_position(at);
    part_get_velocity(moving);
    entity_close(id);
    sprintf(made, "#%d %s at (%.2f, %.2f, %.2f), moving (%.2f, %.2f, %.2f) a tick", id, module, at[0], at[1], at[2],
            moving[0], moving[1], moving[2]);
    console_print(made);
}

static void push(const char *line) {
    int id;
    if (sscanf(line, "%*s %d", &id) != 1) {
        console_print("push which crate? Type push and its id, for example push 15.");
        return;
    }
    char module[80];
    int pushed = push_crate(id, module);
    if (pushed == NO_ENTITY) {
        print_number("There is no entity #%d.", id);
    } else if (pushed == NOT_A_CRATE) {
        sprintf(made, "Entity #%d is not a crate (%s): only crates can be pushed.", id, module);
        console_print(made);
    }
}

static void typed_line(void) {
    char line[1024]; /* a Console line is at most 1023 characters */
    if (event_text1(line) != 0) return;
    char word[64] = "";
    sscanf(line, "%63s", word);
    if (!word[0]) return; /* an empty line */
    if (strcmp(word, "help") == 0) {
        for (unsigned i = 0; i < sizeof help / sizeof help[0]; ++i) console_print(help[i]);
    } else if (strcmp(word, "info") == 0) {
        info(line);
    } else if (strcmp(word, "where") == 0) {
        where();
    } else if (strcmp(word, "walk") == 0) {
        set_speed(1);
    } else if (strcmp(word, "stop") == 0) {
        set_speed(0);
    } else if (strcmp(word, "turn") == 0) {
        float degrees;
        if (sscanf(line, "%*s %f", &degrees) == 1)
            turn(degrees);
        else
            console_print("turn how far? Type turn and the degrees, for example turn 90 (right) or turn -45 (left).");
    } else if (!logged_in()) {
        /* The rest needs the server. */
        console_print("Not connected to the server: only help, info, where, walk, stop and turn work here.");
    } else if (strcmp(word, "say") == 0) {
        if (strlen(line) < 5) { /* "say " and at least one more character */
            console_print("say what? Type say and a text.");
        } else {
            char said[MESSAGE_SAID];
            strncpy(said, line + 4, sizeof said - 1);
            said[sizeof said - 1] = 0;
            u3d_server_send_text(MESSAGE_SAY, said);
        }
    } else if (strcmp(word, "spawn") == 0) {
        spawn();
    } else if (strcmp(word, "push") == 0) {
        push(line);
    } else {
        /* Anything else: the server logs it and answers this player alone. */
        char typed[MESSAGE_SAID];
        strncpy(typed, line, sizeof typed - 1);
        typed[sizeof typed - 1] = 0;
        u3d_server_send_text(MESSAGE_TYPED, typed);
    }
}

/* --- clicks and steering ---------------------------------------------------- */

/* A click: a crate is pushed; anything else is named in the server's log. */
static void pick(int id, int part) {
    if (!logged_in()) return;
    char module[80];
    if (push_crate(id, module) != NOT_A_CRATE) return; /* pushed, or gone meanwhile */
    sprintf(made, "clicked entity #%d, part %d (%s)", id, part, module);
    u3d_server_send_text(MESSAGE_LOG, made);
}

/* An arrow key went down or up: the avatar has already started or stopped
 * here; the server's avatar, which every other player sees, does the same. */
static void steer(void) {
    if (!logged_in()) return;
    struct steering steering;
    float spin[3];
    int avatar = open_avatar();
    if (!avatar) return;
    steering.speed = entity_get_speed();
    part_get_spin(spin);
    steering.turn = spin[1];
    part_get_position(steering.position);
    part_get_orientation(steering.orientation);
    entity_close(avatar);
    u3d_server_send(MESSAGE_STEER, &steering, sizeof steering);
}

/* walk and stop set the avatar's speed as the Up arrow does; the avatar's
 * module keeps it going. */
static void set_speed(float speed) {
    int avatar = open_avatar();
    if (!avatar) {
        console_print("You have no avatar yet.");
        return;
    }
    entity_set_speed(speed);
    entity_close(avatar);
    steer();
}

/* The avatar's orientation times a turn about its up axis (positive turns
 * clockwise seen from above, to the right, as the Right arrow does). */
static void turn(float degrees) {
    int avatar = open_avatar();
    if (!avatar) {
        console_print("You have no avatar yet.");
        return;
    }
    float orientation[16], rotation[16], product[16];
    part_get_orientation(orientation);
    mat_rotation(rotation, 0, 1, 0, degrees);
    mat_multiply(product, orientation, rotation);
    part_set_orientation(product);
    entity_close(avatar);
    steer();
}

void on_client_event(int type, int a, int b, int c) {
    switch (type) {
    case U3D_CLIENT_EVENT_START:
        console_print("Welcome to the u3d demo. Type help for commands.");
        connect(1);
        break;
    case EVENT_RETRY:
        connect(0); /* the first try said whom we log in as */
        break;
    case U3D_CLIENT_EVENT_OUTPUT:
        now_online();
        break;
    case U3D_CLIENT_EVENT_LINE:
        typed_line();
        break;
    case U3D_CLIENT_EVENT_PICK:
        pick(a, b);
        break;
    case U3D_CLIENT_EVENT_NO_LOGIN:
        no_login(a);
        break;
    case U3D_CLIENT_EVENT_STEER:
        steer();
        break;
    }
}
