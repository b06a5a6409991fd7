// The root window: input routing, moving and resizing the top-level
// windows with the mouse, and drawing the GUI over the 3D picture.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdlib>

#include "gui/draw.h"
#include "gui/widgets.h"

// What a drag follows: DRAG_MOVE is the title bar, DRAG_WIDTH the right edge, DRAG_HEIGHT the
// bottom edge and DRAG_BOTH the bottom right corner.
enum DragMode { DRAG_NONE, DRAG_MOVE, DRAG_WIDTH, DRAG_HEIGHT, DRAG_BOTH };

// Resizing stops this far short of the client area's corner.
enum { RESIZE_BAND = 5, MINIMUM_EXTENT = 5 };

// Lives in root->data, allocated zeroed on GUI_CREATE, so mode starts as DRAG_NONE; pointer_x and
// pointer_y hold the last mouse move, where the software cursor is drawn.
struct RootDrag {
    int mode;
    int32_t grab_x, grab_y;  // the pointer relative to the window being moved
    int32_t pointer_x, pointer_y;
};

// Acts on the root's focused window, which button_down focused before setting the mode. The
// pointer becomes the new right or bottom edge: a window at x 100 with client_x 4 gets width 50
// for pointer x 150, but pointer x 108 gives 8, below 4 + 5, and is refused. DRAG_BOTH refuses
// each axis on its own.
static int drag(GuiWindow* root, RootDrag* state, int32_t x, int32_t y) {
    GuiWindow* window = root->focus;
    if (!window) return 0;
    int32_t width = x - window->x;
    int32_t height = y - window->y;
    bool width_fits = width >= window->client_x + MINIMUM_EXTENT;
    bool height_fits = height >= window->client_y + MINIMUM_EXTENT;
    switch (state->mode) {
        case DRAG_MOVE:
            // Keeps the grabbed point under the pointer: grabbed at (30, 10), pointer at (200, 50)
            // puts the window at (170, 40).
            gui_move_window(window, x - state->grab_x, y - state->grab_y);
            break;
        case DRAG_WIDTH:
            if (width_fits) gui_resize_window(window, width, window->height);
            break;
        case DRAG_HEIGHT:
            if (height_fits) gui_resize_window(window, window->width, height);
            break;
        case DRAG_BOTH:
            gui_resize_window(window, width_fits ? width : window->width,
                              height_fits ? height : window->height);
            break;
    }
    gui_mark_dirty(root);
    return 0;
}

// A captured mouse gets every press; otherwise a press on no window answers 1 (not used). The hit
// window is focused, and the press position relative to it picks the mode. For a 200 by 150
// window, (197, 100) is in the right band (x ≥ 195) and gives DRAG_WIDTH, and (197, 147) gives
// DRAG_BOTH.
static int button_down(GuiWindow* root, RootDrag* state, GuiMessage* message) {
    if (root->capture) {
        gui_forward_mouse(root, message);
        return 0;
    }
    GuiWindow* window = gui_hit_child(root, message->a, message->b);
    if (!window) return 1;
    gui_set_focus(window);
    int32_t x = message->a - window->x;
    int32_t y = message->b - window->y;
    int mode = DRAG_NONE;
    if ((window->flags & GUI_TITLED) && y <= GUI_TITLE_HEIGHT)
        mode = DRAG_MOVE;
    else if (y < window->height - RESIZE_BAND)
        mode = x < window->width - RESIZE_BAND ? DRAG_NONE : DRAG_WIDTH;
    else
        mode = x < window->width - RESIZE_BAND ? DRAG_HEIGHT : DRAG_BOTH;
    // A press that starts no drag, or any press when the state was never allocated, goes to the
    // window in its own coordinates.
    if (mode == DRAG_NONE || !state) {
        GuiMessage forwarded = *message;
        forwarded.a = x;
        forwarded.b = y;
        gui_send(window, &forwarded);
        return 0;
    }
    state->mode = mode;
    state->grab_x = x;
    state->grab_y = y;
    return 0;
}

static int button_up(GuiWindow* root, RootDrag* state, GuiMessage* message) {
    // The release that ends a drag belongs to no window.
    if (state && state->mode != DRAG_NONE) {
        state->mode = DRAG_NONE;
        return 0;
    }
    // Only with no capture and no window under the pointer; focus is dropped only when top-level
    // windows exist.
    if (!root->capture && !gui_hit_child(root, message->a, message->b)) {
        // A click on the 3D view.
        if (root->first_child) root->focus = nullptr;
        return 1;
    }
    gui_forward_mouse(root, message);
    return 0;
}

// Cyan triangles first, then black ones inset by a pixel or more over them, which leaves a cyan
// outline; the tip is at (x, y).
static void draw_software_cursor(int32_t x, int32_t y) {
    glColor3f(0, 1, 1);
    gui_fill_triangle(x, y, x + 13, y + 4, x + 4, y + 13);
    gui_fill_triangle(x + 8, y + 3, x + 17, y + 12, x + 12, y + 17);
    gui_fill_triangle(x + 12, y + 17, x + 3, y + 8, x + 8, y + 3);
    glColor3f(0, 0, 0);
    gui_fill_triangle(x + 1, y + 1, x + 11, y + 4, x + 4, y + 11);
    gui_fill_triangle(x + 8, y + 5, x + 15, y + 12, x + 12, y + 15);
    gui_fill_triangle(x + 12, y + 15, x + 5, y + 8, x + 8, y + 5);
}

// Everything the 3D scene set up is put back afterwards: attributes and
// both matrices.
static void draw(GuiWindow* root, const RootDrag* state) {
    // Cleared before the early return, so an unsized root also counts as drawn.
    root->flags &= ~GUI_DIRTY;
    // Not sized yet (or minimised): no projection to draw with.
    if (root->width <= 0 || root->height <= 0) return;
    // Paired with glPopAttrib at the end; every state change below must stay between the two.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);  // the text's y flip turns its triangles over
    glDisable(GL_BLEND);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(1, 0xFFFF);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Bottom is height and top is 0, so y grows downward in pixels from the top left, as window
    // positions do.
    gluOrtho2D(0, root->width, root->height, 0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_SCISSOR_TEST);
    // List order is drawing order: a later child is drawn over earlier ones, each clipped by
    // gui_set_clip and translated so it draws in its own coordinates.
    for (GuiWindow* child = root->first_child; child; child = child->next) {
        if (!(child->flags & GUI_SHOWN)) continue;
        gui_set_clip(child);
        glPushMatrix();
        glTranslatef((float)child->x, (float)child->y, 0);
        gui_send_simple(child, GUI_DRAW);
        glPopMatrix();
    }
    glDisable(GL_SCISSOR_TEST);
    // After the scissor test is off, so the pointer is never clipped, and last, so it is over
    // every window.
    if ((root->flags & GUI_SOFTWARE_CURSOR) && state)
        draw_software_cursor(state->pointer_x, state->pointer_y);
    // Pops in the reverse order of the pushes, leaving GL_PROJECTION as the current matrix mode.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
}

// The state pointer is read before the switch, so on GUI_CREATE it is still the old data. A failed
// allocation answers -1. Moves always record the pointer; during a drag they go to drag and not to
// any window. Keys go to the focused top-level window, or answer 1 when none has focus.
int root_handler(GuiWindow* root, GuiMessage* message) {
    auto* state = static_cast<RootDrag*>(root->data);
    switch (message->type) {
        case GUI_CREATE:
            root->data = calloc(1, sizeof(RootDrag));
            return root->data ? 0 : -1;
        case GUI_DESTROY:
            free(root->data);
            root->data = nullptr;
            return 0;
        case GUI_MOUSE_MOVE:
            if (state) {
                state->pointer_x = message->a;
                state->pointer_y = message->b;
                if (state->mode != DRAG_NONE) return drag(root, state, message->a, message->b);
            }
            return gui_forward_mouse(root, message);
        case GUI_BUTTON_DOWN:
            return button_down(root, state, message);
        case GUI_BUTTON_UP:
            return button_up(root, state, message);
        case GUI_RESIZED:
            // Its whole area is client area: windows clipped to their
            // parents are clipped to this.
            root->client_width = root->width;
            root->client_height = root->height;
            return 0;
        case GUI_KEY:
            return root->focus ? gui_send(root->focus, message) : 1;
        case GUI_DRAW:
            draw(root, state);
            return 0;
        default:
            return 1;
    }
}
