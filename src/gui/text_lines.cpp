#include "gui/text_lines.h"

#include <algorithm>
#include <cstring>

#include "font/font.h"

static void add_line(GuiLines* lines, int start, int length) {
    lines->starts.push_back(start);
    lines->lengths.push_back(length);
    ++lines->count;
}

static int advance_sum(const char* text, int from, int to) {
    int sum = 0;
    for (int i = from; i < to; ++i) sum += gui_glyph_advance((unsigned char)text[i]);
    return sum;
}

// Wraps text[start..length) as lines first_line onwards.
static int wrap_from(int width, const char* text, int length, GuiLines* lines, int first_line,
                     int start) {
    lines->starts.resize((size_t)first_line);
    lines->lengths.resize((size_t)first_line);
    lines->count = first_line;
    int sum = 0;  // 26.6 width of the line so far
    for (int i = start; i < length; ++i) {
        auto c = (unsigned char)text[i];
        if (c == '\r' || c == '\n') {
            add_line(lines, start, i - start);
            start = i + 1;
            sum = 0;
            continue;
        }
        sum += gui_glyph_advance(c);
        if (sum / 64 <= width && i + 1 - start <= GUI_LINE_LIMIT) continue;
        // The last space that keeps the line within the byte limit.
        int space = std::min(i, start + GUI_LINE_LIMIT - 1);
        while (space >= start && text[space] != ' ') --space;
        if (space >= start) {
            // The bytes after the space carry over to the next line.
            add_line(lines, start, space + 1 - start);
            start = space + 1;
            sum = advance_sum(text, start, i + 1);
        } else if (i > start) {
            add_line(lines, start, i - start);
            start = i;
            sum = gui_glyph_advance(c);
        }
        // else one byte wider than the width: it stays, alone, on its line.
    }
    add_line(lines, start, length - start);
    lines->starts.push_back(length);
    lines->lengths.push_back(0);
    return lines->count;
}

int wrap_text_n(int width, const char* text, int length, GuiLines* lines) {
    return wrap_from(width, text ? text : "", text ? length : 0, lines, 0, 0);
}

int wrap_text(int width, const char* text, GuiLines* lines) {
    return wrap_text_n(width, text, text ? (int)strlen(text) : 0, lines);
}

int wrap_text_tail(int width, const char* text, int length, GuiLines* lines) {
    // A line that follows a carried-over break depends on where that break
    // fell: start from the last line that follows a line break byte.
    int line = lines->count - 1;
    while (line > 0) {
        auto before = (unsigned char)text[lines->starts[(size_t)line] - 1];
        if (before == '\r' || before == '\n') break;
        --line;
    }
    if (line <= 0) return wrap_text_n(width, text, length, lines);
    return wrap_from(width, text, length, lines, line, lines->starts[(size_t)line]);
}

int lines_line_of(const GuiLines& lines, int offset) {
    if (lines.count <= 0) return 0;
    auto end = lines.starts.begin() + lines.count;
    auto after = std::upper_bound(lines.starts.begin(), end, offset);
    int line = (int)(after - lines.starts.begin()) - 1;
    return std::clamp(line, 0, lines.count - 1);
}
