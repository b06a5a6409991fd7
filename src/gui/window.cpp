/*
 * Keeps the window tree: top-level windows and each parent's children sit in doubly linked lists,
 * newest at the head, where the last entry is drawn last and hit-tested first. Messages are plain
 * synchronous calls to a window's handler: creating a window sends GUI_CREATE, and destroying it
 * sends GUI_DESTROY before its children go and before it is unlinked. Focus and mouse capture live
 * in the parent, and capture is set along the whole ancestor chain so that each level's
 * gui_forward_mouse follows it. Timed messages wait in a global list until the caller polls
 * gui_run_timed_messages, and destroying a window drops any that are still pending for it.
 */
#include "gui/window.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>

#include "font/font.h"
#include "platform/clock.h"

// One pending timed message, in a doubly linked list; due is an absolute time on the 32-bit
// millisecond clock, so it can wrap.
struct GuiTimed {
    GuiTimed* next;
    GuiTimed* prev;
    GuiWindow* target;
    GuiMessage message;
    uint32_t due;
};

// gui_create_top inserts at the head, so the newest top-level window comes first.
static GuiWindow* g_top = nullptr;        // top-level windows
static GuiTimed* g_timed = nullptr;       // pending timed messages, newest first
static GuiTimed* g_delivering = nullptr;  // due ones taken off by gui_run_timed_messages
// When null, now_ms falls back to clock_ms.
static GuiClock g_clock = nullptr;

GuiWindow* gui_top_windows() { return g_top; }

// 1 means unhandled, and it is also the answer for a null window or a window without a handler.
int gui_send(GuiWindow* window, GuiMessage* message) {
    if (!window || !window->handler) return 1;
    return window->handler(window, message);
}

int gui_send_simple(GuiWindow* window, int32_t type, int32_t a, int32_t b, int32_t c, int32_t d) {
    GuiMessage message = {type, a, b, c, d, nullptr};
    return gui_send(window, &message);
}

GuiWindow* gui_create_top(GuiHandler handler, uint32_t flags, int32_t value) {
    // calloc leaves parent, focus, capture and the links null; a top-level window has no parent,
    // so gui_set_focus ignores it.
    auto* window = static_cast<GuiWindow*>(calloc(1, sizeof(GuiWindow)));
    if (!window) return nullptr;
    window->next = g_top;
    if (g_top) g_top->prev = window;
    g_top = window;
    window->handler = window->base_handler = handler;
    window->flags = flags;
    // The caller's value reaches the handler as message.a.
    GuiMessage create = {GUI_CREATE, value, 0, 0, 0, nullptr};
    gui_send(window, &create);
    return window;
}

GuiWindow* gui_create_child(GuiHandler handler, GuiWindow* parent, int32_t x, int32_t y,
                            int32_t width, int32_t height, uint32_t flags, const char* text) {
    if (!parent) return nullptr;
    auto* window = static_cast<GuiWindow*>(calloc(1, sizeof(GuiWindow)));
    if (!window) return nullptr;
    // The newest child lies at the bottom until it gets the focus.
    window->next = parent->first_child;
    if (parent->first_child) parent->first_child->prev = window;
    parent->first_child = window;
    window->parent = parent;
    window->x = x;
    window->y = y;
    // The client area starts as the whole window; a handler such as frame_handler narrows it while
    // it handles GUI_CREATE.
    window->width = window->client_width = width;
    window->height = window->client_height = height;
    window->flags = flags;
    window->handler = window->base_handler = handler;
    GuiMessage create = {GUI_CREATE, 0, 0, 0, 0, text};
    gui_send(window, &create);
    return window;
}

// Removing the first node moves the head on; the node's own links are left as they were.
static void unlink_timed(GuiTimed** head, GuiTimed* timed) {
    if (timed->prev)
        timed->prev->next = timed->next;
    else
        *head = timed->next;
    if (timed->next) timed->next->prev = timed->prev;
}

static void drop_timed(GuiTimed** head, const GuiWindow* window) {
    for (GuiTimed* timed = *head; timed;) {
        // Saved before free, because the node may be released in this pass.
        GuiTimed* next = timed->next;
        if (timed->target == window) {
            unlink_timed(head, timed);
            free(timed);
        }
        timed = next;
    }
}

// GUI_DESTROY goes out while the children still exist, then each child is destroyed in turn (each
// unlinks itself, which advances first_child), then the window leaves its list.
void gui_destroy_tree(GuiWindow* window, int32_t value) {
    if (!window) return;
    GuiMessage destroy = {GUI_DESTROY, value, 0, 0, 0, nullptr};
    gui_send(window, &destroy);
    while (window->first_child) gui_destroy_tree(window->first_child, value);
    GuiWindow* parent = window->parent;
    // A top-level window is unlinked from g_top only when it is the head; a later one is unlinked
    // through its prev link.
    if (window->prev)
        window->prev->next = window->next;
    else if (parent)
        parent->first_child = window->next;
    else if (g_top == window)
        g_top = window->next;
    if (window->next) window->next->prev = window->prev;
    if (parent) {
        // Clearing these keeps the parent from routing keys or the mouse to freed memory.
        if (parent->focus == window) parent->focus = nullptr;
        if (parent->capture == window) parent->capture = nullptr;
    }
    // Both lists are purged, since a handler can destroy a window while gui_run_timed_messages is
    // still delivering.
    drop_timed(&g_timed, window);
    drop_timed(&g_delivering, window);
    free(window);
}

void gui_destroy_top_windows() {
    while (g_top) gui_destroy_tree(g_top, 0);
}

void gui_move_window(GuiWindow* window, int32_t x, int32_t y) {
    if (!window) return;
    window->x = x;
    window->y = y;
    // Only notifies the handler; nothing is marked dirty here.
    gui_send_simple(window, GUI_MOVED);
}

void gui_resize_window(GuiWindow* window, int32_t width, int32_t height) {
    if (!window) return;
    window->width = width;
    window->height = height;
    gui_send_simple(window, GUI_RESIZED);
}

GuiWindow* gui_root_of(GuiWindow* window) {
    while (window && window->parent) window = window->parent;
    return window;
}

// The flag is kept on the root alone, so marking any window in a tree dirties the whole tree.
void gui_mark_dirty(GuiWindow* window) {
    GuiWindow* root = gui_root_of(window);
    if (root) root->flags |= GUI_DIRTY;
}

// Nothing happens without a parent or when the window already has the focus; the old focus gets
// GUI_FOCUS_LOST before the new one gets GUI_FOCUS_GAINED.
void gui_set_focus(GuiWindow* window) {
    GuiWindow* parent = window ? window->parent : nullptr;
    if (!parent || parent->focus == window) return;
    if (parent->focus) gui_send_simple(parent->focus, GUI_FOCUS_LOST);
    gui_send_simple(window, GUI_FOCUS_GAINED);
    if (window->next) {
        // Last among its siblings: drawn last, on top.
        GuiWindow* last = window->next;
        while (last->next) last = last->next;
        if (window->prev)
            window->prev->next = window->next;
        else
            parent->first_child = window->next;
        // Setting window->next->prev before the window is relinked keeps the list consistent: the
        // former next sibling takes the window's place.
        window->next->prev = window->prev;
        last->next = window;
        window->prev = last;
        window->next = nullptr;
    }
    parent->focus = window;
}

// Every level up to the root points at this path. For a button in a frame under the root, the
// root's capture is the frame and the frame's capture is the button.
void gui_capture_mouse(GuiWindow* window) {
    for (GuiWindow* child = window; child && child->parent; child = child->parent)
        child->parent->capture = child;
}

void gui_release_mouse(GuiWindow* window) {
    // Clears each ancestor's capture whether or not it pointed along this path.
    for (GuiWindow* child = window; child && child->parent; child = child->parent)
        child->parent->capture = nullptr;
}

// Looks only at the direct parent, so an ancestor whose capture is set along the chain does not
// count as holding it.
bool gui_has_capture(const GuiWindow* window) {
    return window && window->parent && window->parent->capture == window;
}

GuiWindow* gui_hit_child(GuiWindow* parent, int32_t x, int32_t y) {
    GuiWindow* child = parent ? parent->first_child : nullptr;
    if (!child) return nullptr;
    while (child->next) child = child->next;
    // Top-most first; hidden windows take the mouse as well.
    for (; child; child = child->prev)
        if (x >= child->x && x < child->x + child->width && y >= child->y &&
            y < child->y + child->height)
            return child;
    return nullptr;
}

int gui_forward_mouse(GuiWindow* window, const GuiMessage* message) {
    // Turns the position into window's client coordinates, then into the target's own; capture
    // wins over position, so a drag that leaves the target still reaches it.
    int32_t x = message->a - window->client_x;
    int32_t y = message->b - window->client_y;
    GuiWindow* target = window->capture ? window->capture : gui_hit_child(window, x, y);
    if (!target) return 1;
    GuiMessage forwarded = *message;
    forwarded.a = x - target->x;
    forwarded.b = y - target->y;
    return gui_send(target, &forwarded);
}

static uint32_t now_ms() { return g_clock ? g_clock() : clock_ms(); }

void gui_set_clock(GuiClock clock) { g_clock = clock; }

void gui_post_timed(GuiWindow* window, const GuiMessage* message, uint32_t delay_ms) {
    if (!window || !message) return;
    auto* timed = static_cast<GuiTimed*>(calloc(1, sizeof(GuiTimed)));
    if (!timed) return;
    timed->target = window;
    timed->message = *message;
    // Only the text pointer is cleared; the four numbers are copied as they are.
    timed->message.text = nullptr;  // not kept: it may be gone when the message is due
    timed->due = now_ms() + delay_ms;
    timed->next = g_timed;
    if (g_timed) g_timed->prev = timed;
    g_timed = timed;
}

void gui_run_timed_messages() {
    uint32_t now = now_ms();
    // The due ones move to a list of their own first: a handler may post
    // more (not due before the next run) or destroy windows (whose records
    // are dropped from both lists).
    GuiTimed* tail = nullptr;
    for (GuiTimed* timed = g_timed; timed;) {
        GuiTimed* next = timed->next;
        // Signed difference, so a due time across the wrap still fires: with due 0xFFFFFFF0 and
        // now 0x10 the difference is 0x20.
        if ((int32_t)(now - timed->due) >= 0) {
            unlink_timed(&g_timed, timed);
            timed->prev = tail;
            timed->next = nullptr;
            // Appended in scan order, so due messages are delivered newest posted first.
            if (tail)
                tail->next = timed;
            else
                g_delivering = timed;
            tail = timed;
        }
        timed = next;
    }
    while (GuiTimed* timed = g_delivering) {
        // The node is unlinked and freed, and its message copied, before the send, so a handler
        // that destroys windows or posts more never touches it.
        unlink_timed(&g_delivering, timed);
        GuiWindow* target = timed->target;
        GuiMessage message = timed->message;
        free(timed);
        gui_send(target, &message);
    }
}

GuiClipBox gui_clip_box(const GuiWindow* window) {
    int32_t x = window->x, y = window->y, width = window->width, height = window->height;
    // Works outward through the ancestors, cutting the box to an ancestor's client area when that
    // ancestor clips its children or the window clips to its parent, then moving it into the
    // ancestor's coordinates.
    for (const GuiWindow* q = window->parent; q; q = q->parent) {
        if ((q->flags & GUI_CLIP_CHILDREN) || (window->flags & GUI_CLIP_TO_PARENT)) {
            if (x < 0) {
                width += x;
                x = 0;
            }
            if (y < 0) {
                height += y;
                y = 0;
            }
            if (x + width >= q->client_width) width = q->client_width - x - 1;
            if (y + height >= q->client_height) height = q->client_height - y - 1;
        }
        x += q->client_x + q->x;
        y += q->client_y + q->y;
    }
    const GuiWindow* root = gui_root_of(const_cast<GuiWindow*>(window));
    // A window clipped away entirely gets an empty box (GL refuses a
    // negative one and would keep the previous box).
    return GuiClipBox{x, root->height - y - height, std::max(width + 1, 0),
                      std::max(height + 1, 0)};
}

void gui_set_clip(const GuiWindow* window) {
    GuiClipBox box = gui_clip_box(window);
    glScissor(box.x, box.y, box.width, box.height);
}

// Never below 1, so text lines always advance.
int gui_line_height() { return std::max(FontPixelSize + FontDescentGap, 1); }
