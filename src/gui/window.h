// The GUI toolkit's core: windows drawn with OpenGL over the 3D view, and
// the messages that make them work.
//
// A GuiWindow is a rectangle with a handler. Everything a window does -
// creation, drawing, mouse, keys, focus, timers - arrives as a GuiMessage
// passed to that handler, which answers 0 when it used the message and 1
// when it did not. Windows form a tree: a root covering the OS window owns
// the top-level frames (Console, Options, Downloads), which own their
// widgets. Siblings are drawn first to last, so the last lies on top; each
// level keeps its own focus (the child that gets keys) and capture (the
// child on the way to the window that holds the mouse).
//
// All of it runs on the main thread with the GuiLock (gui_lock()) held.
#pragma once

#include <cstdint>

struct GuiWindow;

// One message. Coordinates are in the receiver's own pixels, y downward.
// `text` carries the initial text or title of a child window on creation
// (message 1); the five numbers are as listed with the message types.
struct GuiMessage {
    int32_t type;
    int32_t a;  // x; the value of create (top level), destroy and activate
    int32_t b;  // y
    int32_t c;  // mouse button (1 left, 2 right, 3 middle); a key's character
    int32_t d;  // a key's special code (GuiSpecialKey)
    const char* text;
};

enum GuiMessageType {
    GUI_CREATE = 1,       // text = initial text or title; a = value (top level)
    GUI_DESTROY = 2,      // a = value passed to gui_destroy_tree; before the children
    GUI_RESIZED = 3,      // after width and height were set
    GUI_MOVED = 4,        // after x and y were set
    GUI_MOUSE_MOVE = 5,   // a, b
    GUI_BUTTON_DOWN = 6,  // a, b, c
    GUI_BUTTON_UP = 7,    // a, b, c
    GUI_KEY = 8,          // c = character (0 none), d = special key
    GUI_DRAW = 9,         // the parent draws the window, translated to its corner
    GUI_FOCUS_GAINED = 10,
    GUI_FOCUS_LOST = 11,
    GUI_ACTIVATE = 12,        // a = value: Enter in a one-line edit, a button click
    GUI_SCROLL_REPEAT = 100,  // the edit widget's timed scroll-arrow repeat
};

enum GuiSpecialKey {
    GUI_KEY_NONE = 0,
    GUI_KEY_LEFT = 1,
    GUI_KEY_RIGHT = 2,
    GUI_KEY_UP = 3,
    GUI_KEY_DOWN = 4
};

enum GuiFlags : uint32_t {
    GUI_SHOWN = 0x1,              // the parent draws it (it is hit-tested either way)
    GUI_TITLED = 0x2,             // frame with a 16-pixel title bar to drag it by
    GUI_CLIP_TO_PARENT = 0x4,     // clipped to every ancestor's client area
    GUI_CLIP_CHILDREN = 0x8,      // children clipped to this window's client area
    GUI_DIRTY = 0x10,             // on the root: something changed since the last draw
    GUI_SCROLL_BAR = 0x100,       // text widgets: a 10-pixel scroll bar on the right
    GUI_SOFTWARE_CURSOR = 0x100,  // on the root: draw the pointer (full screen)
    GUI_READ_ONLY = 0x1000,       // text edit ignores typing
    GUI_MULTI_LINE = 0x2000,      // text edit wraps and keeps several lines
};

enum { GUI_TITLE_HEIGHT = 16 };

typedef int (*GuiHandler)(GuiWindow* window, GuiMessage* message);

struct GuiWindow {
    GuiWindow* next;  // next sibling: drawn later, lies above
    GuiWindow* prev;
    GuiWindow* first_child;  // bottom-most child
    GuiWindow* parent;       // none for top-level windows
    GuiWindow* focus;        // the child that has the focus
    GuiWindow* capture;      // the child on the path to the mouse holder
    int32_t x, y;            // in the parent's client area
    int32_t width, height;
    int32_t client_x, client_y;  // client area offset: (0, 16) for titled frames
    int32_t client_width, client_height;
    uint32_t flags;
    float text_colour[3];  // title bar of frames, text of widgets
    float back_colour[3];
    void* data;  // the handler's record: made on create, freed on destroy
    GuiHandler handler;
    // The handler the window was created with, or the kind of widget it is
    // (widgets set their own on create: a window whose handler wraps a
    // widget's is still recognised as that widget).
    GuiHandler base_handler;
};

// A new top-level window, pushed at the head of the top-level list, with
// message 1 (a = value). None when it cannot be allocated.
GuiWindow* gui_create_top(GuiHandler handler, uint32_t flags, int32_t value);
// A new child, linked as the parent's first (bottom-most) child, with
// message 1 (text = text). None without a parent.
GuiWindow* gui_create_child(GuiHandler handler, GuiWindow* parent, int32_t x, int32_t y,
                            int32_t width, int32_t height, uint32_t flags, const char* text);
// Message 2, then the children the same way; unlinks and frees the window
// and drops its pending timed messages.
void gui_destroy_tree(GuiWindow* window, int32_t value);
// Destroys every top-level window (exit).
void gui_destroy_top_windows();
GuiWindow* gui_top_windows();

int gui_send(GuiWindow* window, GuiMessage* message);
// A message with just these numbers.
int gui_send_simple(GuiWindow* window, int32_t type, int32_t a = 0, int32_t b = 0, int32_t c = 0,
                    int32_t d = 0);

void gui_move_window(GuiWindow* window, int32_t x, int32_t y);             // then message 4
void gui_resize_window(GuiWindow* window, int32_t width, int32_t height);  // then message 3
GuiWindow* gui_root_of(GuiWindow* window);
void gui_mark_dirty(GuiWindow* window);

// Focus within the window's parent: the old focus gets 11, the window 10,
// and it moves to the end of its siblings (on top).
void gui_set_focus(GuiWindow* window);
void gui_capture_mouse(GuiWindow* window);
void gui_release_mouse(GuiWindow* window);
// True while the window's parent routes the mouse to it.
bool gui_has_capture(const GuiWindow* window);

// The top-most child under (x, y) of the parent's client area, hidden ones
// included; none when nothing is there.
GuiWindow* gui_hit_child(GuiWindow* parent, int32_t x, int32_t y);
// Mouse messages 5-7 (in the window's coordinates) to the captured child,
// else to the child under the point, in that child's coordinates (the
// window's client offset taken off first). 1 when there is no such child,
// else the child's answer.
int gui_forward_mouse(GuiWindow* window, const GuiMessage* message);

// Timed messages: a copy of the message (without its text) reaches the
// window's handler on the first gui_run_timed_messages whose clock reading
// reaches now + delay. Destroying the window drops them.
void gui_post_timed(GuiWindow* window, const GuiMessage* message, uint32_t delay_ms);
void gui_run_timed_messages();
// The clock timed messages use (milliseconds); none: the process clock.
typedef uint32_t (*GuiClock)();
void gui_set_clock(GuiClock clock);

// The scissor box that clips the window (GL coordinates, y up).
struct GuiClipBox {
    int32_t x, y, width, height;
};
GuiClipBox gui_clip_box(const GuiWindow* window);
void gui_set_clip(const GuiWindow* window);

// Pixels from one text line to the next (never below 1).
int gui_line_height();
