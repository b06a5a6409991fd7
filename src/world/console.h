// The Console and the log, as every part of the client reports through them.
//
// console_write hands each line to whoever shows the Console (the GUI's
// Console window, or standard output in the headless client): one sink,
// replaceable, called with the GuiLock held so that lines from different
// threads arrive whole and in the order of their calls. Until a sink is set
// lines are dropped, and so they are once shutdown has begun.
//
// The log file exists only after the "log NAME" command; log_printf writes
// to it (under the LogLock) and flushes each write.
#pragma once

#include "world/locks.h"

// The GuiLock (its place in the lock order: world/locks.h).
GuiMutex& gui_lock() RETURN_CAPABILITY(g_gui_lock);

typedef void (*ConsoleSink)(const char* line, void* user);
// None drops lines again.
void console_set_sink(ConsoleSink sink, void* user) EXCLUDES_LOCKS_AFTER_GUI;

// Both take the GuiLock: OpenLock may be held, no lock after the GuiLock.
void console_write(const char* text) EXCLUDES_LOCKS_AFTER_GUI;
// printf-style into a buffer of 1024 bytes (longer text is cut).
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2))) EXCLUDES_LOCKS_AFTER_GUI;
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line entered in the Console: "log NAME" opens the log file NAME in the
// client directory ("Logging to %s" or "Can't open %s"); any other line,
// the empty one included, becomes client event 4.
void console_enter_line(const char* line) EXCLUDES_LOCKS_AFTER_GUI;
// Closes the log file (shutdown).
void log_close();
