// The GUI as the window code and the main loop use it: the standard windows
// (Console, Options, Downloads) under one root, the per-frame step, and the
// hooks from the Options window back to the window code.
//
// Every call is made on the main thread with the GuiLock (gui_lock() of
// world/console.h) held (the two that create and destroy the windows take
// it); so are gui_load_font and gui_discard_font, since console lines from
// other threads are measured with the font.
//
// Input reaches the GUI as messages sent to the root with gui_send: 5 mouse
// move, 6 button down, 7 button up (a, b = position, c = button), 8 key
// (c = character, d = special key); 9 draws the whole GUI over the current
// frame, saving and restoring the GL state it changes. An answer of 1 means
// no window used the message (a left button released over no window is a
// click on the 3D view).
#pragma once

#include "font/font.h"
#include "gui/window.h"
#include "world/console.h"

// Windows the window code places: update_viewport resizes the root to the
// drawing size, stretches the Console over the bottom and puts Downloads in
// the top right corner (gui_resize_window, gui_move_window).
GuiWindow* gui_root() REQUIRES(gui_lock());
GuiWindow* gui_console_window() REQUIRES(gui_lock());
GuiWindow* gui_downloads_window() REQUIRES(gui_lock());
GuiWindow* gui_options_window() REQUIRES(gui_lock());
// The Console's output (multi-line, read-only) and input line.
GuiWindow* gui_console_output() REQUIRES(gui_lock());
GuiWindow* gui_console_input() REQUIRES(gui_lock());

// The root, then "Options", "Downloads" (hidden) and "Console" (focused, on
// top); from then on console lines appear in the Console output.
void gui_create_standard_windows() EXCLUDES_LOCKS_AFTER_GUI;
// Stops the console output going to the Console and destroys every window
// (exit).
void gui_destroy_all() EXCLUDES_LOCKS_AFTER_GUI;
// Once per frame before drawing: brings the Downloads window up to date with
// the file transfer and delivers the due timed messages.
void gui_run_timed() REQUIRES(gui_lock());

// True while typing goes to the Console (keys then do not steer).
bool gui_console_has_focus() REQUIRES(gui_lock());
// The pointer drawn by the GUI (full screen, where the system's is hidden).
void gui_set_software_cursor(bool on) REQUIRES(gui_lock());
void gui_set_fps_text(const char* text) REQUIRES(gui_lock());

// What the Options buttons do; a missing action does nothing.
struct GuiActions {
    void (*reset_fps)();              // "Reset FPS"
    void (*switch_to_windowed)();     // "Windowed"
    void (*switch_to_full_screen)();  // "Full screen"
    void (*quit)();                   // "Quit"
    bool (*full_screen)();            // the mode the window is in after a switch
};
// Copied; none clears them.
void gui_set_actions(const GuiActions* actions) REQUIRES(gui_lock());
// Options shows this mode as selected ("Full screen" or "Windowed"), without
// asking for it: after a switch that did not come from its buttons.
void gui_show_display_mode(bool full_screen) REQUIRES(gui_lock());
