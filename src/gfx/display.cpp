#include "gfx/display.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "font/font.h"
#include "gfx/textures_gl.h"
#include "gui/gui.h"
#include "platform/client_dir.h"
#include "world/console.h"

const char kWindowTitle[] = "Unnamed 3D Engine!";

static DisplayState g_display;
// The 800 x 600 mode found by the last successful enter_full_screen_mode.
static SDL_DisplayMode g_full_screen_mode;

DisplayState* display_state() { return &g_display; }

static void read_screen_size() {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        g_display.screen_width = mode.w;
        g_display.screen_height = mode.h;
    }
}

// Double-buffered RGBA with 24 colour bits and 16 depth bits, in a context
// that keeps the fixed-function pipeline.
static void set_pixel_format() {
    if (g_display.attributes_set) return;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    g_display.attributes_set = true;
}

void init_gl_state() {
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_STIPPLE);
    glEnable(GL_NORMALIZE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Aspect 1.0, not the window's: the picture stretches with the window.
    gluPerspective(60.0, 1.0, 0.5, 5000.0);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glShadeModel(GL_SMOOTH);
    const GLfloat position[4] = {0.0f, 10.0f, 0.0f, 0.0f};  // directional, from +Y
    const GLfloat ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glLineStipple(1, 0xFFFF);
}

void update_viewport() {
    RecursiveLockGuard gui(gui_lock());
    GuiWindow* root = gui_root();
    int width = g_display.client_width, height = g_display.client_height;
    if (!root || width == 0 || height == 0) return;
    glViewport(0, 0, width, height);
    gui_resize_window(root, width, height);
    // The Console spans the bottom, Downloads sits in the top right corner.
    if (GuiWindow* console = gui_console_window()) {
        gui_resize_window(console, width, console->height);
        gui_move_window(console, 0, std::max(0, height - console->height));
    }
    if (GuiWindow* downloads = gui_downloads_window())
        gui_move_window(downloads, std::max(0, width - downloads->width), 0);
}

void display_size_changed(int width, int height) {
    g_display.client_width = width;
    g_display.client_height = height;
    update_viewport();
}

static std::string font_path() { return std::string(client_directory()) + "arialbd.ttf"; }

// The creation sequence of every window: context, font, GL state, size and
// GUI layout, cursor, textures.
static bool create_main_window(bool full_screen) {
    set_pixel_format();
    int x, y, width, height;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (full_screen) {
        x = 0;
        y = 0;
        width = g_display.screen_width;
        height = g_display.screen_height;
        flags |= SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS;
    } else {
        x = (g_display.screen_width - WINDOW_WIDTH) / 2;
        y = (g_display.screen_height - WINDOW_HEIGHT) / 2;
        width = WINDOW_WIDTH;
        height = WINDOW_HEIGHT;
        flags |= SDL_WINDOW_RESIZABLE;
    }
    SDL_Window* window = SDL_CreateWindow(kWindowTitle, x, y, width, height, flags);
    if (!window) {
        fprintf(stderr, "u3d: can't create the window: %s\n", SDL_GetError());
        return false;
    }
    if (full_screen && SDL_SetWindowDisplayMode(window, &g_full_screen_mode) != 0) {
        SDL_DestroyWindow(window);
        return false;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        fprintf(stderr, "u3d: can't create a GL context: %s\n", SDL_GetError());
        SDL_DestroyWindow(window);
        return false;
    }
    SDL_GL_MakeCurrent(window, context);
    g_display.window = window;
    g_display.gl_context = context;
    g_display.full_screen = full_screen;
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);

    RecursiveLockGuard gui(gui_lock());
    gui_load_font(font_path().c_str(), GUI_FONT_SIZE);
    init_gl_state();
    SDL_GL_GetDrawableSize(window, &g_display.client_width, &g_display.client_height);
    update_viewport();
    if (gui_root()) {
        gui_set_software_cursor(full_screen);
        SDL_ShowCursor(full_screen ? SDL_DISABLE : SDL_ENABLE);
    }
    reload_textures();
    return true;
}

static void destroy_main_window() {
    if (!g_display.window) return;
    {
        RecursiveLockGuard gui(gui_lock());
        gui_discard_font();  // its display lists belong to this context
    }
    SDL_GL_MakeCurrent(g_display.window, nullptr);
    SDL_GL_DeleteContext(g_display.gl_context);
    SDL_DestroyWindow(g_display.window);
    g_display.window = nullptr;
    g_display.gl_context = nullptr;
}

// The video drivers that put a window on a screen. Left to itself SDL
// falls back to "offscreen" without a display, and the client would run
// unseen. Wayland is tried only where a compositor can be: without its
// runtime directory the library only complains on stderr.
static std::string window_drivers() {
    std::string drivers = "x11";
    if (getenv("WAYLAND_DISPLAY") || getenv("XDG_RUNTIME_DIR")) drivers += ",wayland";
    return drivers;
}

int display_video_init() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the main loop has its own
    // A driver named in SDL_VIDEODRIVER is the user's choice, taken as it is.
    const char* chosen = getenv("SDL_VIDEODRIVER");
    if (!chosen || !*chosen) SDL_SetHint(SDL_HINT_VIDEODRIVER, window_drivers().c_str());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "u3d: no display to open the window on (%s)\n", SDL_GetError());
        return 1;
    }
    return 0;
}

int display_startup() {
    if (display_video_init() != 0) return 1;
    read_screen_size();
    if (!create_main_window(false)) return 1;
    SDL_StartTextInput();
    return 0;
}

bool enter_full_screen_mode() {
    // The first mode the display offers, at 800 x 600: refused unless the
    // display has that size.
    SDL_DisplayMode wanted, found;
    if (SDL_GetDisplayMode(0, 0, &wanted) == 0) {
        wanted.w = FULL_SCREEN_WIDTH;
        wanted.h = FULL_SCREEN_HEIGHT;
        if (SDL_GetClosestDisplayMode(0, &wanted, &found) && found.w == FULL_SCREEN_WIDTH &&
            found.h == FULL_SCREEN_HEIGHT) {
            g_full_screen_mode = found;
            return true;
        }
    }
    console_write("CDS failed");
    return false;
}

static void become_windowed() {
    destroy_main_window();
    read_screen_size();
    g_display.full_screen = false;
    create_main_window(false);
}

static void become_full_screen() {
    destroy_main_window();
    g_display.screen_width = g_full_screen_mode.w;
    g_display.screen_height = g_full_screen_mode.h;
    if (!create_main_window(true)) {
        // The mode was offered but the window could not have it: back to a
        // window, as if the change had been refused.
        console_write("CDS failed");
        read_screen_size();
        create_main_window(false);
    }
}

void switch_to_windowed() {
    if (!g_display.full_screen) return;
    become_windowed();
}

void switch_to_full_screen() {
    if (g_display.full_screen) return;
    if (!enter_full_screen_mode()) return;
    become_full_screen();
}

void flip_full_screen() {
    if (g_display.full_screen)
        become_windowed();
    else if (enter_full_screen_mode())
        become_full_screen();
}

void display_swap() {
    if (g_display.window) SDL_GL_SwapWindow(g_display.window);
}

void display_close() { destroy_main_window(); }

void display_restore() {
    destroy_main_window();
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
