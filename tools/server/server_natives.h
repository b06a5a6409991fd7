// The development server's natives: after the C library's 0 to 125 (files
// confined to the world directory), what lets a world's byte code answer its
// players. Code that the client forwards to the server (stream mode 204)
// calls them by these indices; `u3d-server --natives-include` prints them as
// assembler constants, `--list-natives` as the table in docs/server.md.
#pragma once

#include <cstdint>

#include "world/native_list.h"

// Only named by pointer in the declarations below, so a forward declaration keeps this header from
// needing the VM's headers.
struct Instance;
// Named by pointer only, in server_natives_build_table.
struct NativeTable;

// X(index, name, function, prototype, arguments, result): as in
// world/native_list.h; the prototypes make <u3d_server.h>.
#define U3D_SERVER_NATIVE_LIST(X)                                                                  \
    X(126, server_log, native_server_log, "int (const char *text)", "string", "0; 1")              \
    X(127, session_user, native_session_user, "int (char *buffer, int size)",                      \
      "address of a buffer, int size",                                                             \
      "the name's length (written with its 0, cut to the buffer); -1")                             \
    X(128, send_to_client, native_send_to_client, "int (const void *bytes, int length)",           \
      "address, int length", "0 when this player's input session took the bytes; 1")               \
    X(129, send_to_all, native_send_to_all, "int (const void *bytes, int length)",                 \
      "address, int length", "the number of input sessions that took the bytes; -1")               \
    X(130, encode_call, native_encode_call,                                                        \
      "int (void *out, int room, int native, int count, const void *arguments)",                   \
      "address out, int room, int native, int count, address of count 8-byte arguments",           \
      "bytes written: instructions that call the client's native with the arguments; 0")           \
    X(131, encode_store, native_encode_store,                                                      \
      "int (void *out, int room, int client_address, const void *bytes, int length)",              \
      "address out, int room, int client address, address of the bytes, int length",               \
      "bytes written: instructions that store the bytes at the client address; 0")                 \
    X(132, session_id, native_session_id, "int (void)", "-", "this session's number (from 1)")     \
    X(133, server_message, native_server_message, "int (int type, int a, int b, int c)",           \
      "int type, int a, int b, int c",                                                             \
      "the error code of server.xc's run (0: it ended normally); 1 without server.xc; -1")     \
    X(134, server_send, native_server_send, "int (int type, const void *text, int length)",        \
      "int type, address of the text, int length",                                                 \
      "as server_message, for on_message(type, length, 0, 0) with the text; also 1 for a text "   \
      "over 4096 bytes; -1")                                                                       \
    X(135, message_text, native_message_text, "int (char *buffer, int size)",                      \
      "address of a buffer, int size",                                                             \
      "the bytes of this message's text copied (cut to the buffer, with a 0 after); 0 for a "      \
      "message without text; -1")                                                              \
    X(136, world_call, native_world_call,                                                          \
      "long long (int native, int count, const long long *arguments)",                             \
      "int native (126 to 247), int count (at most 32), address of count 8-byte arguments",        \
      "what the world native answers (its 8 bytes), run in the server's world with this "          \
      "message's run; -1 for an index outside 126 to 247 or outside a message")                    \
    X(137, player_set_avatar, native_player_set_avatar, "int (int entity)", "int entity id",      \
      "0: the entity is this player's avatar; their client is told once it has it "                \
      "(avatar_connect the first time, avatar_set after); 1 no such entity, or not in a message "  \
      "to server.xc")                                        \
    X(138, player_avatar, native_player_avatar, "int (void)", "-",                                 \
      "this player's avatar's id; -1 when it has none, or not in a message to server.xc")

// The server's natives by name, for native_list_index.
inline constexpr NativeListEntry kServerNativeListEntries[] = {U3D_SERVER_NATIVE_LIST(U3D_NATIVE_LIST_ENTRY)};

// Each row of the list becomes one declaration with the signature every native shares: the calling
// instance, how many arguments it passed and their 8-byte values. The declared name is the row's
// third column, so each function defined in server_natives.cpp must carry exactly that name, or
// the table built from the same list will not link.
#define U3D_DECLARE_SERVER_NATIVE(index, name, function, prototype, argument_text, result_text) \
    uint64_t function(Instance* instance, int32_t argument_count, const uint64_t* arguments);
// Declares all thirteen natives, 126 to 138. The table is built from the same list: kServerNatives
// takes the rows in list order and appends them after the C library's. The index column is read
// only by the two printers below. The rows therefore have to stay in index order with no gap.
// Otherwise the indices printed for the assembler and the docs would not match the slots that
// forwarded code actually calls.
U3D_SERVER_NATIVE_LIST(U3D_DECLARE_SERVER_NATIVE)
#undef U3D_DECLARE_SERVER_NATIVE

// The C library's natives, then the server's, in index order, added to an
// empty table.
void server_natives_build_table(NativeTable* table);
// Writes a Markdown table to standard output: a header row and separator, then one line per row of
// the list with its index, its name in backticks, its argument text and its result text. The
// result text holds the value on success and the value on failure, separated by a semicolon.
void print_server_natives_table();
// Writes an assembler include to standard output: two comment lines, then one `.const name =
// index` line per row. Code a client forwards can then name each native instead of writing its
// index. It is printed from the same list that fills the table, so the constants match the indices
// the table is built with, provided the rows stay in order.
void print_server_natives_include();
