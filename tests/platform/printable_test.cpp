// Text made safe for terminals and logs: what would act on a terminal or
// begin a line is escaped, and everything a reader should see stays.
#include <gtest/gtest.h>

#include <string>

#include "platform/printable.h"

namespace {

// One row of a table: a label for the trace, the raw input, and the escaped text expected back.
struct Case {
    const char* what;
    std::string in;
    std::string out;
};

TEST(PrintableText, EscapesWhatATerminalWouldObey) {
    // Escapes take the form \xHH with two uppercase hex digits. Tab and backslash pass through,
    // but CR, LF, ESC, BEL, DEL and the other C0 bytes do not. Valid UTF-8 is kept unless it
    // encodes a C1 control such as U+009B. Broken, overlong, surrogate or out-of-range sequences,
    // and lone high bytes, are escaped byte by byte.
    const Case cases[] = {
        {"plain text", "Connected", "Connected"},
        {"tab stays", "a\tb", "a\tb"},
        {"backslash stays", "C:\\dir\\x41", "C:\\dir\\x41"},
        {"a line break can't begin a line", "hi\nu3d-server: stopped", "hi\\x0Au3d-server: stopped"},
        {"carriage return", "100%\rfake", "100%\\x0Dfake"},
        {"colour sequence", "\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},
        {"title sequence and bell", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"every C0 control and DEL", std::string("\x01\x08\x0b\x0c\x1f\x7f", 6), "\\x01\\x08\\x0B\\x0C\\x1F\\x7F"},
        {"an embedded zero byte", std::string("a\0b", 3), "a\\x00b"},
        {"UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
        {"C1 control in UTF-8 (CSI)", "\xc2\x9b" "2J", "\\xC2\\x9B2J"},
        {"U+00A0 is no control", "\xc2\xa0", "\xc2\xa0"},
        {"a lone 8-bit CSI byte", "\x9b" "2J", "\\x9B2J"},
        {"a lead byte cut short", "ab\xe2\x82", "ab\\xE2\\x82"},
        {"an overlong ESC", "\xc0\x9b", "\\xC0\\x9B"},
        {"an overlong three-byte form", "\xe0\x80\x9b", "\\xE0\\x80\\x9B"},
        {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printable_text(c.in), c.out);
    }
}

TEST(PrintableText, LinesKeepTheirBreaksAndNothingElse) {
    auto lines = [](const std::string& text) { return printable_lines(text.data(), text.size()); };
    EXPECT_EQ(lines("one\ntwo\t\n"), "one\ntwo\t\n");
    // printable_lines keeps LF as a real break but still escapes CR, ESC and the invalid byte
    // 0xFF. So "a\r\n" ends up as the escaped CR followed by a real newline.
    EXPECT_EQ(lines("a\r\n\x1b[K\xff"), "a\\x0D\n\\x1B[K\\xFF");
}

// What a write that ends inside a character keeps back for the next one.
TEST(PrintableText, FindsAnUnfinishedCharacterAtTheEnd) {
    // kept is the number of trailing bytes held back: a valid start of a multi-byte character that
    // the buffer cuts off.
    const struct {
        const char* what;
        std::string text;
        size_t kept;
    } cases[] = {
        {"ASCII", "ab", 0},
        {"a finished character", "caf\xc3\xa9", 0},
        {"a finished four-byte character", "\xf0\x9f\x99\x82", 0},
        {"a lead byte", "a\xc3", 1},
        {"two of three", "\xe2\x82", 2},
        {"three of four", "x\xf0\x9f\x99", 3},
        {"the start of a C1 control (escaped once it comes)", "\xc2", 1},
        {"a lone continuation byte", "a\x82", 0},
        {"a byte that begins nothing", "a\xff", 0},
        {"an overlong start", "\xe0\x80", 0},
        {"a surrogate's start", "\xed\xa0", 0},
        {"past U+10FFFF", "\xf4\x90", 0},
        {"a lead byte then ASCII",
         "\xe2"
         "a",
         0},
        {"empty", "", 0},
    };
    // Prefixes that are already overlong, surrogate or beyond U+10FFFF give 0, because no later
    // byte could make them valid, so they are escaped at once. A lead byte followed by ASCII also
    // gives 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printable_unfinished(c.text.data(), c.text.size()), c.kept);
    }
}

TEST(PrintableText, FormatsTextOfAnyLength) {
    // The lambda is a C-style variadic function, so that a real va_list can be built for
    // format_text.
    auto format = [](const char* f, ...) {
        va_list arguments;
        va_start(arguments, f);
        std::string text = format_text(f, arguments);
        va_end(arguments);
        return text;
    };
    std::string long_name(5000, 'n');
    // A 5000-character argument must come back whole, with the rest of the format applied around
    // it.
    EXPECT_EQ(format("[%s] %d", long_name.c_str(), 7), "[" + long_name + "] 7");
    // An empty result is returned as an empty string.
    EXPECT_EQ(format("%s", ""), "");
}

}  // namespace
