/* startup.c: the demo world's start-up stream, which the server runs in its
 * own world and sends to every player right after the login; the server
 * then tells each player what has changed since (docs/server.md). It is
 * plain instructions that the client runs as they arrive, so it may only
 * call natives: no branches, no loops, no functions of its own (xcc refuses
 * them), and its texts are written into the client's memory by
 * instructions.
 *
 * Every entity is made with entity_create (module, 0, label, id). The label
 * tells the module where the entity stands and what it is like; each
 * module's first lines say what its label holds. The ids are given, so that
 * they are the same for every player and the server can name an entity to
 * all of them. */
#include <u3d.h>

void startup(void) {
    /* The grid: a box of 120 centred on the origin in cells of 40. The room
     * (40 by 40) lies in the middle cell, whose 26 neighbours are the rest of
     * the grid: whatever is in the world is drawn from anywhere in the room. */
    world_grid(120, 120, 120, 40);

    /* The sky: a backdrop far around the room, "x y z half", outside the
     * grid. Each module is fetched from the server the first time an entity
     * names it (the file transfer starts at avatar_connect, below). */
    entity_create("sky.xc", 0, "0 0 0 1000", 40);

    /* The floor, 40 by 40, its top at y = 0: "x y z half_x half_y half_z". */
    entity_create("floor.xc", 0, "0 -0.25 0 20 0.25 20", 1);

    /* Four walls, 4 high, around it (labels as the floor's). */
    entity_create("wall.xc", 0, "0 2 -20.25 20.5 2 0.25", 2);
    entity_create("wall.xc", 0, "0 2 20.25 20.5 2 0.25", 3);
    entity_create("wall.xc", 0, "-20.25 2 0 0.25 2 20", 4);
    entity_create("wall.xc", 0, "20.25 2 0 0.25 2 20", 5);

    /* Crates: "x y z half mass elasticity", each 0.05 above the floor (a
     * crate resting on it would touch it tick after tick). Light and bouncy: */
    entity_create("crate.xc", 0, "-6 0.55 0 0.5 0.5 0.9", 10);
    entity_create("crate.xc", 0, "-3 0.75 -2 0.7 1 0.8", 11);
    entity_create("crate.xc", 0, "0 0.55 0 0.5 1 0.5", 12);
    /* Big and heavy: */
    entity_create("crate.xc", 0, "3 1.05 -3 1 3 0.6", 13);
    /* Hardly bounces: */
    entity_create("crate.xc", 0, "6 0.75 0 0.7 2 0.3", 14);
    /* Right in front of the player, in line with #12: push it into that one. */
    entity_create("crate.xc", 0, "0 0.55 6 0.5 1 1", 15);

    /* The spinner: "x y z degrees", turning 3 degrees a tick. */
    entity_create("spinner.xc", 0, "10 2.5 -12 3", 20);

    /* No avatar: the server makes one for each player who joins
     * (server.c), tells their client which it is with avatar_connect, which
     * opens the output session to the server and starts the file transfer,
     * which fetches the modules and textures named so far. */
}
