// The input engine of fscanf, scanf and sscanf (natives 46, 48, 50). The
// format comes from module code, so the host sees one rebuilt conversion at
// a time, always reading into a host temporary of a known type and size; the
// engine then checks the module's destination and stores the value with the
// width the module's side expects (4-byte integers and floats, strings with
// their terminating 0, "%c" bytes). Every host call ends in "%n" so that the
// engine learns how many characters the step consumed.
//
// Limits, for hostile formats:
// - a directive longer than 1023 characters, or one that is not of the
//   plain form %[*][width][size]conversion (for example "%1$d" or "%ms"),
//   makes the native return 0 at once, as an invalid destination does;
// - strings and scan sets read at most 1023 characters (a larger width is
//   taken as 1023, the rest stays in the input); numeric widths above 1023
//   are taken as 1023;
// - "%c" widths above 1023 make the native return 0; the destination must
//   hold the whole width before anything is read;
// - size prefixes never reach the host: integers are read as the widest
//   host integer and stored as 4 bytes, reals read as single precision and
//   stored as 4-byte VM floats ("%hd", "%ld", "%lf" store 4 bytes too);
// - "%p" reads a hexadecimal number, stored as 4 bytes;
// - a format that ends inside a directive ends the scan.
#include <cstdio>
#include <cstring>
#include <string>

#include "vm/instance.h"
#include "vm/native.h"
#include "world/clib/clib.h"
#include "world/clib/clib_file_table.h"

enum { INPUT_DIRECTIVE_MAX = 1023, INPUT_STRING_MAX = 1023 };

struct InputSource {
    FILE* stream;       // none for a string
    std::string text;   // the string input, copied: stores may land on it
    size_t position;
};

enum InputKind { INPUT_SIGNED, INPUT_UNSIGNED, INPUT_REAL, INPUT_STRING, INPUT_CHARS, INPUT_COUNT };

struct InputDirective {
    bool suppressed;
    int width;          // -1: none
    InputKind kind;
    std::string host;   // the host's directive, "%n" included
};

// One host call: the rebuilt directive with at most one target, then
// the count of characters it consumed. The host's result.
static int host_scan(InputSource* source, const char* format, void* target, int* consumed) {
    *consumed = 0;
    int result;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (source->stream) {
        result = target ? fscanf(source->stream, format, target, consumed)
                        : fscanf(source->stream, format, consumed);
    } else {
        const char* input = source->text.c_str() + source->position;
        result = target ? sscanf(input, format, target, consumed) : sscanf(input, format, consumed);
        source->position += (size_t)*consumed;
    }
#pragma GCC diagnostic pop
    return result;
}

// End of the directive that starts at format[start] ("%"): the index of
// its conversion character or of the "]" closing a scan set; npos when the
// format ends first.
static size_t directive_end(const std::string& format, size_t start) {
    for (size_t i = start + 1; i < format.size(); ++i) {
        char c = format[i];
        if (c == '[') return format.find(']', i + 1);
        if (strchr("diouxefgs]cpn%XEG", c)) return i;
    }
    return std::string::npos;
}

static int clamp_width(int width) { return width > INPUT_STRING_MAX ? INPUT_STRING_MAX : width; }

// %[*][width][size]conversion, or a scan set in place of the conversion.
static bool parse_input_directive(const char* directive, size_t length, InputDirective* out) {
    out->suppressed = false;
    out->width = -1;
    size_t i = 1;
    if (directive[i] == '*') {
        out->suppressed = true;
        ++i;
    }
    if (directive[i] >= '0' && directive[i] <= '9') {
        int width = 0;
        while (directive[i] >= '0' && directive[i] <= '9') {
            if (width <= INPUT_DIRECTIVE_MAX) width = width * 10 + (directive[i] - '0');
            ++i;
        }
        out->width = width > INPUT_DIRECTIVE_MAX + 1 ? INPUT_DIRECTIVE_MAX + 1 : width;
    }
    for (int n = 0; directive[i] && strchr("hlLqjzt", directive[i]); ++n, ++i)
        if (n == 2) return false;

    std::string conversion(directive + i, length - i);
    char c = conversion[0];
    if (c == '[') {
        // The set is passed as written; an empty one cannot be closed.
        if (conversion == "[]" || conversion == "[^]") return false;
        out->kind = INPUT_STRING;
    } else if (conversion.size() != 1) {
        return false;
    } else if (c == 'd' || c == 'i') {
        out->kind = INPUT_SIGNED;
        conversion = std::string("ll") + c;
    } else if (strchr("ouxX", c)) {
        out->kind = INPUT_UNSIGNED;
        conversion = std::string("ll") + c;
    } else if (c == 'p') {
        out->kind = INPUT_UNSIGNED;
        conversion = "llx";
    } else if (strchr("efgEG", c)) {
        out->kind = INPUT_REAL;
        conversion = "f";
    } else if (c == 's') {
        out->kind = INPUT_STRING;
    } else if (c == 'c') {
        out->kind = INPUT_CHARS;
    } else if (c == 'n') {
        out->kind = INPUT_COUNT;
    } else {
        return false;  // ']' without its '[', or '%' (handled before)
    }

    int width = out->width;
    if (out->kind == INPUT_STRING) width = width <= 0 ? INPUT_STRING_MAX : clamp_width(width);
    if (out->kind == INPUT_CHARS && width <= 0) width = 1;
    if (out->kind == INPUT_SIGNED || out->kind == INPUT_UNSIGNED || out->kind == INPUT_REAL)
        width = width == 0 ? -1 : clamp_width(width);
    out->width = width;

    out->host = out->suppressed ? "%*" : "%";
    if (width > 0) out->host += std::to_string(width);
    // Suppressed conversions have no target: the size prefix is not needed.
    if (out->suppressed && (out->kind == INPUT_SIGNED || out->kind == INPUT_UNSIGNED))
        conversion = conversion.substr(2);
    out->host += conversion;
    out->host += "%n";
    return true;
}

struct InputState {
    Instance* instance;
    InputSource* source;
    const uint64_t* addresses;
    int32_t address_count;
    int32_t next;
    int32_t total;
};

// One assigned conversion. false: the native returns 0 at once.
static bool scan_into(InputState* state, const InputDirective* directive) {
    Instance* instance = state->instance;
    uint64_t address = state->addresses[state->next++];
    if (directive->kind == INPUT_COUNT) {
        uint8_t* target = arg_pointer(instance, address, 4);
        if (!target) return false;
        vm_store_value(instance, target, (uint32_t)state->total, 4);
        return true;
    }
    uint64_t checked = directive->kind == INPUT_CHARS ? (uint64_t)directive->width
                       : directive->kind == INPUT_STRING ? 1
                                                    : 4;
    uint8_t* target = arg_pointer(instance, address, checked);
    if (!target) return false;

    int consumed = 0, result = 0;
    switch (directive->kind) {
    case INPUT_SIGNED: {
        long long value = 0;
        result = host_scan(state->source, directive->host.c_str(), &value, &consumed);
        if (result == 1) vm_store_value(instance, target, (uint64_t)value, 4);
        break;
    }
    case INPUT_UNSIGNED: {
        unsigned long long value = 0;
        result = host_scan(state->source, directive->host.c_str(), &value, &consumed);
        if (result == 1) vm_store_value(instance, target, value, 4);
        break;
    }
    case INPUT_REAL: {
        float value = 0;
        result = host_scan(state->source, directive->host.c_str(), &value, &consumed);
        if (result == 1) vm_store_value(instance, target, result_float32(value), 4);
        break;
    }
    case INPUT_STRING: {
        char text[INPUT_STRING_MAX + 1] = {0};
        result = host_scan(state->source, directive->host.c_str(), text, &consumed);
        if (result == 1) {
            size_t length = strnlen(text, INPUT_STRING_MAX);
            target = arg_pointer(instance, address, length + 1);
            if (!target) return false;
            memcpy(target, text, length);
            target[length] = 0;
        }
        break;
    }
    case INPUT_CHARS: {
        char bytes[INPUT_STRING_MAX];
        result = host_scan(state->source, directive->host.c_str(), bytes, &consumed);
        // A width cut short by the end of input stores what was read.
        if (result == 1) {
            int count = consumed < directive->width ? consumed : directive->width;
            memcpy(target, bytes, count > 0 ? (size_t)count : 0);
        }
        break;
    }
    case INPUT_COUNT:
        break;
    }
    state->total += result;
    return true;
}

// The total, as the natives return it.
static int32_t scan_input(Instance* instance, InputSource* source, const char* module_format,
                          const uint64_t* addresses, int32_t address_count) {
    std::string format(module_format);  // stores may land on the format
    InputState state{instance, source, addresses, address_count, 0, 0};
    int consumed;
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            // One format character on its own: white space skips white
            // space, anything else must match.
            const char literal[] = {format[i], '%', 'n', 0};
            state.total += host_scan(source, literal, nullptr, &consumed);
            ++i;
            continue;
        }
        size_t end = directive_end(format, i);
        if (end == std::string::npos) break;
        size_t length = end - i + 1;
        if (length > INPUT_DIRECTIVE_MAX) return 0;
        const char* text = format.data() + i;
        i = end + 1;
        if (text[length - 1] == '%') {
            state.total += host_scan(source, "%%%n", nullptr, &consumed);
            continue;
        }
        InputDirective directive;
        if (!parse_input_directive(text, length, &directive)) return 0;
        if (directive.kind == INPUT_CHARS && directive.width > INPUT_STRING_MAX) return 0;
        if (directive.suppressed) {
            if (directive.kind != INPUT_COUNT)
                state.total += host_scan(source, directive.host.c_str(), nullptr, &consumed);
            continue;
        }
        if (state.next >= state.address_count) return 0;
        if (!scan_into(&state, &directive)) return 0;
    }
    return state.total;
}

uint64_t native_fscanf(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return result_int(0);
    FileUse use = file_use_for_read(arg_int(arguments[0]));
    if (!use.stream) return result_int(0);
    int32_t total = 0;
    const char* format = arg_string(instance, arguments[1]);
    if (format) {
        InputSource source{use.stream, {}, 0};
        total = scan_input(instance, &source, format, arguments + 2, argument_count - 2);
    }
    file_release(&use);
    return result_int(total);
}

uint64_t native_scanf(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 1) return result_int(0);
    const char* format = arg_string(instance, arguments[0]);
    if (!format) return result_int(0);
    FileUse use = file_use_for_read(FILE_HANDLE_STDIN);
    if (!use.stream) return result_int(0);
    InputSource source{use.stream, {}, 0};
    int32_t total = scan_input(instance, &source, format, arguments + 1, argument_count - 1);
    file_release(&use);
    return result_int(total);
}

uint64_t native_sscanf(Instance* instance, int32_t argument_count, const uint64_t* arguments) {
    if (argument_count < 2) return result_int(0);
    const char* input = arg_string(instance, arguments[0]);
    if (!input) return result_int(0);
    const char* format = arg_string(instance, arguments[1]);
    if (!format) return result_int(0);
    InputSource source{nullptr, std::string(input), 0};
    return result_int(scan_input(instance, &source, format, arguments + 2, argument_count - 2));
}
