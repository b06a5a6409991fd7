#include "core/headless.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "core/client.h"
#include "platform/clock.h"
#include "platform/printable.h"
#include "platform/signals.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "world/console.h"
#include "world/events.h"
#include "world/textures.h"
#include "world/world.h"

namespace {

// Shown, not obeyed: a server's escape sequences and line breaks come out
// as text (\x1B, \x0A), one Console line to one output line.
void print_line(const char* line, void*) {
    fputs(printable_text(line).c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// Lines from standard input are handed over under this lock, which the
// shutdown takes too, so that none arrives once the world is going away. A
// line is entered under it: the LogLock, the GuiLock and the client-event
// queue's lock come after it.
Mutex g_input_lock ACQUIRED_BEFORE(g_gui_lock);
bool g_input_closed GUARDED_BY(g_input_lock) = false;

void read_standard_input() {
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        size_t length = strcspn(line, "\r\n");
        bool whole = line[length] != 0;
        line[length] = 0;
        {
            LockGuard hold(g_input_lock);
            if (g_input_closed) return;
            console_enter_line(line);
        }
        // The rest of a line longer than the buffer is dropped.
        while (!whole && fgets(line, sizeof line, stdin)) whole = strchr(line, '\n') != nullptr;
    }
}

}  // namespace

int run_headless() {
    console_set_sink(print_line, nullptr);
    quit_signals_install();
    std::thread(read_standard_input).detach();
    post_client_event(CLIENT_EVENT_START, 0, 0, 0, nullptr, nullptr);
    while (!shutdown_requested() && !quit_signal_received()) {
        // Textures are fetched but never decoded without GL.
        while (texture_queue_take()) {
        }
        take_full_screen_toggle();
        sleep_ms(10);
    }
    {
        LockGuard hold(g_input_lock);
        g_input_closed = true;
    }
    client_shutdown();
    return 0;
}
