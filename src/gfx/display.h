// The client's one window and its GL context.
//
// Two shapes: a 500 x 380 window centred on the screen, and a borderless
// window over the whole screen after a change of display mode to 800 x 600.
// Every switch between them destroys the window and creates a new one, and
// every new window has a new GL context: so each creation loads the GUI font
// and every registered texture again. All of it runs on the main thread,
// which alone makes GL calls.
#pragma once

struct SDL_Window;

struct DisplayState {
    SDL_Window* window = nullptr;
    void* gl_context = nullptr;  // SDL_GLContext
    bool full_screen = false;
    int screen_width = 0, screen_height = 0;  // re-read before each creation
    int client_width = 0, client_height = 0;  // drawing size in pixels
    bool attributes_set = false;  // the fixed pixel format, chosen once
};
DisplayState* display_state();

enum {
    WINDOW_WIDTH = 500,
    WINDOW_HEIGHT = 380,
    FULL_SCREEN_WIDTH = 800,
    FULL_SCREEN_HEIGHT = 600,
    GUI_FONT_SIZE = 10,
};
extern const char kWindowTitle[];  // "Unnamed 3D Engine!"

// SDL's video with a driver that shows windows (x11, wayland; or the one
// SDL_VIDEODRIVER names). 0, or 1 after a message on stderr. Done once.
int display_video_init();
// SDL's video, the screen size and the start-up window. 0, or 1 after a
// message on stderr (no display, no GL context).
int display_startup();
// The fixed GL state of every new context.
void init_gl_state();
// Applies the drawing size to GL and lays out the GUI over it; nothing
// while the GUI does not exist or a size is 0.
void update_viewport();
// A size change reported for the window.
void display_size_changed(int width, int height);

// Whether the 800 x 600 mode can be had; "CDS failed" on the Console if not.
bool enter_full_screen_mode();
// The Options radio buttons, and native 209's flip (taken by the main loop).
void switch_to_windowed();
void switch_to_full_screen();
void flip_full_screen();

// Presents the frame drawn.
void display_swap();
// The close: the context and the window go (the main loop then ends).
void display_close();
// At exit: the window if still there, and SDL's video (which gives the
// desktop its display mode back).
void display_restore();
