// The text edit widget.
#include "gui/edit.h"

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "font/font.h"
#include "gui/draw.h"
#include "gui/widgets.h"

// Sizes in pixels: the scroll bar's width at the right edge, and the inset of the text in a
// one-line edit.
enum { SCROLL_BAR_WIDTH = 10, BORDER = 3 };

// A caret place by wrapped line; a column equal to the line's length means the end of that line.
struct LinePosition {
    int line;
    int column;  // 0 ... the line's length
};

// Both the data pointer and the base handler must match, so any other window, or an edit whose
// data is gone, gives nullptr.
GuiEdit* edit_of(const GuiWindow* window) {
    return window && window->data && window->base_handler == edit_handler
               ? static_cast<GuiEdit*>(window->data)
               : nullptr;
}

static bool is_multi_line(const GuiWindow* window) { return window->flags & GUI_MULTI_LINE; }

// The whole lines that fit between the top and bottom borders, rounded down.
static int visible_lines(const GuiWindow* window) {
    return (window->height - 2 * BORDER) / gui_line_height();
}

// A position is stored in one of two forms: a byte offset (0 or more, clamped to the length), or
// ~line for the end of a wrapped line. The line-end form shares its offset with the next line's
// start but is drawn on the earlier line. With the lines "hello " and "world", offset 6 is before
// 'w', while ~0 = -1 is the end of the first line. A line number past the last is clamped to the
// last; with no lines the result is the end of the text.
int edit_offset(const GuiEdit* edit, int position) {
    if (position >= 0) return std::min(position, edit->length);
    if (edit->lines.count == 0) return edit->length;
    return lines_end(edit->lines, std::min(~position, edit->lines.count - 1));
}

// The inverse of encode. A ~line gives that line, clamped, at its full length; an offset gives the
// line lines_line_of finds, with the column clamped into it.
static LinePosition decode(const GuiEdit* edit, int position) {
    const GuiLines& lines = edit->lines;
    if (lines.count == 0) return LinePosition{0, 0};
    if (position < 0) {
        int line = std::min(~position, lines.count - 1);
        return LinePosition{line, lines.lengths[(size_t)line]};
    }
    int line = lines_line_of(lines, position);
    int column = std::clamp(position - lines.starts[(size_t)line], 0, lines.lengths[(size_t)line]);
    return LinePosition{line, column};
}

// A column at or past the line's length becomes ~line, so the caret stays at the end of that line
// instead of jumping to the start of the next.
static int encode(const GuiEdit* edit, LinePosition at) {
    if (at.column >= edit->lines.lengths[(size_t)at.line]) return ~at.line;
    return edit->lines.starts[(size_t)at.line] + at.column;
}

// An offset just after the last byte of a line stays with that line.
static int encode_line_end(const GuiEdit* edit, int offset) {
    if (offset > 0 && edit->lines.count > 0) {
        int line = lines_line_of(edit->lines, offset - 1);
        if (lines_end(edit->lines, line) == offset) return ~line;
    }
    return offset;
}

static void wrap(GuiWindow* window, GuiEdit* edit) {
    wrap_text_n(gui_wrap_width(window), edit->text, edit->length, &edit->lines);
}

// Wraps again keeping the anchor and cursor on their bytes.
static void rewrap(GuiWindow* window, GuiEdit* edit) {
    // Line numbers change under a new wrap, so both places are taken as byte offsets first, and
    // only those that were line ends are encoded again afterwards.
    int anchor = edit_offset(edit, edit->anchor);
    int cursor = edit_offset(edit, edit->cursor);
    bool anchor_at_end = edit->anchor < 0, cursor_at_end = edit->cursor < 0;
    wrap(window, edit);
    edit->anchor = anchor_at_end ? encode_line_end(edit, anchor) : anchor;
    edit->cursor = cursor_at_end ? encode_line_end(edit, cursor) : cursor;
}

// Room for `capacity` bytes and the terminating 0.
static bool set_capacity(GuiEdit* edit, long capacity) {
    // Both capacity + 1 bytes and capacity itself must fit in an int. If the size is refused or
    // realloc fails, the old buffer stays in place.
    if (capacity > INT_MAX - 1) return false;
    auto* text = static_cast<char*>(realloc(edit->text, (size_t)capacity + 1));
    if (!text) return false;
    edit->text = text;
    edit->capacity = (int)capacity;
    return true;
}

static bool insert_byte(GuiEdit* edit, int at, char byte) {
    long capacity = edit->capacity;
    while (edit->length >= capacity - 1) capacity = capacity ? capacity * 2 : 1;
    if (capacity != edit->capacity && !set_capacity(edit, capacity)) return false;
    // Moves the tail and its terminating 0 one byte to the right; at must lie within 0 ... length.
    memmove(edit->text + at + 1, edit->text + at, (size_t)(edit->length - at) + 1);
    edit->text[at] = byte;
    ++edit->length;
    return true;
}

static void remove_bytes(GuiEdit* edit, int from, int to) {
    // Takes out [from, to); the terminator moves with the tail.
    memmove(edit->text + from, edit->text + to, (size_t)(edit->length - to) + 1);
    edit->length -= to - from;
}

// Glyph advances are summed whole and divided by 64 only when compared, so no fraction is lost on
// each byte: a sum of 700 is 10 pixels.
static int advance_width(long sum26) { return (int)(sum26 / 64); }

// Multi-line: the first byte of the line under (x, y) whose prefix reaches
// x, or the line's end; unchanged below the last line. One line: the first
// byte whose text from the view's start through it reaches x, or the end.
static int position_at(const GuiWindow* window, const GuiEdit* edit, int x, int y) {
    long sum = 0;
    if (is_multi_line(window)) {
        // y is measured from the top of the window, with no border, and counted from the first
        // line shown.
        int line = y / gui_line_height() + edit->first_line;
        if (line < 0 || line >= edit->lines.count) return edit->cursor;
        int start = edit->lines.starts[(size_t)line];
        int length = edit->lines.lengths[(size_t)line];
        for (int b = 0; b < length; ++b) {
            // The loop stops at the first byte whose preceding width reaches x, so a click inside
            // a glyph puts the caret after that glyph.
            if (advance_width(sum) >= x) return start + b;
            sum += gui_glyph_advance((unsigned char)edit->text[start + b]);
        }
        // Past the last glyph, the caret goes to the line's end, encoded as ~line.
        return ~line;
    }
    for (int l = edit->scroll_offset; l < edit->length; ++l) {
        sum += gui_glyph_advance((unsigned char)edit->text[l]);
        // Here the byte's own advance is counted before the test, so a click inside a glyph puts
        // the caret before it.
        if (advance_width(sum) >= x) return l;
    }
    return edit->length;
}

static void caret_into_view(const GuiWindow* window, GuiEdit* edit) {
    if (is_multi_line(window)) {
        int visible = visible_lines(window);
        int line = decode(edit, edit->cursor).line;
        if (line < edit->first_line || line >= edit->first_line + visible)
            edit->first_line = std::max(0, line - visible / 2);
        return;
    }
    int width = window->width - 2 * BORDER;
    int cursor = edit_offset(edit, edit->cursor);
    int offset = std::min(edit->scroll_offset, edit->length);
    // The view stays while the caret is at or after its start and the text up to the caret is
    // narrower than the inner width.
    if (cursor >= offset &&
        gui_text_width_n(edit->text + offset, (size_t)(cursor - offset)) < width)
        return;
    // Back from the caret until half the width shows before it.
    offset = cursor;
    while (offset > 0 &&
           gui_text_width_n(edit->text + offset, (size_t)(cursor - offset)) < width / 2)
        --offset;
    edit->scroll_offset = offset;
}

static void type_byte(GuiWindow* window, GuiEdit* edit, int byte) {
    bool multi_line = is_multi_line(window);
    if (byte == '\r' && !multi_line) {
        // Enter activates a one-line edit, with or without a selection:
        // it never becomes part of the line.
        gui_send_simple(window, GUI_ACTIVATE, 0);
        return;
    }
    // The work is done in byte offsets; the caret's end-of-line form is remembered so it can be
    // restored after wrapping.
    int anchor = edit_offset(edit, edit->anchor);
    int cursor = edit_offset(edit, edit->cursor);
    bool cursor_at_end = edit->cursor < 0;
    int low = std::min(anchor, cursor), high = std::max(anchor, cursor);
    bool deleting = byte == 8 || byte == 127;
    bool inserted = false;
    int caret = cursor;
    // A selection is replaced: its bytes go first, then the typed byte goes where the selection
    // began, while Backspace and Delete only remove it.
    if (low != high) {
        remove_bytes(edit, low, high);
        caret = low;
        // If the buffer cannot grow, the selection is still gone and the caret sits where it
        // began.
        if (!deleting && insert_byte(edit, low, (char)byte)) {
            caret = low + 1;
            inserted = true;
        }
    } else if (byte == 8) {
        if (cursor > 0) {
            remove_bytes(edit, cursor - 1, cursor);
            caret = cursor - 1;
        }
    } else if (byte == 127) {
        if (cursor < edit->length) remove_bytes(edit, cursor, cursor + 1);
    } else if (insert_byte(edit, cursor, (char)byte)) {
        caret = cursor + 1;
        inserted = true;
    }
    // Any edit forgets the x that up and down aim for.
    edit->desired_x = -1;
    if (multi_line) {
        wrap(window, edit);
        // A caret just after an inserted byte, or one that was at a line end, is kept at the end
        // of its line when its offset ends a line.
        caret = inserted || cursor_at_end ? encode_line_end(edit, caret) : caret;
    }
    edit->anchor = edit->cursor = caret;
}

static void move_sideways(const GuiWindow* window, GuiEdit* edit, int step) {
    edit->desired_x = -1;
    if (!is_multi_line(window)) {
        // One line has no line ends to stop at: the offset moves by one within 0 ... length, and
        // any selection collapses.
        edit->cursor = std::clamp(edit_offset(edit, edit->cursor) + step, 0, edit->length);
        edit->anchor = edit->cursor;
        return;
    }
    // Line ends are stops of their own: right from the last byte of a line
    // goes to its end, right again to the next line's start.
    LinePosition at = decode(edit, edit->cursor);
    const GuiLines& lines = edit->lines;
    if (step < 0) {
        if (at.column > 0) {
            --at.column;
        } else if (at.line > 0) {
            --at.line;
            at.column = lines.lengths[(size_t)at.line];
        }
    } else {
        if (at.column < lines.lengths[(size_t)at.line]) {
            ++at.column;
        } else if (at.line + 1 < lines.count) {
            ++at.line;
            at.column = 0;
        }
    }
    edit->anchor = edit->cursor = encode(edit, at);
}

static void move_vertically(const GuiWindow* window, GuiEdit* edit, int step) {
    if (!is_multi_line(window)) return;
    // The selection collapses first, even when the caret cannot move.
    edit->anchor = edit->cursor;
    LinePosition at = decode(edit, edit->cursor);
    const GuiLines& lines = edit->lines;
    // The x aimed for is taken once per run of up and down moves, so passing through a short line
    // does not lose the column; every other action resets it to -1.
    if (edit->desired_x == -1)
        edit->desired_x =
            gui_text_width_n(edit->text + lines.starts[(size_t)at.line], (size_t)at.column);
    int line = at.line + step;
    // Above the first line or below the last, the caret stays where it is.
    if (line < 0 || line >= lines.count) return;
    int start = lines.starts[(size_t)line], length = lines.lengths[(size_t)line];
    // Before the first byte that would take the caret past the column.
    long sum = 0;
    // If no byte passes the x, the caret goes to the line's end, which encode makes ~line.
    int column = length;
    for (int b = 0; b < length; ++b) {
        sum += gui_glyph_advance((unsigned char)edit->text[start + b]);
        if (advance_width(sum) > edit->desired_x) {
            column = b;
            break;
        }
    }
    edit->anchor = edit->cursor = encode(edit, LinePosition{line, column});
}

static int key(GuiWindow* window, GuiEdit* edit, const GuiMessage* message) {
    // A character arrives in c, and a special key arrives in d with c at 0; the Delete key comes
    // with 127 in c.
    int byte = message->c & 0xFF;
    if (byte != 0) {
        // Read-only edits ignore typed bytes, Enter included, but the arrows still move the caret.
        if (!(window->flags & GUI_READ_ONLY)) type_byte(window, edit, byte);
        // Activation may have replaced the text (the Console clears its line).
        edit = edit_of(window);
        if (!edit) return 0;
    } else {
        switch (message->d) {
            case GUI_KEY_LEFT:
                move_sideways(window, edit, -1);
                break;
            case GUI_KEY_RIGHT:
                move_sideways(window, edit, 1);
                break;
            case GUI_KEY_UP:
                move_vertically(window, edit, -1);
                break;
            case GUI_KEY_DOWN:
                move_vertically(window, edit, 1);
                break;
        }
    }
    caret_into_view(window, edit);
    gui_mark_dirty(window);
    // Every key counts as consumed, including up and down in a one-line edit, which do nothing
    // there.
    return 0;
}

static void scroll_step(GuiWindow* window, GuiEdit* edit, bool upper) {
    // Records which arrow is held, so the drawing shows it pressed and scroll_repeat knows the
    // direction.
    edit->state = upper ? EDIT_ARROW_HELD | EDIT_UPPER_ARROW : EDIT_ARROW_HELD;
    bool moved = false;
    if (upper && edit->first_line > 0) {
        --edit->first_line;
        moved = true;
    } else if (!upper && edit->first_line < edit->lines.count - 1) {
        ++edit->first_line;
        moved = true;
    }
    if (moved) {
        GuiMessage repeat = {GUI_SCROLL_REPEAT, 0, 0, 0, 0, nullptr};
        // Timed repeats start only after a real move, after EDIT_FIRST_REPEAT_MS; scroll_repeat
        // keeps the chain going.
        gui_post_timed(window, &repeat, EDIT_FIRST_REPEAT_MS);
    }
}

static bool over_scroll_bar(const GuiWindow* window, int x) {
    return (window->flags & GUI_SCROLL_BAR) && x >= window->width - SCROLL_BAR_WIDTH;
}

static int button_down(GuiWindow* window, GuiEdit* edit, const GuiMessage* message) {
    edit->desired_x = -1;
    gui_set_focus(window);
    // Held until the button goes up, wherever that happens: it ends the
    // selection and the arrow's repeats.
    gui_capture_mouse(window);
    if (over_scroll_bar(window, message->a)) {
        // A click on the bar between the arrows only clears the state.
        edit->state = 0;
        // The upper arrow is the top SCROLL_BAR_WIDTH rows; the lower arrow is the rows past
        // height - SCROLL_BAR_WIDTH.
        if (message->b <= SCROLL_BAR_WIDTH - 1)
            scroll_step(window, edit, true);
        else if (message->b > window->height - SCROLL_BAR_WIDTH)
            scroll_step(window, edit, false);
    } else {
        edit->state = EDIT_SELECTING;
        // A click in the text starts a selection at that place; mouse moves then drag only the
        // cursor.
        edit->anchor = edit->cursor = position_at(window, edit, message->a, message->b);
    }
    gui_mark_dirty(window);
    return 0;
}

static int scroll_repeat(GuiWindow* window, GuiEdit* edit) {
    bool held = edit->state & EDIT_ARROW_HELD;
    bool upper = edit->state & EDIT_UPPER_ARROW;
    // Each timed message moves one line and posts the next one at EDIT_REPEAT_MS. Once the arrow
    // is no longer held or a limit is reached, it returns 1 and posts nothing, which ends the
    // chain.
    if (held && upper && edit->first_line > 0)
        --edit->first_line;
    else if (held && !upper && edit->first_line < edit->lines.count - 1)
        ++edit->first_line;
    else
        return 1;
    GuiMessage repeat = {GUI_SCROLL_REPEAT, 0, 0, 0, 0, nullptr};
    gui_post_timed(window, &repeat, EDIT_REPEAT_MS);
    gui_mark_dirty(window);
    return 0;
}

// Drawing

struct Colours {
    // Pointers into the window's own colour arrays, valid only while drawing it.
    const float* text;
    const float* back;
};

// Draws text[from, to) at x, inverted when asked; the x after it.
static int draw_run(const GuiEdit* edit, int from, int to, int x, int y, bool inverted,
                    Colours colours) {
    if (to <= from) return x;
    int width = gui_text_width_n(edit->text + from, (size_t)(to - from));
    // A selected run is drawn as a box in the text colour, with the glyphs in the background
    // colour.
    if (inverted) {
        gui_colour(colours.text);
        gui_fill_rect(x, y, x + width, y + gui_line_height());
        gui_colour(colours.back);
    } else {
        gui_colour(colours.text);
    }
    gui_draw_text_n(x, y, edit->text + from, (size_t)(to - from));
    // Returns the x after the run, so the runs follow one another along the line.
    return x + width;
}

// The bytes [start, end) at (x, y) with [low, high) inverted, and the caret
// bar after them when `bar` is set.
static void draw_text_line(const GuiEdit* edit, int start, int end, int x, int y, int low, int high,
                           bool bar, Colours colours) {
    // The selection is clamped to this line, so any run that does not overlap it is empty.
    int a = std::clamp(low, start, end), b = std::clamp(high, start, end);
    x = draw_run(edit, start, a, x, y, false, colours);
    x = draw_run(edit, a, b, x, y, true, colours);
    x = draw_run(edit, b, end, x, y, false, colours);
    if (bar) {
        gui_colour(colours.text);
        // The bar caret is three pixels wide and starts three pixels after the text.
        gui_fill_rect(x + 3, y, x + 6, y + gui_line_height());
    }
}

static void draw_scroll_bar(const GuiWindow* window, const GuiEdit* edit) {
    int left = window->width - SCROLL_BAR_WIDTH, right = window->width - 1,
        bottom = window->height - 1;
    // The bar's ground takes the parent's background colour when there is a parent.
    gui_colour(window->parent ? window->parent->back_colour : window->back_colour);
    gui_fill_rect(left, 0, right, bottom);
    gui_colour(window->text_colour);
    gui_outline_rect(left, 0, right, bottom);
    bool held = edit->state & EDIT_ARROW_HELD;
    bool upper = edit->state & EDIT_UPPER_ARROW;
    // The box of a held arrow is drawn inset by one pixel.
    int in = held && upper ? 1 : 0;
    gui_outline_rect(left + in, in, right - in, SCROLL_BAR_WIDTH - 1 - in);
    in = held && !upper ? 1 : 0;
    gui_outline_rect(left + in, bottom - (SCROLL_BAR_WIDTH - 1) + in, right - in, bottom - in);
}

static void draw(const GuiWindow* window, const GuiEdit* edit) {
    Colours colours = {window->text_colour, window->back_colour};
    gui_colour(window->back_colour);
    gui_fill_rect(0, 0, window->width - 1, window->height - 1);
    gui_colour(window->text_colour);
    gui_outline_rect(0, 0, window->width - 1, window->height - 1);
    if (window->flags & GUI_SCROLL_BAR) draw_scroll_bar(window, edit);
    int anchor = edit_offset(edit, edit->anchor), cursor = edit_offset(edit, edit->cursor);
    int low = std::min(anchor, cursor), high = std::max(anchor, cursor);
    bool selection = low != high;
    if (is_multi_line(window)) {
        LinePosition caret = decode(edit, edit->cursor);
        int height = gui_line_height();
        int y = 0;
        // Lines are drawn from first_line until the window's height is filled.
        for (int line = std::max(edit->first_line, 0);
             line < edit->lines.count && y < window->height; ++line, y += height) {
            int start = edit->lines.starts[(size_t)line];
            int end = start + edit->lines.lengths[(size_t)line];
            bool caret_here = caret.line == line;
            // The caret is a bar at a line's end and a block elsewhere: with no selection, the one
            // byte under the caret is drawn inverted.
            bool bar = caret_here && start + caret.column == end;
            int from = low, to = high;
            if (!selection && caret_here && !bar)
                to = (from = start + caret.column) + 1;  // a block caret
            draw_text_line(edit, start, end, 0, y, from, to, bar, colours);
        }
        return;
    }
    // A single line is drawn from scroll_offset, inset by BORDER, with the bar caret only at the
    // very end of the text.
    int start = std::min(edit->scroll_offset, edit->length);
    bool bar = cursor == edit->length;
    int from = low, to = high;
    if (!selection && !bar) to = (from = cursor) + 1;
    draw_text_line(edit, start, edit->length, BORDER, BORDER, from, to, bar, colours);
}

static int create(GuiWindow* window, const GuiMessage* message) {
    // base_handler is set even if creation fails, but with data still unset, edit_of returns
    // nullptr and later messages get 1.
    window->base_handler = edit_handler;
    auto* edit = new (std::nothrow) GuiEdit{};
    if (!edit) return -1;
    const char* text = message->text ? message->text : "";
    // The capacity is exactly the text's length; copying capacity + 1 bytes brings the terminating
    // 0 along.
    if (!set_capacity(edit, (long)strlen(text))) {
        delete edit;
        return -1;
    }
    memcpy(edit->text, text, (size_t)edit->capacity + 1);
    edit->length = edit->capacity;
    edit->desired_x = -1;
    window->data = edit;
    if (is_multi_line(window)) wrap(window, edit);
    const float white[3] = {1, 1, 1};
    // Every edit starts with a white background.
    memcpy(window->back_colour, white, sizeof white);
    return 0;
}

int edit_handler(GuiWindow* window, GuiMessage* message) {
    if (message->type == GUI_CREATE) return create(window, message);
    GuiEdit* edit = edit_of(window);
    if (!edit) return 1;
    switch (message->type) {
        case GUI_DESTROY:
            // The text came from realloc and the GuiEdit from new, so each is released its own
            // way; data is cleared so later messages get 1.
            free(edit->text);
            delete edit;
            window->data = nullptr;
            return 0;
        case GUI_RESIZED:
            if (is_multi_line(window)) {
                // A new width wraps the text again with the caret kept on its bytes. A first_line
                // past the new last line is pulled back to show the last screenful: 5 lines with 3
                // visible gives 2.
                rewrap(window, edit);
                if (edit->first_line >= edit->lines.count)
                    edit->first_line = std::max(0, edit->lines.count - visible_lines(window));
            }
            return 0;
        case GUI_MOUSE_MOVE:
            // Only a drag that began in the text moves the cursor; the anchor stays where the
            // button went down.
            if (!(edit->state & EDIT_SELECTING) || over_scroll_bar(window, message->a)) return 1;
            edit->cursor = position_at(window, edit, message->a, message->b);
            gui_mark_dirty(window);
            return 0;
        case GUI_BUTTON_DOWN:
            return button_down(window, edit, message);
        case GUI_BUTTON_UP:
            // Ends dragging and arrow repeats together.
            edit->state &= ~(EDIT_ARROW_HELD | EDIT_UPPER_ARROW | EDIT_SELECTING);
            if (gui_has_capture(window)) gui_release_mouse(window);
            return 0;
        case GUI_SCROLL_REPEAT:
            return scroll_repeat(window, edit);
        case GUI_KEY:
            return key(window, edit, message);
        case GUI_DRAW:
            draw(window, edit);
            return 0;
        case GUI_FOCUS_LOST:
            // Clearing the held arrow makes the next timed repeat return 1 and stop.
            edit->state &= ~(EDIT_ARROW_HELD | EDIT_UPPER_ARROW);
            return 0;
        case GUI_ACTIVATE:
            // Without a handler of its own, Enter shows the line as the
            // parent's title.
            puts("Enter pressed!");
            gui_set_title(window->parent, edit->text);
            return 0;
        default:
            return 1;
    }
}

void edit_set_text(GuiWindow* window, const char* text) {
    GuiEdit* edit = edit_of(window);
    if (!edit) return;
    if (!text) text = "";
    long length = (long)strlen(text);
    // The buffer is sized to the text exactly; if that fails, the old text stays as it was.
    if (length != edit->capacity && !set_capacity(edit, length)) return;
    memcpy(edit->text, text, (size_t)length + 1);
    edit->length = edit->capacity;
    if (is_multi_line(window)) wrap(window, edit);
    edit->anchor = edit->cursor = 0;
    // The old view may lie beyond the new text.
    edit->first_line = edit->scroll_offset = 0;
    edit->desired_x = -1;
    gui_mark_dirty(window);
}

void edit_append_text(GuiWindow* window, const char* text) {
    GuiEdit* edit = edit_of(window);
    if (!edit || !text) return;
    long added = (long)strlen(text);
    long capacity = edit->capacity;
    // The capacity doubles until length + added is below capacity - 2; past INT_MAX / 2 the whole
    // append is dropped. With capacity 10, length 5 and 4 bytes added, 9 ≥ 8, so it grows to 20.
    while (edit->length + added >= capacity - 2) {
        if (capacity > INT_MAX / 2) return;
        capacity = capacity ? capacity * 2 : 1;
    }
    if (capacity != edit->capacity && !set_capacity(edit, capacity)) return;
    memcpy(edit->text + edit->length, text, (size_t)added + 1);
    edit->length += (int)added;
    if (is_multi_line(window)) {
        int visible = visible_lines(window);
        // The view follows the end only if the end was in view.
        bool follow = edit->first_line >= edit->lines.count - visible;
        wrap_text_tail(gui_wrap_width(window), edit->text, edit->length, &edit->lines);
        // The caret goes to the end of the last line, in ~line form.
        edit->anchor = edit->cursor = ~(edit->lines.count - 1);
        // With 20 lines, 5 visible and first_line 15, the view follows; after wrapping to 22
        // lines, first_line becomes 17.
        if (follow && visible < edit->lines.count) edit->first_line = edit->lines.count - visible;
    } else {
        edit->anchor = edit->cursor = edit->length;
    }
    edit->desired_x = -1;
    gui_mark_dirty(window);
}

const char* edit_get_text(const GuiWindow* window) {
    GuiEdit* edit = edit_of(window);
    // Any other window reads as empty text, never as null.
    return edit ? edit->text : "";
}
