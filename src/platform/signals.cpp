#include "platform/signals.h"

#include <csignal>

static volatile sig_atomic_t g_quit = 0;

static void on_quit(int) { g_quit = 1; }

void quit_signals_install() {
    struct sigaction action {};
    action.sa_handler = on_quit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool quit_signal_received() { return g_quit != 0; }
