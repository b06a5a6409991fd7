/* avatar.c: the player's body. The view is from its root part, so it is
 * placed at eye height; the arrow keys (or the Console's walk, stop and turn)
 * drive it. Its body is a box under the eyes with a collision shape, so that
 * it pushes crates and slides along walls. Its label: "x y z", where the eyes
 * are.
 *
 * The world tick sets the velocity from the speed only when the speed is set,
 * and a wall stops the avatar dead on first contact. So while the avatar has
 * a speed, every tick the speed is set again (our own timer): the velocity is
 * renewed and, pressed against a wall, the avatar slides along it instead of
 * standing there. A standing avatar's timer stops (the server holds an
 * avatar for every player, and a timer each every tick would cost its tick
 * for nothing); whoever gives it a speed starts it again with a kick
 * (AVATAR_EVENT_DRIVE with a = 1: the client module, and the server's module
 * on the server). */
#include <stdio.h>
#include <u3d.h>

#include "box.h"
#include "server_messages.h"

enum {
    EVENT_DRIVE = AVATAR_EVENT_DRIVE, /* our own timer's event, every tick while moving */
};

/* Kept in data area 1 from one event to the next. */
struct drive_state {
    int driving; /* the timer runs */
};

static void build(void) {
    char label[256];
    float place[3];
    entity_label(label);
    if (sscanf(label, "%f %f %f", &place[0], &place[1], &place[2]) != 3) {
        console_print("avatar: the label is not \"x y z\"");
        return;
    }
    place_at_label(place);
    entity_set_mass(3); /* heavier than a crate: it pushes them aside */
    entity_set_elasticity(0.5f);
    entity_set_name("avatar");

    /* The body: 1 wide, 1.6 high, 1 deep (the world tick lets an entity move
     * at most its own size a tick, and the arrow keys ask for 1), its top 0.1
     * above the eyes. Never drawn: the view is from inside it. */
    struct box box = {{0.5f, 0.8f, 0.5f}, 1, {1, 1, 1}, ""};
    build_box(&box);
    float body[3] = {0, -0.7f, 0};
    part_select(1);
    part_set_position(body); /* part 1 sits under the eyes */
    part_select(0);

    entity_set_visible(1);
    entity_set_active(1);
}

/* The timer's event (kick 0) or a kick (1). A kick while the timer runs
 * changes nothing, so that one timer runs at most. */
static void drive(int kick) {
    struct drive_state state;
    u3d_load_state(&state, sizeof state);
    if (kick && state.driving) return;
    float speed = entity_get_speed();
    state.driving = speed != 0; /* +0 and -0 alike */
    u3d_save_state(&state, sizeof state);
    if (!state.driving) return;
    entity_set_speed(speed);
    timer_add_event(1, EVENT_DRIVE, 0);
}

void on_event(int type, int entity, int a, int b) {
    if (entity_open(entity, U3D_OPEN_EXCLUSIVE) != 0) return;
    entity_select(entity);
    if (type == U3D_EVENT_CREATED)
        build();
    else if (type == EVENT_DRIVE)
        drive(a);
}
