/* floor.c: the ground, a fixed box tiled with stone. Its label tells where it
 * stands and how large it is: "x y z half_x half_y half_z", the centre and the
 * half extents. */
#include <stdio.h>
#include <u3d.h>

#include "box.h"

void on_event(int type, int entity, int a, int b) {
    if (type != U3D_EVENT_CREATED) return; /* only the creation event builds it */
    build_fixed_box(entity, "floor", "floor.jpg"); /* a stone tile pattern every 4 units */
}
