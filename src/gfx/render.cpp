#include "gfx/render.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdio>
#include <cstring>

#include "gfx/display.h"
#include "gui/gui.h"
#include "motion/motion.h"
#include "physics/vecmat.h"
#include "platform/clock.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/locks.h"
#include "world/placement.h"
#include "world/textures.h"
#include "world/world_state.h"

enum { SELECTION_BUFFER_NAMES = 1024 };

static int g_frame_count = 0;
static uint32_t g_fps_start = 0;

void reset_fps_counter() {
    g_frame_count = 0;
    g_fps_start = clock_ms();
}

int frames_per_second() {
    uint32_t elapsed = clock_ms() - g_fps_start;
    if (elapsed == 0) return 0;
    return (int)((float)g_frame_count / (float)elapsed * 1000.0f);
}

void render_frame() {
    ++g_frame_count;
    char text[32];
    snprintf(text, sizeof text, "FPS: %d", frames_per_second());
    gui_set_fps_text(text);
    render_scene(GL_RENDER);
    if (GuiWindow* root = gui_root()) {
        GuiMessage draw{};
        draw.type = GUI_DRAW;
        gui_send(root, &draw);
    }
    display_swap();
}

// One drawing command, as GL takes it; `open` tracks begin/end.
static void issue(const Primitive& p, bool* open) {
    const float* o = p.operands;
    switch (p.type) {
        case PRIM_BEGIN:
            glBegin((GLenum)(int)o[0]);
            *open = true;
            break;
        case PRIM_END:
            glEnd();
            *open = false;
            break;
        case PRIM_VERTEX: glVertex3f(o[0], o[1], o[2]); break;
        case PRIM_COLOR: glColor3f(o[0], o[1], o[2]); break;
        case PRIM_ENABLE: glEnable((GLenum)(int)o[0]); break;
        case PRIM_DISABLE: glDisable((GLenum)(int)o[0]); break;
        case PRIM_TEXCOORD: glTexCoord2f(o[0], o[1]); break;
        case PRIM_TEXTURE:
            // A texture whose file has not arrived binds the default one.
            glBindTexture(GL_TEXTURE_2D, p.texture ? p.texture->gl_name.load() : 0);
            break;
        case PRIM_NORMAL: glNormal3f(o[0], o[1], o[2]); break;
        case PRIM_MATERIAL: glMaterialfv((GLenum)(int)o[0], (GLenum)(int)o[1], o + 2); break;
        default: break;
    }
}

void render_part_chain(unsigned mode, EntityPart* part) {
    while (part) {
        // A root part has no pool index to be named by: it loads name 0, so
        // that its geometry is not taken for the part drawn before it.
        if (mode == GL_SELECT) glLoadName((GLuint)part->poolIndex);
        glPushMatrix();
        glTranslated(part->position.x, part->position.y, part->position.z);
        // Most parts are not turned: GL is spared the product (and, with
        // lighting, the inverse it keeps for the normals).
        if (memcmp(&part->orientation, &matrix_identity, sizeof(Matrix)) != 0) glMultMatrixd(part->orientation.m);
        bool open = false;
        for (const Primitive& primitive : part->primitives) issue(primitive, &open);
        if (open) glEnd();
        if (part->firstChild) render_part_chain(mode, pool_part(part->firstChild));
        glPopMatrix();
        part = part->nextSibling ? pool_part(part->nextSibling) : nullptr;
    }
}

static void draw_entity(unsigned mode, Entity* entity) REQUIRES(g_locks->draw, g_locks->state, g_locks->part_pool) {
    if (entity_in_world(entity)) render_part_chain(mode, &entity->root);
}

void render_scene(unsigned mode) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!g_world || !g_locks) return;
    // What the tick and the natives change: drawing lists, motion state,
    // the entity list and grid, the part links, in the world's lock order.
    LockGuard draw(g_locks->draw);
    LockGuard state(g_locks->state);
    LockGuard list(g_locks->entity_list);
    Entity* a = avatar();
    if (!a || !g_world->entities) return;
    compute_axes(a);  // the axes the view angles turn about
    glPushMatrix();
    Matrix inverse;
    matrix_inverse_orientation(&inverse, &a->root.orientation);
    glMultMatrixd(inverse.m);
    const ViewAngles* view = view_angles();
    const Vector* axes[3] = {&a->axisRight, &a->axisUp, &a->axisForward};
    for (int i = 0; i < 3; ++i)
        if (view->angle[i] != 0.0) glRotatef((float)view->angle[i], (float)axes[i]->x, (float)axes[i]->y, (float)axes[i]->z);
    glTranslated(-a->root.position.x, -a->root.position.y, -a->root.position.z);

    LockGuard pool(g_locks->part_pool);
    for (Entity* e = g_world->unbounded; e; e = e->cellNext) draw_entity(mode, e);
    const WorldGrid& grid = g_world->grid;
    // An avatar filed in no cell has no neighbours to draw.
    if (grid.set && a->cell >= 0) {
        const int64_t cells = (int64_t)grid.cells.size();
        for (int64_t offset : grid.neighbourOffsets) {
            int64_t cell = a->cell + offset;
            if (cell < 0 || cell >= cells) continue;
            for (Entity* e = grid.cells[(size_t)cell]; e; e = e->cellNext)
                if (e != a) draw_entity(mode, e);
        }
    }
    glPopMatrix();
}

bool pick_part_at(int x, int y, int32_t* entity_id, int32_t* part_number) {
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    static GLuint buffer[SELECTION_BUFFER_NAMES];
    glSelectBuffer(SELECTION_BUFFER_NAMES, buffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    glPushName(0);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluPickMatrix(x, viewport[3] - y, 1.0, 1.0, viewport);
    gluPerspective(60.0, 1.0, 0.5, 5000.0);
    glMatrixMode(GL_MODELVIEW);
    render_scene(GL_SELECT);
    GLint hits = glRenderMode(GL_RENDER);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    // Each record: name count, minimum depth, maximum depth, the names.
    GLuint best_name = 0, best_depth = 0;
    bool found = false;
    size_t at = 0;
    for (GLint i = 0; i < hits && at + 3 <= SELECTION_BUFFER_NAMES; ++i) {
        GLuint count = buffer[at], depth = buffer[at + 1];
        if (count > 0 && at + 3 + count <= SELECTION_BUFFER_NAMES) {
            GLuint name = buffer[at + 3];
            if (name != 0 && (!found || depth < best_depth)) {
                found = true;
                best_name = name;
                best_depth = depth;
            }
        }
        at += 3 + count;
    }
    if (!found) return false;
    LockGuard list(g_locks->entity_list);
    LockGuard pool(g_locks->part_pool);
    EntityPart* part = pool_part((int32_t)best_name);
    if (!part || !part->entity) return false;
    *entity_id = part->entity->id;
    *part_number = part->number;
    return true;
}

void pick_at(int x, int y) {
    if (!display_state()->window) return;  // no GL context to pick in
    int32_t id, number;
    if (pick_part_at(x, y, &id, &number)) post_client_event(CLIENT_EVENT_PICK, id, number, 0, nullptr, nullptr);
}
