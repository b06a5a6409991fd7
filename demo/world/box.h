/* box.h: build_box, the lit and textured box that the floor, the walls, the
 * crates and the avatar's body are made of. A module includes it and calls
 * build_box with its entity open and selected and the root part current.
 *
 * build_box adds part 1 under the root with a collision shape, draws the six
 * faces into that part (normals, texture coordinates, vertices), gives the
 * shape the same twelve triangles, finishes it and selects the root part
 * again. Drawing goes into part 1, not the root, because the root part has
 * no pick name: a click on the box names part 1. build_fixed_box builds the
 * whole of a fixed box (the floor, a wall) from its entity's label. */
#ifndef DEMO_BOX_H
#define DEMO_BOX_H

#include <stdio.h>
#include <u3d.h>

struct box {
    float half[3];       /* the half extents along x, y and z */
    float tile;          /* the world units one repeat of the texture covers */
    float color[3];      /* the colour the lit texture is tinted with */
    const char *texture; /* a JPEG of the world, "" for none */
};

/* A cube of side 2. Each face: its outward normal, the axes of a corner that
 * become the texture's s and t, and two triangles, six corners. */
struct box_face {
    float normal[3];
    int s, t;
    float corners[6][3];
};

static const struct box_face box_faces[6] = {
    {{0, 0, 1}, 0, 1, {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}},
    {{0, 0, -1}, 0, 1, {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}},
    {{1, 0, 0}, 2, 1, {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, -1, 1}, {1, 1, -1}, {1, 1, 1}}},
    {{-1, 0, 0}, 2, 1, {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, -1, -1}, {-1, 1, 1}, {-1, 1, -1}}},
    {{0, 1, 0}, 0, 2, {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, 1}, {1, 1, -1}, {-1, 1, -1}}},
    {{0, -1, 0}, 0, 2, {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}},
};

static void build_box(const struct box *box) {
    part_add_solid(); /* part 1, now the current part */
    prim_enable(GL_COLOR_MATERIAL); /* the colour below lights like a material */
    prim_color(box->color[0], box->color[1], box->color[2]);
    if (box->texture[0]) {
        prim_enable(GL_TEXTURE_2D);
        prim_texture(box->texture); /* fetched from the server if missing */
    }
    prim_begin(GL_TRIANGLES);
    for (int f = 0; f < 6; ++f) {
        const struct box_face *face = &box_faces[f];
        prim_normal(face->normal[0], face->normal[1], face->normal[2]);
        float triangle[3][3];
        for (int c = 0; c < 6; ++c) {
            float corner[3];
            for (int axis = 0; axis < 3; ++axis) corner[axis] = face->corners[c][axis] * box->half[axis];
            /* s and t count tiles from the middle of a tile, so that a box
             * one tile wide shows the whole picture, not its edges meeting in
             * the middle */
            prim_texcoord(corner[face->s] / box->tile + 0.5f, corner[face->t] / box->tile + 0.5f);
            prim_vertex(corner[0], corner[1], corner[2]);
            /* every third corner closes a collision triangle */
            for (int axis = 0; axis < 3; ++axis) triangle[c % 3][axis] = corner[axis];
            if (c % 3 == 2)
                part_triangle(triangle[0][0], triangle[0][1], triangle[0][2], triangle[1][0], triangle[1][1],
                              triangle[1][2], triangle[2][0], triangle[2][1], triangle[2][2]);
        }
    }
    prim_end();
    /* Leave the GL state as it was found: the next entity drawn may not want
     * a texture or the colour material. */
    if (box->texture[0]) prim_disable(GL_TEXTURE_2D);
    prim_disable(GL_COLOR_MATERIAL);
    part_finish(); /* the shape collides from now on */
    part_select(0);
}

/* Puts the current entity where its label says, unless it has been placed
 * already. The server shares one world with every player: a player who
 * joins late gets each entity's state as it is on the server, and that state
 * may arrive before the entity's module has been fetched and builds it. An
 * entity that has never been placed stands at the origin. */
static inline void place_at_label(const float place[3]) {
    float now[3];
    part_get_position(now);
    if (now[0] == 0 && now[1] == 0 && now[2] == 0) part_set_position(place);
}

/* A fixed box (the floor, a wall), built when its entity is created from
 * its label "x y z half_x half_y half_z": the centre and the half extents.
 * Its picture repeats every 4 units. */
static inline void build_fixed_box(int entity, const char *name, const char *texture) {
    entity_open(entity, U3D_OPEN_EXCLUSIVE);
    entity_select(entity);

    char label[256];
    float place[3];
    struct box box = {{0, 0, 0}, 4, {1, 1, 1}, texture};
    entity_label(label);
    if (sscanf(label, "%f %f %f %f %f %f", &place[0], &place[1], &place[2], &box.half[0], &box.half[1],
               &box.half[2]) != 6) {
        char complaint[128];
        sprintf(complaint, "%s: the label is not \"x y z half_x half_y half_z\"", name);
        console_print(complaint);
        return;
    }
    part_set_position(place);
    entity_set_fixed(2); /* held still: nothing moves it, others slide on it */
    entity_set_name(name);
    build_box(&box);
    entity_set_visible(1);
    entity_set_active(1); /* the second of the two puts it in the world */
}

#endif
