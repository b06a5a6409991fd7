#include "world/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/client_dir.h"
#include "platform/confined_files.h"
#include "platform/printable.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "world/events.h"

enum { CONSOLE_BUFFER_SIZE = 1024, CONSOLE_LINE_LIMIT = 1023 };

GuiMutex g_gui_lock;
static ConsoleSink g_sink GUARDED_BY(g_gui_lock) = nullptr;
static void* g_sink_user GUARDED_BY(g_gui_lock) = nullptr;

// The LogLock: a leaf; the GuiLock is never taken under it.
static Mutex g_log_lock ACQUIRED_AFTER(g_gui_lock, g_locks->part_pool);
static FILE* g_log_file GUARDED_BY(g_log_lock) = nullptr;
static std::string g_log_name GUARDED_BY(g_log_lock);  // the name it was opened by

GuiMutex& gui_lock() { return g_gui_lock; }

void console_set_sink(ConsoleSink sink, void* user) {
    RecursiveLockGuard hold(g_gui_lock);
    g_sink = sink;
    g_sink_user = user;
}

void console_write(const char* text) {
    if (!text) return;
    RecursiveLockGuard hold(g_gui_lock);
    if (shutdown_requested() || !g_sink) return;
    g_sink(text, g_sink_user);
}

void console_printf(const char* format, ...) {
    char buffer[CONSOLE_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    console_write(buffer);
}

void log_printf(const char* format, ...) {
    LockGuard hold(g_log_lock);
    if (!g_log_file) return;
    va_list arguments;
    va_start(arguments, format);
    std::string text = format_text(format, arguments);
    va_end(arguments);
    // The message's own line end stays; a line break or control character
    // inside it (an entity's name, say) is written escaped, so that text
    // from a module never begins a line of the log.
    bool line_end = !text.empty() && text.back() == '\n';
    if (line_end) text.pop_back();
    fputs(printable_text(text).c_str(), g_log_file);
    if (line_end) fputc('\n', g_log_file);
    fflush(g_log_file);
}

// A name like any a module gives (no way out of the client directory, no
// link followed, none of the client's own files); the log in use is
// protected from downloads and modules, but may be started afresh.
static void open_log(const char* name) {
    std::string path = std::string(client_directory()) + name;
    bool opened;
    {
        LockGuard hold(g_log_lock);
        confined_set_log_name(nullptr);
        FILE* file = confined_fopen(name, "w");
        opened = file != nullptr;
        if (opened) {
            if (g_log_file) fclose(g_log_file);
            g_log_file = file;
            g_log_name = name;
        }
        confined_set_log_name(g_log_name.c_str());
    }
    // The Console after the LogLock: the GuiLock is never taken under it.
    if (opened)
        console_printf("Logging to %s", path.c_str());
    else
        console_printf("Can't open %s", path.c_str());
}

void console_enter_line(const char* line) {
    // A line is at most 1023 characters: what is longer is cut.
    char copy[CONSOLE_LINE_LIMIT + 1];
    snprintf(copy, sizeof copy, "%s", line ? line : "");
    if (strncmp(copy, "log ", 4) == 0)
        open_log(copy + 4);
    else
        post_client_event(CLIENT_EVENT_LINE, 0, 0, 0, copy, nullptr);
}

void log_close() {
    LockGuard hold(g_log_lock);
    if (g_log_file) fclose(g_log_file);
    g_log_file = nullptr;
    g_log_name.clear();
    confined_set_log_name(nullptr);
}
