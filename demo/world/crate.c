/* crate.c: a wooden crate that moves freely: clicks push it (through the
 * server, see server.c), it bounces off other crates by its mass and
 * elasticity, stops at walls, and slows down by itself. Its label:
 * "x y z half mass elasticity": the centre, half the side, the mass and the
 * elasticity (1 bounces back fully, 0 not at all). Heavier crates are drawn
 * darker. */
#include <stdio.h>
#include <u3d.h>

#include "box.h"

enum {
    EVENT_SLOW_DOWN = 20, /* our own timer's event */
    SLOW_DOWN_TICKS = 2,  /* a 100 ms world tick each */
};

static void build(void) {
    char label[256];
    float place[3], half, mass, elasticity;
    entity_label(label);
    if (sscanf(label, "%f %f %f %f %f %f", &place[0], &place[1], &place[2], &half, &mass, &elasticity) != 6) {
        console_print("crate: the label is not \"x y z half mass elasticity\"");
        return;
    }
    place_at_label(place); /* the root part: where the whole crate is */
    entity_set_mass(mass);
    entity_set_elasticity(elasticity);
    entity_set_name("crate");

    /* A cube with the picture once on every face. The tint: white for the
     * lightest, darker by 0.2 for every unit of mass (1.1 - 0.2 m, at least
     * 0.3), keeping some red. */
    float shade = 1.1f - mass * 0.2f;
    if (shade < 0.3f) shade = 0.3f;
    struct box box = {{half, half, half}, half + half, {1, shade, shade}, "crate.jpg"};
    build_box(&box);

    entity_set_visible(1);
    entity_set_active(1);
    timer_add_event(SLOW_DOWN_TICKS, EVENT_SLOW_DOWN, 0);
}

/* Every SLOW_DOWN_TICKS the velocity loses 15%, and a crate slower than 0.02
 * units a tick stops: the floor's friction, which the world tick does not
 * have. The velocity is the root part's: the entity keeps it from one event
 * to the next, and the timer brings the next event. */
static void slow_down(void) {
    float velocity[3];
    part_select(0);
    part_get_velocity(velocity);
    if (velocity[0] != 0 || velocity[1] != 0 || velocity[2] != 0) {
        float squared = velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2];
        for (int axis = 0; axis < 3; ++axis) velocity[axis] = squared < 0.0004f ? 0 : velocity[axis] * 0.85f;
        part_set_velocity(velocity);
    }
    timer_add_event(SLOW_DOWN_TICKS, EVENT_SLOW_DOWN, 0);
}

void on_event(int type, int entity, int a, int b) {
    /* Exclusive: other runs that open the crate wait until this one ends.
     * An open that fails: the crate is gone. */
    if (entity_open(entity, U3D_OPEN_EXCLUSIVE) != 0) return;
    entity_select(entity);
    if (type == U3D_EVENT_CREATED)
        build();
    else if (type == EVENT_SLOW_DOWN)
        slow_down();
}
