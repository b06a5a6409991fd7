// The output engine of fprintf, printf and sprintf (natives 45, 47, 49).
// The format comes from module code, so the host never sees it whole: each
// conversion is parsed, rebuilt from the parts the host can take safely, and
// formatted with exactly one value of the type its conversion names.
//
// Limits, for hostile formats:
// - a directive longer than 255 characters makes the native fail;
// - each converted piece is cut at 255 characters (width and precision above
//   512 are taken as 512, which cannot change the cut piece);
// - "*" takes its width or precision from the next value, as in ISO C;
// - size prefixes are dropped except h and hh on integers: integers are
//   always the 4-byte value ("%ld" and "%lld" format 4 bytes), reals always
//   the 8-byte value, strings always narrow;
// - a directive that is not of the plain form (for example "%1$d")
//   consumes its value and is copied to the text as written;
// - "%p" prints the 4-byte value as the host prints a pointer ("0x1234",
//   "(nil)" for 0); "%s" of an invalid address prints "(null)";
// - "%n" stores are made only once the whole native has succeeded, and an
//   invalid "%n" address makes it fail;
// - the text is at most 16 MB, or the native fails.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vm/instance.h"
#include "vm/native.h"
#include "world/clib/clib.h"
#include "world/clib/clib_file_table.h"
#include "world/clib/clib_output.h"

enum {
    OUTPUT_DIRECTIVE_MAX = 255,
    OUTPUT_PIECE_SIZE = 256,
    OUTPUT_FIELD_MAX = 512,
    OUTPUT_TEXT_MAX = 16 << 20,
};

static const char kOutputConversions[] = "diouxXfeEgGcspn%";

struct OutputDirective {
    char flags[6];   // each of "-+ #0" at most once
    int width;       // -1: none
    int precision;   // -1: none
    bool width_star;
    bool precision_star;
    char size[3];    // as written
    char conversion;
};

struct CountStore {
    uint8_t* target;
    uint32_t value;
};

struct OutputState {
    Instance* instance;
    const uint64_t* values;
    int32_t value_count;
    int32_t next;
    std::string text;
    std::vector<CountStore> stores;
};

static int read_number(const char* text, size_t* i) {
    int value = 0;
    while (text[*i] >= '0' && text[*i] <= '9') {
        if (value <= OUTPUT_FIELD_MAX) value = value * 10 + (text[*i] - '0');
        ++*i;
    }
    return value > OUTPUT_FIELD_MAX ? OUTPUT_FIELD_MAX : value;
}

// %[flags][width|*][.precision|.*][size]conversion, nothing else.
static bool parse_output_directive(const char* directive, size_t length, OutputDirective* out) {
    *out = OutputDirective{{0}, -1, -1, false, false, {0}, directive[length - 1]};
    size_t i = 1, flag_count = 0;
    while (directive[i] && strchr("-+ #0", directive[i])) {
        if (!memchr(out->flags, directive[i], flag_count)) out->flags[flag_count++] = directive[i];
        ++i;
    }
    if (directive[i] == '*') {
        out->width_star = true;
        ++i;
    } else if (directive[i] >= '0' && directive[i] <= '9') {
        out->width = read_number(directive, &i);
    }
    if (directive[i] == '.') {
        ++i;
        if (directive[i] == '*') {
            out->precision_star = true;
            ++i;
        } else {
            out->precision = read_number(directive, &i);
        }
    }
    size_t size_length = 0;
    while (directive[i] && strchr("hlLqjzt", directive[i])) {
        if (size_length == 2) return false;
        out->size[size_length++] = directive[i++];
    }
    return i == length - 1;
}

static bool next_value(OutputState* state, uint64_t* value) {
    if (state->next >= state->value_count) return false;
    *value = state->values[state->next++];
    return true;
}

static bool append(OutputState* state, const char* text, size_t length) {
    if (state->text.size() + length > OUTPUT_TEXT_MAX) return false;
    state->text.append(text, length);
    return true;
}

// "*" values resolved as ISO C does: a negative width means "-" and its
// magnitude, a negative precision means none.
static bool resolve_stars(OutputState* state, OutputDirective* directive) {
    uint64_t value;
    if (directive->width_star) {
        if (!next_value(state, &value)) return false;
        int64_t width = arg_int(value);
        if (width < 0) {
            width = -width;
            if (!strchr(directive->flags, '-')) directive->flags[strlen(directive->flags)] = '-';
        }
        directive->width = width > OUTPUT_FIELD_MAX ? OUTPUT_FIELD_MAX : (int)width;
    }
    if (directive->precision_star) {
        if (!next_value(state, &value)) return false;
        int32_t precision = arg_int(value);
        directive->precision = precision < 0 ? -1 : precision > OUTPUT_FIELD_MAX ? OUTPUT_FIELD_MAX
                                                                             : precision;
    }
    return true;
}

// The host's directive: the parsed parts, h/hh only on integers.
static void host_directive(const OutputDirective* directive, char* out, size_t size) {
    const char* size_prefix = directive->size;
    bool narrowing = size_prefix[0] == 'h' && (!size_prefix[1] || size_prefix[1] == 'h');
    if (!narrowing || !strchr("diouxX", directive->conversion)) size_prefix = "";
    char width[16] = "", precision[16] = "";
    if (directive->width >= 0) snprintf(width, sizeof width, "%d", directive->width);
    if (directive->precision >= 0)
        snprintf(precision, sizeof precision, ".%d", directive->precision);
    snprintf(out, size, "%%%s%s%s%s%c", directive->flags, width, precision, size_prefix,
             directive->conversion);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// One conversion with its value; the piece is cut at 255 characters.
static bool convert(OutputState* state, const OutputDirective* directive, uint64_t value) {
    char format[64], piece[OUTPUT_PIECE_SIZE];
    host_directive(directive, format, sizeof format);
    int length = 0;
    switch (directive->conversion) {
    case 'd':
    case 'i':
    case 'c':
        length = snprintf(piece, sizeof piece, format, (int)arg_int(value));
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        length = snprintf(piece, sizeof piece, format, (unsigned)arg_int(value));
        break;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        length = snprintf(piece, sizeof piece, format, arg_float64(value));
        break;
    case 'p':
        length = snprintf(piece, sizeof piece, format, (void*)(uintptr_t)(uint32_t)value);
        break;
    case 's': {
        // An invalid address formats as the host's text for a null string.
        const char* text = arg_string(state->instance, value);
        length = snprintf(piece, sizeof piece, format, text ? text : "(null)");
        break;
    }
    }
    if (length < 0) length = 0;
    if (length > OUTPUT_PIECE_SIZE - 1) length = OUTPUT_PIECE_SIZE - 1;
    return append(state, piece, (size_t)length);
}
#pragma GCC diagnostic pop

// One collected directive (from "%" to its conversion character).
static bool format_directive(OutputState* state, const char* text, size_t length) {
    char conversion = text[length - 1];
    if (conversion == '%') return append(state, "%", 1);
    if (length > OUTPUT_DIRECTIVE_MAX) return false;
    if (state->next >= state->value_count) return false;
    OutputDirective directive;
    if (!parse_output_directive(text, length, &directive)) {
        ++state->next;
        return append(state, text, length);
    }
    if (!resolve_stars(state, &directive)) return false;
    uint64_t value;
    if (!next_value(state, &value)) return false;
    if (conversion == 'n') {
        // One more than the count: the original runtime's value.
        uint8_t* target = arg_pointer(state->instance, value, 4);
        if (!target) return false;
        state->stores.push_back(CountStore{target, (uint32_t)state->text.size() + 1});
        return true;
    }
    return convert(state, &directive, value);
}

// The text of a format and its values; false when the native must fail.
static bool format_output(OutputState* state, const char* module_format) {
    // A "%n" store may land on the format itself, so work on a copy.
    std::string format(module_format);
    state->text.reserve(OUTPUT_DIRECTIVE_MAX);
    size_t i = 0;
    while (i < format.size()) {
        size_t percent = format.find('%', i);
        if (percent == std::string::npos) percent = format.size();
        if (!append(state, format.data() + i, percent - i)) return false;
        if (percent == format.size()) break;
        size_t end = format.find_first_of(kOutputConversions, percent + 1);
        if (end == std::string::npos) {
            // The format ends inside a directive: copied as written.
            return append(state, format.data() + percent, format.size() - percent);
        }
        if (!format_directive(state, format.data() + percent, end - percent + 1)) return false;
        i = end + 1;
    }
    return true;
}

static void apply_stores(OutputState* state) {
    for (const CountStore& store : state->stores)
        vm_store_value(state->instance, store.target, store.value, 4);
}

// Formats, then writes to the handle's stream if the write is allowed. The
// text is made first so that the file limits can see its length; a write
// refused by them stores nothing for %n. bad_handle: the result when the
// handle is not valid (or the write refused).
static uint64_t print_to(Instance* instance, int32_t handle, uint64_t format_address,
                         const uint64_t* values, int32_t value_count, int32_t bad_handle) {
    FileUse probe = file_use(handle);
    bool valid_handle = probe.stream != nullptr;
    file_release(&probe);
    if (!valid_handle) return result_int(bad_handle);
    const char* format = arg_string(instance, format_address);
    if (!format) return result_int(0);
    OutputState state{instance, values, value_count, 0, {}, {}};
    if (!format_output(&state, format)) return result_int(0);
    FileUse use = file_use_for_write(handle, state.text.size());
    if (!use.stream) return result_int(bad_handle);
    apply_stores(&state);
    clib_write(handle, use.stream, state.text.data(), 1, state.text.size());
    file_release(&use);
    return result_int((int32_t)state.text.size());
}

uint64_t native_fprintf(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return result_int(0);
    return print_to(instance, arg_int(arguments[0]), arguments[1], arguments + 2,
                    argument_count - 2, -1);
}

uint64_t native_printf(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return result_int(0);
    return print_to(instance, FILE_HANDLE_STDOUT, arguments[0], arguments + 1,
                    argument_count - 1, 0);
}

uint64_t native_sprintf(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return result_int(0);
    const char* format = arg_string(instance, arguments[1]);
    if (!format) return result_int(0);
    OutputState state{instance, arguments + 2, argument_count - 2, 0, {}, {}};
    if (!format_output(&state, format)) return result_int(0);
    uint8_t* destination = arg_pointer(instance, arguments[0], (uint64_t)state.text.size() + 1);
    if (!destination) return result_int(0);
    apply_stores(&state);
    memcpy(destination, state.text.c_str(), state.text.size() + 1);
    return result_int((int32_t)state.text.size());
}
