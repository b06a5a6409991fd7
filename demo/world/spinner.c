/* spinner.c: a golden double pyramid that turns on the spot. It is kinematic
 * (fixed mode 1): it moves by its own spin, nothing pushes it, and what runs
 * into it is stopped or slides as on a wall. Its colour is a GL material
 * (with a highlight) rather than a coloured texture. Its label: "x y z
 * degrees": the centre and the turn per world tick about its up axis. */
#include <stdio.h>
#include <u3d.h>

/* Eight faces, each its normal and three corners: a pyramid of height 1.8
 * above a square of half-diagonal 1.2, and its mirror image below. */
static const float faces[8][4][3] = {
    {{0.6396f, 0.4264f, 0.6396f}, {0, 1.8f, 0}, {0, 0, 1.2f}, {1.2f, 0, 0}},
    {{0.6396f, 0.4264f, -0.6396f}, {0, 1.8f, 0}, {1.2f, 0, 0}, {0, 0, -1.2f}},
    {{-0.6396f, 0.4264f, -0.6396f}, {0, 1.8f, 0}, {0, 0, -1.2f}, {-1.2f, 0, 0}},
    {{-0.6396f, 0.4264f, 0.6396f}, {0, 1.8f, 0}, {-1.2f, 0, 0}, {0, 0, 1.2f}},
    {{0.6396f, -0.4264f, 0.6396f}, {0, -1.8f, 0}, {1.2f, 0, 0}, {0, 0, 1.2f}},
    {{0.6396f, -0.4264f, -0.6396f}, {0, -1.8f, 0}, {0, 0, -1.2f}, {1.2f, 0, 0}},
    {{-0.6396f, -0.4264f, -0.6396f}, {0, -1.8f, 0}, {-1.2f, 0, 0}, {0, 0, -1.2f}},
    {{-0.6396f, -0.4264f, 0.6396f}, {0, -1.8f, 0}, {0, 0, 1.2f}, {-1.2f, 0, 0}},
};

static const float gold[4] = {0.85f, 0.65f, 0.15f, 1}; /* ambient and diffuse */
static const float highlight[4] = {1.0f, 0.95f, 0.8f, 1};
/* GL's defaults, put back afterwards */
static const float default_ambient[4] = {0.2f, 0.2f, 0.2f, 1};
static const float default_diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
static const float no_highlight[4] = {0, 0, 0, 1};

void on_event(int type, int entity, int a, int b) {
    if (type != U3D_EVENT_CREATED) return;
    entity_open(entity, U3D_OPEN_EXCLUSIVE);
    entity_select(entity);

    char label[256];
    float place[3], spin[3] = {0, 0, 0}; /* degrees per tick about x, y and z */
    entity_label(label);
    if (sscanf(label, "%f %f %f %f", &place[0], &place[1], &place[2], &spin[1]) != 4) {
        console_print("spinner: the label is not \"x y z degrees\"");
        return;
    }
    part_set_position(place);
    part_set_spin(spin);  /* the root turns, and the part under it with it */
    entity_set_fixed(1);  /* kinematic: its own spin moves it, nothing else */
    entity_set_name("spinner");

    part_add_solid(); /* part 1: the drawing (it has a pick name) and the shape */
    prim_material(GL_FRONT_AND_BACK, GL_AMBIENT, gold);
    prim_material(GL_FRONT_AND_BACK, GL_DIFFUSE, gold);
    prim_material(GL_FRONT_AND_BACK, GL_SPECULAR, highlight);
    prim_material1(GL_FRONT_AND_BACK, GL_SHININESS, 40);
    prim_begin(GL_TRIANGLES);
    for (int f = 0; f < 8; ++f) {
        const float(*face)[3] = faces[f];
        prim_normal(face[0][0], face[0][1], face[0][2]);
        for (int c = 1; c <= 3; ++c) prim_vertex(face[c][0], face[c][1], face[c][2]);
        /* the same nine floats as a collision triangle */
        part_triangle(face[1][0], face[1][1], face[1][2], face[2][0], face[2][1], face[2][2], face[3][0], face[3][1],
                      face[3][2]);
    }
    prim_end();

    /* The material stays in GL after this part is drawn: put back GL's
     * defaults so that whatever is drawn next is not golden and shiny. */
    prim_material(GL_FRONT_AND_BACK, GL_AMBIENT, default_ambient);
    prim_material(GL_FRONT_AND_BACK, GL_DIFFUSE, default_diffuse);
    prim_material(GL_FRONT_AND_BACK, GL_SPECULAR, no_highlight);
    prim_material1(GL_FRONT_AND_BACK, GL_SHININESS, 0);

    part_finish();
    part_select(0);
    entity_set_visible(1);
    entity_set_active(1);
}
