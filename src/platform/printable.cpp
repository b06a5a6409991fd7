#include "platform/printable.h"

#include <cstdint>
#include <cstdio>

static void append_escaped(std::string* out, uint8_t byte) {
    static const char kHex[] = "0123456789ABCDEF";
    *out += "\\x";
    *out += kHex[byte >> 4];
    *out += kHex[byte & 15];
}

static bool continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the character a lead byte begins (at least two bytes), and
// the range its second byte must be in; 0 for a byte that begins none. The
// ranges that exclude overlong forms, surrogates and code points past
// U+10FFFF follow the Unicode table of well-formed sequences.
static size_t utf8_expected(uint8_t lead, uint8_t* low, uint8_t* high) {
    *low = 0x80;
    *high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) *low = 0xA0;
        if (lead == 0xED) *high = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) *low = 0x90;
        if (lead == 0xF4) *high = 0x8F;
        return 4;
    }
    return 0;
}

// Whether the `left` bytes at text[0] begin as a character of `length` bytes
// would (as many of them as there are, up to `length`).
static bool utf8_begins(const uint8_t* text, size_t left, size_t length, uint8_t low,
                        uint8_t high) {
    if (left > 1 && (text[1] < low || text[1] > high)) return false;
    for (size_t i = 2; i < left && i < length; ++i)
        if (!continuation(text[i])) return false;
    return true;
}

// The length of the well-formed UTF-8 character at text[0] (at least two
// bytes long), or 0.
static size_t utf8_length(const uint8_t* text, size_t left) {
    uint8_t low, high;
    size_t length = utf8_expected(text[0], &low, &high);
    if (length == 0 || left < length || !utf8_begins(text, length, length, low, high)) return 0;
    return length;
}

// A line break kept is still a line break: only for output whose lines are
// the writer's own (a program's standard output), never inside one message.
static std::string escape(const char* text, size_t length, bool keep_newline) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    std::string out;
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        uint8_t byte = bytes[i];
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\t' && !(keep_newline && byte == '\n')) || byte == 0x7F)
                append_escaped(&out, byte);
            else
                out += (char)byte;
            ++i;
            continue;
        }
        size_t n = utf8_length(bytes + i, length - i);
        // U+0080-U+009F are the C1 controls (0x9B starts a sequence, as ESC [ does).
        bool c1 = n == 2 && byte == 0xC2 && bytes[i + 1] <= 0x9F;
        if (n == 0 || c1) {
            for (size_t k = 0; k < (n ? n : 1); ++k) append_escaped(&out, bytes[i + k]);
            i += n ? n : 1;
            continue;
        }
        out.append(text + i, n);
        i += n;
    }
    return out;
}

std::string printable_text(const char* text, size_t length) { return escape(text, length, false); }

std::string printable_text(const std::string& text) {
    return escape(text.data(), text.size(), false);
}

std::string printable_lines(const char* text, size_t length) { return escape(text, length, true); }

size_t printable_unfinished(const char* text, size_t length) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    for (size_t k = 1; k <= 3 && k <= length; ++k) {
        const uint8_t* start = bytes + length - k;
        uint8_t low, high;
        size_t expected = utf8_expected(start[0], &low, &high);
        if (expected) return expected > k && utf8_begins(start, k, expected, low, high) ? k : 0;
        if (!continuation(start[0])) return 0;
    }
    return 0;
}

std::string format_text(const char* format, va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    int length = vsnprintf(nullptr, 0, format, arguments);
    std::string text(length > 0 ? (size_t)length : 0, '\0');
    if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}
