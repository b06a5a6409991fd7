// The line table that every wrapped text keeps, and the wrapping rule that
// fills it.
//
// Lines are byte ranges of the text. A carriage return or line feed ends a
// line and belongs to none ("\r\n" leaves an empty line between them); a
// line that grows wider than the wrap width ends after its last space, or,
// without a space, before the byte that did not fit. No line holds more than
// GUI_LINE_LIMIT bytes. The table always has at least one line, and an extra
// entry after the last (start = text length, length 0).
#pragma once

#include <cstddef>
#include <vector>

enum { GUI_LINE_LIMIT = 1023 };

struct GuiLines {
    std::vector<int> starts;   // count + 1 entries
    std::vector<int> lengths;  // count + 1 entries
    int count = 0;
};

// Widths are measured with the GUI font (gui_text_width). The line count.
int wrap_text(int width, const char* text, GuiLines* lines);
int wrap_text_n(int width, const char* text, int length, GuiLines* lines);
// The same table as wrap_text_n after bytes were appended to the text the
// table was made for: only the lines from the last line break onwards are
// wrapped again (earlier lines are decided by the bytes before them).
int wrap_text_tail(int width, const char* text, int length, GuiLines* lines);

// The line holding the byte offset (a line break byte counts to the line it
// ends, the text's end to the last line).
int lines_line_of(const GuiLines& lines, int offset);
inline int lines_end(const GuiLines& lines, int line) {
    return lines.starts[(size_t)line] + lines.lengths[(size_t)line];
}
