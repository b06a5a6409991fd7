#include "gui/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font/font.h"
#include "gl_fixture.h"

namespace {

std::vector<std::string> wrapped(int width, const std::string& text) {
    GuiLines lines;
    int count = wrap_text(width, text.c_str(), &lines);
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i)
        result.push_back(
            text.substr((size_t)lines.starts[(size_t)i], (size_t)lines.lengths[(size_t)i]));
    // The closing entry.
    EXPECT_EQ(lines.starts[(size_t)count], (int)text.size());
    EXPECT_EQ(lines.lengths[(size_t)count], 0);
    return result;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(GlTest, WrapsAtLineBreaksSpacesAndWidth) {
    const int wide = 1000;
    struct Case {
        const char* name;
        int width;
        std::string text;
        Lines lines;
    } cases[] = {
        {"empty", wide, "", {""}},
        {"line feed", wide, "one\ntwo", {"one", "two"}},
        {"trailing line feed", wide, "one\n", {"one", ""}},
        {"carriage return and line feed", wide, "a\r\nb", {"a", "", "b"}},
        // The line ends after the last space that lets it fit.
        {"last space", gui_text_width("one two thr"), "one two three", {"one two ", "three"}},
        // The space that overflows stays at the end of its line.
        {"overflowing space",
         gui_text_width("hello world"),
         "hello world foo",
         {"hello world ", "foo"}},
        // A word wider than the line is cut between bytes.
        {"long word", gui_text_width("aaaa"), "aaaaaaaaaa", {"aaaa", "aaaa", "aa"}},
        {"word after space", gui_text_width("aaaa"), "a aaaaaaaaa", {"a ", "aaaa", "aaaa", "a"}},
        // Narrower than one byte: one byte a line, no empty lines.
        {"no room", 0, "abc", {"a", "b", "c"}},
        {"negative width", -4, "ab", {"a", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrapped(c.width, c.text), c.lines) << c.name;
}

// However wide the widget, a line holds at most GUI_LINE_LIMIT bytes.
TEST_F(GlTest, LongRunsAreCutAtTheLineLimit) {
    std::string run(3000, 'a');
    Lines lines = wrapped(1 << 30, run);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), (size_t)GUI_LINE_LIMIT);
    EXPECT_EQ(lines[1].size(), (size_t)GUI_LINE_LIMIT);
    EXPECT_EQ(lines[2].size(), 3000u - 2 * GUI_LINE_LIMIT);

    std::string words;
    while (words.size() < 2000) words += "abcdefg ";
    lines = wrapped(1 << 30, words);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(lines[0].size(), (size_t)GUI_LINE_LIMIT);
    EXPECT_EQ(lines[0].back(), ' ');
}

// Wrapping only the tail after an append gives the table a full wrap gives,
// whatever the appended pieces are.
TEST_F(GlTest, TailWrapMatchesFullWrap) {
    const char* pieces[] = {"hello ",
                            "world\n",
                            "averyveryverylongwordthatneverends",
                            " x",
                            "\r\n",
                            "",
                            "  ",
                            "tail without break ",
                            "z\n",
                            "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"};
    for (int width : {0, 7, gui_text_width("hello w"), 60, 1000}) {
        std::string text;
        GuiLines incremental;
        wrap_text(width, "", &incremental);
        for (int round = 0; round < 3; ++round) {
            for (const char* piece : pieces) {
                text += piece;
                wrap_text_tail(width, text.c_str(), (int)text.size(), &incremental);
                GuiLines full;
                wrap_text(width, text.c_str(), &full);
                ASSERT_EQ(incremental.count, full.count) << width << ": " << text;
                ASSERT_EQ(incremental.starts, full.starts) << width << ": " << text;
                ASSERT_EQ(incremental.lengths, full.lengths) << width << ": " << text;
            }
        }
    }
}

TEST(TextLines, LineOfAnOffset) {
    GuiLines lines;
    // No font needed for line breaks: "ab", "", "cd".
    wrap_text(1000, "ab\n\ncd", &lines);
    ASSERT_EQ(lines.count, 3);
    struct Case {
        int offset, line;
    } cases[] = {{0, 0}, {2, 0}, {3, 1}, {4, 2}, {6, 2}};
    for (const Case& c : cases) EXPECT_EQ(lines_line_of(lines, c.offset), c.line) << c.offset;
}
