/* sky.c: the backdrop, a box far around the room with a gradient from a pale
 * horizon to a blue zenith. Its label: "x y z half", the centre and the half
 * extent. It is unbounded (drawn from anywhere, kept out of the grid), unlit
 * (the colours are the picture), held still and without a collision shape
 * (nothing runs into it), and drawn in the root part, which has no pick name:
 * a click on the sky picks nothing. Half 1000 is far enough that walking in
 * the room does not move it, and near enough for the view's far plane
 * (5000). */
#include <stdio.h>
#include <u3d.h>

/* Each corner: its colour, then where it is on a box of half extent 1. The
 * sides are cut at the horizon (y = 0): pale there, blue above, a grey haze
 * below (hidden by the floor and the walls). */
struct corner {
    float color[3];
    float at[3];
};

#define ZENITH {0.22f, 0.42f, 0.78f}
#define HORIZON {0.8f, 0.88f, 0.97f}
#define HAZE {0.62f, 0.68f, 0.74f}

static const struct corner corners[40] = {
    /* the top, zenith blue */
    {ZENITH, {-1, 1, -1}}, {ZENITH, {1, 1, -1}}, {ZENITH, {1, 1, 1}}, {ZENITH, {-1, 1, 1}},
    /* north (-z), horizon up to the zenith, then below the horizon */
    {HORIZON, {-1, 0, -1}}, {HORIZON, {1, 0, -1}}, {ZENITH, {1, 1, -1}}, {ZENITH, {-1, 1, -1}},
    {HAZE, {-1, -1, -1}}, {HAZE, {1, -1, -1}}, {HORIZON, {1, 0, -1}}, {HORIZON, {-1, 0, -1}},
    /* east (+x) */
    {HORIZON, {1, 0, -1}}, {HORIZON, {1, 0, 1}}, {ZENITH, {1, 1, 1}}, {ZENITH, {1, 1, -1}},
    {HAZE, {1, -1, -1}}, {HAZE, {1, -1, 1}}, {HORIZON, {1, 0, 1}}, {HORIZON, {1, 0, -1}},
    /* south (+z) */
    {HORIZON, {1, 0, 1}}, {HORIZON, {-1, 0, 1}}, {ZENITH, {-1, 1, 1}}, {ZENITH, {1, 1, 1}},
    {HAZE, {1, -1, 1}}, {HAZE, {-1, -1, 1}}, {HORIZON, {-1, 0, 1}}, {HORIZON, {1, 0, 1}},
    /* west (-x) */
    {HORIZON, {-1, 0, 1}}, {HORIZON, {-1, 0, -1}}, {ZENITH, {-1, 1, -1}}, {ZENITH, {-1, 1, 1}},
    {HAZE, {-1, -1, 1}}, {HAZE, {-1, -1, -1}}, {HORIZON, {-1, 0, -1}}, {HORIZON, {-1, 0, 1}},
    /* the bottom */
    {HAZE, {-1, -1, -1}}, {HAZE, {1, -1, -1}}, {HAZE, {1, -1, 1}}, {HAZE, {-1, -1, 1}},
};

void on_event(int type, int entity, int a, int b) {
    if (type != U3D_EVENT_CREATED) return; /* only the creation event builds it */
    entity_open(entity, U3D_OPEN_EXCLUSIVE);
    entity_select(entity);

    char label[256];
    float place[3], half;
    entity_label(label);
    if (sscanf(label, "%f %f %f %f", &place[0], &place[1], &place[2], &half) != 4) {
        console_print("sky: the label is not \"x y z half\"");
        return;
    }
    part_set_position(place);
    entity_set_fixed(2);     /* held still */
    entity_set_unbounded(1); /* out of the grid, drawn before it */
    entity_set_name("sky");

    /* The quads, unlit: each corner's colour as it is, blended across. */
    prim_disable(GL_LIGHTING);
    prim_begin(GL_QUADS);
    for (int i = 0; i < 40; ++i) {
        const struct corner *c = &corners[i];
        prim_color(c->color[0], c->color[1], c->color[2]);
        prim_vertex(c->at[0] * half, c->at[1] * half, c->at[2] * half);
    }
    prim_end();
    prim_enable(GL_LIGHTING); /* as the next entity expects it */

    entity_set_visible(1);
    entity_set_active(1); /* into the unbounded list: drawn from now on */
}
