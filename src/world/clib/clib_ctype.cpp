// Character handling natives (0-12): the "C" locale's class table, built
// here so that every host gives the same bits.
#include <cstdint>

#include "vm/native.h"
#include "world/clib/clib.h"

// The class bits are combined into the masks the natives pass to classify: 0x107 is
// ALPHA|DIGIT|LOWER|UPPER, 0x117 adds PUNCT and 0x157 adds BLANK as well.
enum CharClass : uint16_t {
    CLASS_UPPER = 0x1,
    CLASS_LOWER = 0x2,
    CLASS_DIGIT = 0x4,
    CLASS_SPACE = 0x8,
    CLASS_PUNCT = 0x10,
    CLASS_CONTROL = 0x20,
    CLASS_BLANK = 0x40,  // the space character only: it makes isprint(' ') true
    CLASS_HEX = 0x80,
    CLASS_ALPHA = 0x100,
};

// Punctuation is every character above the space and below 127 that is neither a letter nor a
// digit; for example '!' (33) gets PUNCT alone, while 'a' gets LOWER, ALPHA and HEX.
static constexpr uint16_t class_of(int c) {
    uint16_t bits = 0;
    if (c < 0 || c > 127) return 0;  // EOF and the upper half have no class
    if (c < 32 || c == 127) bits |= CLASS_CONTROL;
    if ((c >= 9 && c <= 13) || c == ' ') bits |= CLASS_SPACE;
    if (c == ' ') bits |= CLASS_BLANK;
    if (c >= 'A' && c <= 'Z') bits |= CLASS_UPPER | CLASS_ALPHA;
    if (c >= 'a' && c <= 'z') bits |= CLASS_LOWER | CLASS_ALPHA;
    if (c >= '0' && c <= '9') bits |= CLASS_DIGIT | CLASS_HEX;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= CLASS_HEX;
    if (c > ' ' && c < 127 && !(bits & (CLASS_ALPHA | CLASS_DIGIT))) bits |= CLASS_PUNCT;
    return bits;
}

struct ClassTable {
    // One extra entry so that EOF (-1) lands at index 0 and 255 at index 256.
    uint16_t bits[257];  // index c + 1 for c = -1..255
};

// Runs at compile time, so the table holds fixed bits whatever the host's locale; entries 129 to
// 256 (codes 128 to 255) stay 0.
static constexpr ClassTable build_class_table() {
    ClassTable table{};
    for (int c = -1; c <= 255; ++c) table.bits[c + 1] = class_of(c);
    return table;
}

static constexpr ClassTable kClassTable = build_class_table();

// Codes outside -1..255 have no entry in the table: they belong to no class.
static uint64_t classify(int32_t argument_count, const uint64_t* arguments, uint16_t mask) {
    // With no argument the answer is 0, as for a code in no class.
    if (argument_count < 1) return 0;
    int32_t c = arg_int(arguments[0]);
    if (c < -1 || c > 255) return 0;
    // The result is the masked bits, not 1: isalpha('a') gives 0x102, and callers may only test it
    // for nonzero.
    return result_int(kClassTable.bits[c + 1] & mask);
}

uint64_t native_isalnum(Instance*, int32_t argument_count, const uint64_t* arguments) {
    return classify(argument_count, arguments, 0x107);
}
uint64_t native_isalpha(Instance*, int32_t argument_count, const uint64_t* arguments) {
    return classify(argument_count, arguments, 0x103);
}
uint64_t native_iscntrl(Instance*, int32_t argument_count, const uint64_t* arguments) {
    return classify(argument_count, arguments, 0x20);
}
uint64_t native_isdigit(Instance*, int32_t argument_count, const uint64_t* arguments) {
    return classify(argument_count, arguments, 0x4);
}
uint64_t native_isgraph(Instance*, int32_t argument_count, const uint64_t* arguments) {
    return classify(argument_count, arguments, 0x117);
}
uint64_t native_islower(Instance*, int32_t argument_count, const uint64_t* arguments) {
    return classify(argument_count, arguments, 0x2);
}
uint64_t native_isprint(Instance*, int32_t argument_count, const uint64_t* arguments) {
    // BLANK is what separates printable from graphic: ' ' passes, while '\t' has SPACE but not
    // BLANK and fails.
    return classify(argument_count, arguments, 0x157);
}
uint64_t native_ispunct(Instance*, int32_t argument_count, const uint64_t* arguments) {
    return classify(argument_count, arguments, 0x10);
}
uint64_t native_isspace(Instance*, int32_t argument_count, const uint64_t* arguments) {
    return classify(argument_count, arguments, 0x8);
}
uint64_t native_isupper(Instance*, int32_t argument_count, const uint64_t* arguments) {
    return classify(argument_count, arguments, 0x1);
}
uint64_t native_isxdigit(Instance*, int32_t argument_count, const uint64_t* arguments) {
    return classify(argument_count, arguments, 0x80);
}

uint64_t native_tolower(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return 0;
    int32_t c = arg_int(arguments[0]);
    // Only 'A' to 'Z' change (65 becomes 97); EOF, other ASCII and 128 to 255 come back as given.
    return result_int(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

uint64_t native_toupper(Instance*, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return 0;
    int32_t c = arg_int(arguments[0]);
    return result_int(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}
