#include "platform/signals.h"

#include <atomic>
#include <csignal>

// The signal may arrive on any thread while the main thread reads the flag:
// a lock-free atomic is both safe in the handler and free of a data race
// (volatile sig_atomic_t is only the former, and only for one thread).
static std::atomic<int> g_quit{0};
static_assert(std::atomic<int>::is_always_lock_free);

static void on_quit(int) { g_quit.store(1); }

void quit_signals_install() {
    struct sigaction action {};
    action.sa_handler = on_quit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool quit_signal_received() { return g_quit.load() != 0; }
