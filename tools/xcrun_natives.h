// The natives only xcrun has, numbered on from the client's table: a C
// program (xcc's kind `program`) gets its argc and argv from the first and
// ends through the second. xcrun's table, xcc's back end and the docs all
// expand this one list, so they agree on the numbers.
#pragma once

// X(index, name, function, arguments, result), as U3D_NATIVE_LIST: the last
// two for the docs.
#define XCRUN_NATIVE_LIST(X) \
    X(248, program_args, native_program_args, "int which (0 or 1)", \
      "which 0: argc; which 1: the address of a new heap block holding argv (argc addresses of " \
      "strings, a 0, then the strings); 0 for another which, or when the heap has no room") \
    X(249, program_exit, native_program_exit, "int status", \
      "0 (no module code runs again; xcrun exits with status & 0xFF)")

// XCRUN_NATIVE_program_args, ...: the indices by name.
enum {
#define XCRUN_NATIVE_INDEX(index, name, function, arguments, result) XCRUN_NATIVE_##name = index,
    XCRUN_NATIVE_LIST(XCRUN_NATIVE_INDEX)
#undef XCRUN_NATIVE_INDEX
};
