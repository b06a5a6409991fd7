// The text edit: one line (Enter sends message 12) or several (wrapped, with
// an optional scroll bar whose arrows repeat while held), a caret, mouse
// selection and the arrow keys.
//
// Positions (anchor, cursor) are byte offsets, or ~k (that is -(k + 1)) for
// the end of line k: after the last byte of a wrapped line the offset alone
// would not tell that line's end from the next line's start.
#pragma once

#include <cstdint>

#include "gui/text_lines.h"
#include "gui/window.h"

struct GuiEdit {
    char* text;  // always 0-terminated (one byte beyond capacity)
    int length;
    int capacity;
    GuiLines lines;     // multi-line only
    int first_line;     // first visible line (multi-line)
    int scroll_offset;  // first visible byte (one line)
    int anchor;         // selection start
    int cursor;         // selection end and caret
    int desired_x;      // pixel column kept by up and down; -1 none
    uint32_t state;     // EditState
};

enum EditState : uint32_t { EDIT_ARROW_HELD = 0x1, EDIT_UPPER_ARROW = 0x2, EDIT_SELECTING = 0x4 };

// Scroll arrow repeats: the first after this long, then every EDIT_REPEAT_MS.
enum { EDIT_FIRST_REPEAT_MS = 500, EDIT_REPEAT_MS = 130 };

int edit_handler(GuiWindow* window, GuiMessage* message);

// The record of an edit window; none for other windows.
GuiEdit* edit_of(const GuiWindow* window);
// Replaces the text (none = empty); the caret goes to the start.
void edit_set_text(GuiWindow* window, const char* text);
// Appends; the caret goes to the end, and a multi-line view that showed the
// last line keeps showing it.
void edit_append_text(GuiWindow* window, const char* text);
const char* edit_get_text(const GuiWindow* window);
// The byte offset of a position.
int edit_offset(const GuiEdit* edit, int position);
