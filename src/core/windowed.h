// The windowed client: the window, the GUI over the world, and the main
// loop that takes the window's messages, decodes textures and draws, until
// the window is closed (or SIGINT or SIGTERM arrives).
#pragma once

// After init_client: opens the window and the GUI, posts the start-up event
// and runs the main loop. The exit code: 0 when the window was closed, 1
// when no window could be opened. With show_fps, the frames drawn in each
// second go to standard output ("FPS: N"), for measurements.
int run_windowed(bool show_fps = false);

// Before init_client: whether a window can be shown at all. false after
// the start-up failure's message, with the hint to run headless.
bool windowed_display_available();

// The message box of a failed start-up, and the same text on stderr.
void report_start_up_failure();
