// The client directory: the directory of the program file, with its trailing
// '/'. Every module, texture, font and log path is this directory followed by
// a file name.
#pragma once

#include <cstddef>

enum { CLIENT_DIRECTORY_SIZE = 1024 };

// Cuts a program path after its last '/' (the separator stays). A path
// without any '/' is kept whole. The result is cut to size - 1 bytes.
void client_directory_from_path(const char* program_path, char* out, size_t size);
// Sets the process's client directory from the program file (/proc/self/exe,
// else argv0). 1 on success.
int client_directory_init(const char* argv0);
// Sets it directly (tools and tests).
void client_directory_set(const char* directory);
const char* client_directory();
