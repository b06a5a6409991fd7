/* floor.c: the ground, a fixed box tiled with stone. Its label tells where it
 * stands and how large it is: "x y z half_x half_y half_z", the centre and the
 * half extents. */
#include <stdio.h>
#include <u3d.h>

#include "box.h"

void on_event(int type, int entity, int a, int b) {
    if (type != U3D_EVENT_CREATED) return; /* only the creation event builds it */
    entity_open(entity, U3D_OPEN_EXCLUSIVE);
    entity_select(entity);

    char label[256];
    float place[3];
    struct box box = {{0, 0, 0}, 4, {1, 1, 1}, "floor.jpg"}; /* a stone tile pattern every 4 units */
    entity_label(label);
    if (sscanf(label, "%f %f %f %f %f %f", &place[0], &place[1], &place[2], &box.half[0], &box.half[1],
               &box.half[2]) != 6) {
        console_print("floor: the label is not \"x y z half_x half_y half_z\"");
        return;
    }
    part_set_position(place);
    entity_set_fixed(2); /* held still: nothing moves it, others slide on it */
    entity_set_name("floor");
    build_box(&box);
    entity_set_visible(1);
    entity_set_active(1); /* the second of the two puts it in the world */
}
