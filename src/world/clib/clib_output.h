// Module writes to the standard output and error. The client's streams come
// from a server and a server's from its players: written as they are, they
// could drive the terminal (escape sequences, a bell, a carriage return
// over a line) or pass for lines of the program's own. So they are escaped
// as printable_lines does (control characters but tab and line break, and
// bytes that are not UTF-8, become \xNN) and go to the state's sink, or to
// the host's stream when it has none. Files modules open are data and are
// written as they are.
//
// Writes may split a UTF-8 character: each standard stream keeps back the
// unfinished character that ends a write (at most 3 bytes) until the next
// write to it, an fflush of it, or the state's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ClibState;

// fwrite's contract (the number of whole items written) for module data
// written to `handle`, whose borrowed stream is `stream`.
size_t clib_write(int32_t handle, FILE* stream, const void* data, size_t size, size_t count);
// Writes out what the standard streams hold back, escaped: for fflush of
// `handle` (either standard stream for 0).
void clib_output_finish(ClibState* state, int32_t handle);
