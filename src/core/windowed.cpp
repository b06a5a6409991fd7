/*
 * Runs the client in an SDL window. It checks for a display before start-up and reports a start-up
 * failure on stderr and in a message box. run_windowed starts the display, connects the Options
 * window's buttons to display functions and posts the start event. Each pass of its loop then
 * drains window messages, carries out a full-screen toggle, steps the textures, and runs the GUI's
 * timed work and draws a frame under the GUI lock. A closed window, the Quit button or a quit
 * signal ends the loop, which leads to client_shutdown and display_close.
 */
#include "core/windowed.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "core/client.h"
#include "gfx/display.h"
#include "gfx/input.h"
#include "gfx/render.h"
#include "gfx/textures_gl.h"
#include "gui/gui.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "world/console.h"
#include "world/events.h"
#include "world/world.h"

namespace {

// Set by the Options "Quit" button: the same as closing the window.
bool g_quit_requested = false;

// Read only by run_windowed's loop, once a pass, after the window messages are taken.
void quit_from_options() { g_quit_requested = true; }

// Registered with atexit; it takes the GUI lock so that no window is destroyed while another
// thread holds it.
void destroy_gui_at_exit() {
    RecursiveLockGuard gui(gui_lock());
    gui_destroy_all();
}

// Every waiting window message, without waiting. false once the window is
// to close.
bool take_window_messages() {
    SDL_Event event;
    bool open = true;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            // The loop keeps draining after a close, so every waiting message is still handled in
            // this pass.
            case SDL_QUIT: open = false; break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                    open = false;
                else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    display_size_changed(event.window.data1, event.window.data2);
                break;
            // Everything else, keys and mouse among it, goes to the input handler.
            default: input_handle_event(&event); break;
        }
    }
    return open;
}

}  // namespace

void report_start_up_failure() {
    fprintf(stderr, "Error in client initialization\n");
    // Fails at once where no box can be shown (no display).
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Error!", "Error in client initialization", nullptr);
}

bool windowed_display_available() {
    if (display_video_init() == 0) return true;
    // No thread runs yet, so the error box's forked helper is safe to start.
    report_start_up_failure();
    fprintf(stderr, "u3d: without a display, `u3d --headless` runs the client without a window\n");
    return false;
}

int run_windowed(bool show_fps) {
    quit_signals_install();
    // When the display fails, the shutdown is still requested before the error return.
    if (display_startup() != 0) {
        client_shutdown();
        return 1;
    }
    // atexit handlers run in reverse order of registration, so display_restore, registered after
    // this one, runs before the GUI is destroyed.
    atexit(destroy_gui_at_exit);
    {
        RecursiveLockGuard gui(gui_lock());
        static const GuiActions actions = {reset_fps_counter, switch_to_windowed, switch_to_full_screen,
                                           quit_from_options, [] { return display_state()->full_screen; }};
        gui_set_actions(&actions);
        gui_create_standard_windows();
    }
    update_viewport();
    atexit(display_restore);
    // Posted only once the GUI windows and the viewport are ready.
    post_client_event(CLIENT_EVENT_START, 0, 0, 0, nullptr, nullptr);

    uint32_t second_start = clock_ms();
    int frames_this_second = 0;
    for (;;) {
        bool open = take_window_messages();
        if (!open || g_quit_requested || quit_signal_received()) break;
        // Native 209 asked for the other display mode.
        if (take_full_screen_toggle()) {
            flip_full_screen();
            RecursiveLockGuard gui(gui_lock());
            gui_show_display_mode(display_state()->full_screen);
        }
        texture_step();
        {
            RecursiveLockGuard gui(gui_lock());
            gui_run_timed();
            render_frame();
        }
        if (show_fps) {
            ++frames_this_second;
            if (clock_ms() - second_start >= 1000) {
                printf("FPS: %d\n", frames_this_second);
                fflush(stdout);
                frames_this_second = 0;
                // The window is advanced by exactly 1000 instead of being reset to the current
                // time, so slow frames cause no drift: a check at 1030 ms starts the next count at
                // 1000 and reports again at 2000.
                second_start += 1000;
            }
        }
        yield_thread();
    }
    // Reached on every way out of the loop.
    client_shutdown();
    display_close();
    return 0;
}
