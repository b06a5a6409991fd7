// The per-thread last-error value: every failing operation of the client
// leaves a small numeric code here (Win32 error numbers, 0 = success), and
// callers read it after a result says "failed".
#pragma once

// Every code with its Win32 name, written once: the enum and the names
// that tools print come from this list.
#define U3D_LAST_ERROR_CODES(X)       \
    X(ERROR_SUCCESS, 0)               \
    X(ERROR_INVALID_FUNCTION, 1)      \
    X(ERROR_FILE_NOT_FOUND, 2)        \
    X(ERROR_PATH_NOT_FOUND, 3)        \
    X(ERROR_ACCESS_DENIED, 5)         \
    X(ERROR_INVALID_HANDLE, 6)        \
    X(ERROR_NOT_ENOUGH_MEMORY, 8)     \
    X(ERROR_INVALID_BLOCK, 9)         \
    X(ERROR_BAD_ENVIRONMENT, 10)      \
    X(ERROR_BAD_FORMAT, 11)           \
    X(ERROR_INVALID_ACCESS, 12)       \
    X(ERROR_INVALID_DATA, 13)         \
    X(ERROR_CURRENT_DIRECTORY, 16)    \
    X(ERROR_NOT_SAME_DEVICE, 17)

enum LastErrorCode {
#define U3D_LAST_ERROR_ENUM(name, code) name = code,
    U3D_LAST_ERROR_CODES(U3D_LAST_ERROR_ENUM)
#undef U3D_LAST_ERROR_ENUM
};

// The code's Win32 name ("ERROR_ACCESS_DENIED"), or "unknown error".
const char* last_error_name(int code);

void set_last_error(int code);
int get_last_error();
