/*
 * Keeps a per-thread error code and names codes by expanding the shared list into switch cases.
 */
#include "platform/last_error.h"

// Per thread, so one thread's failure never overwrites another's.
static thread_local int t_last_error = 0;

void set_last_error(int code) { t_last_error = code; }
int get_last_error() { return t_last_error; }

const char* last_error_name(int code) {
    switch (code) {
#define U3D_LAST_ERROR_NAME(name, value) \
    case value:                          \
        return #name;
        U3D_LAST_ERROR_CODES(U3D_LAST_ERROR_NAME)
#undef U3D_LAST_ERROR_NAME
    }
    // Codes not in the list, such as 4 or 7, land here.
    return "unknown error";
}
