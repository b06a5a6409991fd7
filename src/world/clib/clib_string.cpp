// String and memory-block natives (96-116). Every block is checked for its
// full length before it is touched, and copies use memmove: source and
// destination are both module-chosen and may overlap.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vm/native.h"
#include "world/clib/clib.h"

enum { SLOT_STRTOK = 1, SLOT_STRERROR = 2 };

// Counts are unsigned in C: a negative one is a huge length and fails the
// block check instead of wrapping to a small one.
static uint64_t length_arg(uint64_t value) { return (uint32_t)arg_int(value); }

static int sign_of(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

uint64_t clib_slot_text(Instance* instance, int slot, const char* text) {
    uint8_t* previous = arg_pointer(instance, get_user_slot(instance, slot), 1);
    // The module may have freed the block itself; freeing nothing would leave
    // a stray heap code behind.
    if (previous && vm_block_size(instance, previous) >= 0) vm_free(instance, previous);
    set_user_slot(instance, slot, 0);

    size_t length = strlen(text);
    if (length >= (size_t)INT32_MAX) return 0;
    uint8_t* block = vm_alloc(instance, (int32_t)length + 1);
    if (!block) return 0;
    memcpy(block, text, length + 1);
    uint64_t address = vm_address(instance, block);
    set_user_slot(instance, slot, (uint32_t)address);
    return address;
}

uint64_t native_memcpy(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 0;
    uint64_t n = length_arg(args[2]);
    uint8_t* dst = arg_pointer(instance, args[0], n);
    if (!dst) return 0;
    const uint8_t* src = arg_pointer(instance, args[1], n);
    if (!src) return 0;
    memmove(dst, src, n);
    return args[0];
}

uint64_t native_memmove(Instance* instance, int32_t count, const uint64_t* args) {
    return native_memcpy(instance, count, args);
}

uint64_t native_strcpy(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    const char* src = arg_string(instance, args[1]);
    if (!src) return 0;
    uint64_t length = strlen(src);
    uint8_t* dst = arg_pointer(instance, args[0], length + 1);
    if (!dst) return 0;
    memmove(dst, src, length + 1);
    return args[0];
}

// n bytes are written; the destination must also hold the byte after them
// when src is cut (n <= its length).
uint64_t native_strncpy(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 0;
    const char* src = arg_string(instance, args[1]);
    if (!src) return 0;
    uint64_t n = length_arg(args[2]);
    uint64_t length = strlen(src);
    uint8_t* dst = arg_pointer(instance, args[0], n <= length ? n + 1 : n);
    if (!dst) return 0;
    uint64_t copied = n < length ? n : length;
    memmove(dst, src, copied);
    memset(dst + copied, 0, n - copied);
    return args[0];
}

// Appends `appended` bytes of src to the string at args[0]; the destination
// block must hold the joined text and its terminator.
static uint64_t append(Instance* instance, const uint64_t* args, const char* src,
                       uint64_t appended) {
    const char* dst_text = arg_string(instance, args[0]);
    if (!dst_text) return 0;
    uint64_t dst_length = strlen(dst_text);
    uint8_t* dst = arg_pointer(instance, args[0], dst_length + appended + 1);
    if (!dst) return 0;
    memmove(dst + dst_length, src, appended);
    dst[dst_length + appended] = 0;
    return args[0];
}

uint64_t native_strcat(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    const char* src = arg_string(instance, args[1]);
    if (!src) return 0;
    return append(instance, args, src, strlen(src));
}

uint64_t native_strncat(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 0;
    const char* src = arg_string(instance, args[1]);
    if (!src) return 0;
    uint64_t n = length_arg(args[2]);
    uint64_t length = strlen(src);
    return append(instance, args, src, n < length ? n : length);
}

uint64_t native_memcmp(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 0;
    uint64_t n = length_arg(args[2]);
    const uint8_t* a = arg_pointer(instance, args[0], n);
    if (!a) return 0;
    const uint8_t* b = arg_pointer(instance, args[1], n);
    if (!b) return 0;
    return result_int(sign_of(memcmp(a, b, n)));
}

uint64_t native_strcmp(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    const char* a = arg_string(instance, args[0]);
    if (!a) return 0;
    const char* b = arg_string(instance, args[1]);
    if (!b) return 0;
    return result_int(sign_of(strcmp(a, b)));
}

uint64_t native_strncmp(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 0;
    const char* a = arg_string(instance, args[0]);
    if (!a) return 0;
    const char* b = arg_string(instance, args[1]);
    if (!b) return 0;
    return result_int(sign_of(strncmp(a, b, length_arg(args[2]))));
}

// Transformed into a host buffer first: the host may not be given
// overlapping source and destination.
uint64_t native_strxfrm(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 0;
    const char* src = arg_string(instance, args[1]);
    if (!src) return 0;
    uint64_t n = length_arg(args[2]);
    if (n == 0) return result_int((int32_t)strxfrm(nullptr, src, 0));
    uint8_t* dst = arg_pointer(instance, args[0], n);
    if (!dst) return 0;
    char* buffer = (char*)malloc(n);
    if (!buffer) return 0;
    size_t length = strxfrm(buffer, src, n);
    memcpy(dst, buffer, length < n ? length + 1 : n);
    free(buffer);
    return result_int((int32_t)length);
}

uint64_t native_memchr(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 0;
    uint64_t n = length_arg(args[2]);
    const uint8_t* s = arg_pointer(instance, args[0], n);
    if (!s) return 0;
    return vm_address(instance, memchr(s, (uint8_t)arg_int(args[1]), n));
}

uint64_t native_strchr(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    const char* s = arg_string(instance, args[0]);
    if (!s) return 0;
    return vm_address(instance, strchr(s, arg_int(args[1])));
}

uint64_t native_strrchr(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    const char* s = arg_string(instance, args[0]);
    if (!s) return 0;
    return vm_address(instance, strrchr(s, arg_int(args[1])));
}

// The natives that take two strings and hand both to the host.
static bool two_strings(Instance* instance, int32_t count, const uint64_t* args, const char** a,
                        const char** b) {
    if (count < 2) return false;
    *a = arg_string(instance, args[0]);
    if (!*a) return false;
    *b = arg_string(instance, args[1]);
    return *b != nullptr;
}

uint64_t native_strcspn(Instance* instance, int32_t count, const uint64_t* args) {
    const char *s, *reject;
    if (!two_strings(instance, count, args, &s, &reject)) return 0;
    return result_int((int32_t)strcspn(s, reject));
}

uint64_t native_strspn(Instance* instance, int32_t count, const uint64_t* args) {
    const char *s, *accept;
    if (!two_strings(instance, count, args, &s, &accept)) return 0;
    return result_int((int32_t)strspn(s, accept));
}

uint64_t native_strpbrk(Instance* instance, int32_t count, const uint64_t* args) {
    const char *s, *accept;
    if (!two_strings(instance, count, args, &s, &accept)) return 0;
    return vm_address(instance, strpbrk(s, accept));
}

uint64_t native_strstr(Instance* instance, int32_t count, const uint64_t* args) {
    const char *s, *sub;
    if (!two_strings(instance, count, args, &s, &sub)) return 0;
    return vm_address(instance, strstr(s, sub));
}

// The position to continue at lives in user slot 1. Leading delimiters are
// not skipped: a string that starts with one gives an empty token first.
uint64_t native_strtok(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 2) return 0;
    char* s = arg_string(instance, args[0]);
    if (!s) {
        uint32_t saved = get_user_slot(instance, SLOT_STRTOK);
        if (saved == 0) return 0;
        // Module code may have rewritten the text since the last call.
        s = arg_string(instance, saved);
        if (!s) return 0;
    }
    const char* delimiters = arg_string(instance, args[1]);
    if (!delimiters) delimiters = "";

    size_t token_length = strcspn(s, delimiters);
    if (s[token_length] != 0) {
        s[token_length] = 0;
        char* next = s + token_length + 1;
        next += strspn(next, delimiters);
        set_user_slot(instance, SLOT_STRTOK, (uint32_t)vm_address(instance, next));
    } else {
        set_user_slot(instance, SLOT_STRTOK, 0);
    }
    return vm_address(instance, s);
}

uint64_t native_memset(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 3) return 0;
    uint64_t n = length_arg(args[2]);
    uint8_t* dst = arg_pointer(instance, args[0], n);
    if (!dst) return 0;
    memset(dst, (uint8_t)arg_int(args[1]), n);
    return 0;
}

// strerror_r comes in two flavours (GNU: returns the text; XSI: fills the
// buffer); these pick the text from either.
[[maybe_unused]] static const char* error_text(const char* returned, const char*) {
    return returned;
}
[[maybe_unused]] static const char* error_text(int returned, const char* buffer) {
    return returned == 0 ? buffer : "Unknown error";
}

// Through strerror_r: the host's strerror shares one buffer among threads.
uint64_t native_strerror(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    char buffer[256] = {};
    const char* text = error_text(strerror_r(arg_int(args[0]), buffer, sizeof buffer), buffer);
    return clib_slot_text(instance, SLOT_STRERROR, text);
}

uint64_t native_strlen(Instance* instance, int32_t count, const uint64_t* args) {
    if (count < 1) return 0;
    const char* s = arg_string(instance, args[0]);
    if (!s) return 0;
    return result_int((int32_t)strlen(s));
}
