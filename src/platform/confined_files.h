// Files that module code and servers name, confined to the client directory.
//
// Every file name that comes from a module, from the server's instruction
// stream or from a download goes through here, and nothing else of the
// client opens such a name. The rules (docs/sandbox.md):
// - A name is relative: not empty, at most CONFINED_NAME_MAX bytes, no
//   leading '/', no backslash, no ".." anywhere, no empty component ("a//b",
//   "a/"), and no component that begins with '.' (no "." and no hidden files
//   such as ".bashrc" or ".ssh/authorized_keys").
// - It is resolved beneath the client directory one component at a time,
//   never following a symbolic link, whether in a directory component or at
//   the end.
// - Only regular files are opened, renamed, replaced or removed.
// - A file with any execute bit is never written, truncated, renamed,
//   replaced or removed (reading it is fine). Files are created with mode
//   0644 under the umask.
// - Neither are the client's own files (confined_name_protected): what it
//   runs and reads at start-up and the log it writes. A server that could
//   replace its module would run as the player's own client next time.
// Failures return -1 (or none) with errno set; a refusal by the rules is
// EACCES.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

enum { CONFINED_NAME_MAX = 1023 };

// True when the name follows the naming rules above.
bool confined_name_valid(const char* name);

// The client's own files: its module "client.xc", its font "arialbd.ttf",
// "settings.txt" (the logins its module reads) and the log file in use.
bool confined_name_protected(const char* name);
// The log file now in use (none or "": no log), protected while it is.
void confined_set_log_name(const char* name);

// Opens a name with open(2) flags: O_RDONLY, O_WRONLY or O_RDWR, with any of
// O_CREAT, O_EXCL, O_TRUNC, O_APPEND. The truncation happens only after the
// file has passed the checks. The descriptor (close-on-exec, blocking) or -1.
int confined_open(const char* name, int flags);

// A plain C mode: "r", "w" or "a", then at most one each of '+', 'b' and
// 't' (a Windows text mode, dropped). *flags gets the open(2) flags and
// canonical the mode for the host's stream (at most 3 characters).
bool confined_mode(const char* mode, int* flags, char canonical[4]);

// fopen with a plain C mode: "r", "w" or "a", then at most one each of '+',
// 'b' and 't' (dropped) in any order. A refused name or mode changes nothing on disk.
FILE* confined_fopen(const char* name, const char* mode);

// remove and rename of regular files without execute bits; rename replaces
// a destination only if that too is one.
int confined_remove(const char* name);
int confined_rename(const char* from, const char* to);

// stat of a name, without following links; a link or anything but a regular
// file is refused.
int confined_stat(const char* name, struct stat* status);
