// Frames, labels, push buttons and radio buttons.
#include "gui/widgets.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "font/font.h"
#include "gui/draw.h"
#include "gui/text_lines.h"

// The title is a strdup copy owned by the record; calloc leaves it null, so the first replace_text
// frees nothing.
struct FrameRecord {
    char* title;
};

// Labels, push buttons and radio buttons.
struct TextRecord {
    // Allocated by strdup, so it is released with free while the record itself goes with delete.
    char* text = nullptr;
    int length = 0;
    // Redone only when the text is set, at the width gui_wrap_width gave at that moment.
    GuiLines lines;
    // Defaults to 0, so all sibling radio buttons form one group until gui_set_radio_group
    // separates them.
    int group = 0;       // radio buttons
    uint32_t state = 0;  // TEXT_PRESSED, TEXT_SELECTED
};

// TEXT_PRESSED lasts only while a press is tracked; TEXT_SELECTED stays until the group changes.
enum { TEXT_PRESSED = 0x1, TEXT_SELECTED = 0x2 };

// data alone does not say what it points to; base_handler decides, so a frame's FrameRecord is
// never read as a TextRecord.
static bool is_text_widget(const GuiWindow* window) {
    return window && window->data &&
           (window->base_handler == label_handler || window->base_handler == button_handler ||
            window->base_handler == radio_handler);
}

static TextRecord* text_record(const GuiWindow* window) {
    return is_text_widget(window) ? static_cast<TextRecord*>(window->data) : nullptr;
}

static FrameRecord* frame_record(const GuiWindow* window) {
    return window && window->data && window->base_handler == frame_handler
               ? static_cast<FrameRecord*>(window->data)
               : nullptr;
}

// Labels and buttons lose 6 pixels of margin, radio buttons 21 for the diamond; a 100-wide radio
// button with a scroll bar wraps at 100 - 21 - 10 = 69.
int gui_wrap_width(const GuiWindow* window) {
    int width = window->width - (window->base_handler == radio_handler ? 21 : 6);
    if (window->flags & GUI_SCROLL_BAR) width -= 10;
    return width;
}

// Copies before freeing, so when strdup fails the old text stays and false is returned; a null
// text becomes empty.
static bool replace_text(char** text, const char* with) {
    char* copy = strdup(with ? with : "");
    if (!copy) return false;
    free(*text);
    *text = copy;
    return true;
}

// Lines are not terminated, so each is drawn with its length; drawing stops at the first line
// whose top reaches bottom.
static void draw_lines(const TextRecord* record, int x, int y, int bottom) {
    int height = gui_line_height();
    for (int line = 0; line < record->lines.count && y < bottom; ++line, y += height)
        gui_draw_text_n(x, y, record->text + record->lines.starts[(size_t)line],
                        (size_t)record->lines.lengths[(size_t)line]);
}

// Frames

static void draw_frame(GuiWindow* frame) {
    gui_colour(frame->back_colour);
    gui_fill_rect(0, 0, frame->width - 1, frame->height - 1);
    if (frame->flags & GUI_TITLED) {
        // The title bar is filled in the text colour and lettered in black.
        gui_colour(frame->text_colour);
        gui_fill_rect(0, 0, frame->width - 1, GUI_TITLE_HEIGHT);
        glColor3f(0, 0, 0);
        gui_draw_text(0, 2, gui_title(frame));
    }
    // Only a frame that is its parent's focus shows which child has its own focus.
    bool frame_focused = frame->parent && frame->parent->focus == frame;
    for (GuiWindow* child = frame->first_child; child; child = child->next) {
        if (!(child->flags & GUI_SHOWN)) continue;
        glPushMatrix();
        // Children are placed relative to the client area, so each draws at its own 0,0.
        glTranslatef((float)(child->x + frame->client_x), (float)(child->y + frame->client_y), 0);
        if (frame_focused && frame->focus == child) {
            // The focused child of the focused frame: a dotted white box
            // just outside it.
            gui_set_clip(frame);
            glColor3f(1, 1, 1);
            // Dashes four pixels on, four off, then the pattern goes back to solid for later
            // outlines.
            glLineStipple(1, 0xF0F0);
            gui_outline_rect(-1, -1, child->width, child->height);
            glLineStipple(1, 0xFFFF);
        }
        // Clipping to the child after the box keeps the child inside its own clip box.
        gui_set_clip(child);
        gui_send_simple(child, GUI_DRAW);
        glPopMatrix();
    }
}

// Returns 0 for handled, 1 for unhandled and -1 when GUI_CREATE fails.
int frame_handler(GuiWindow* frame, GuiMessage* message) {
    switch (message->type) {
        case GUI_CREATE: {
            frame->base_handler = frame_handler;
            const float grey[3] = {0.75f, 0.75f, 0.75f}, purple[3] = {0.5f, 0, 0.5f};
            memcpy(frame->back_colour, grey, sizeof grey);
            memcpy(frame->text_colour, purple, sizeof purple);
            if (frame->flags & GUI_TITLED) {
                frame->client_y = GUI_TITLE_HEIGHT;
                frame->client_height = frame->height - GUI_TITLE_HEIGHT;
            }
            // If replace_text fails the record is freed and data stays null, so frame_record
            // answers null for this frame.
            auto* record = static_cast<FrameRecord*>(calloc(1, sizeof(FrameRecord)));
            if (!record || !replace_text(&record->title, message->text)) {
                free(record);
                return -1;
            }
            frame->data = record;
            // Moves the frame to the end of its siblings, where it is drawn on top.
            gui_set_focus(frame);
            return 0;
        }
        case GUI_DESTROY:
            // free(frame->data) then releases the record itself.
            if (FrameRecord* record = frame_record(frame)) free(record->title);
            free(frame->data);
            frame->data = nullptr;
            return 0;
        case GUI_RESIZED:
            frame->client_width = frame->width;
            frame->client_height =
                frame->height - (frame->flags & GUI_TITLED ? GUI_TITLE_HEIGHT : 0);
            return 0;
        case GUI_MOUSE_MOVE:
        case GUI_BUTTON_DOWN:
        case GUI_BUTTON_UP:
            return gui_forward_mouse(frame, message);
        case GUI_KEY:
            return frame->focus ? gui_send(frame->focus, message) : 1;
        case GUI_DRAW:
            draw_frame(frame);
            return 0;
        default:
            return 1;
    }
}

void gui_set_title(GuiWindow* window, const char* title) {
    FrameRecord* record = frame_record(window);
    // Only a frame whose title really changed is marked dirty; any other window is ignored.
    if (record && replace_text(&record->title, title)) gui_mark_dirty(window);
}

const char* gui_title(const GuiWindow* window) {
    FrameRecord* record = frame_record(window);
    return record ? record->title : "";
}

// Labels, buttons and radio buttons share their record.

static int create_text_widget(GuiWindow* window, GuiMessage* message, GuiHandler kind) {
    // Set first: gui_wrap_width reads it to choose the radio margin, and a subclass calling this
    // still gets kind as its base.
    window->base_handler = kind;
    auto* record = new (std::nothrow) TextRecord;
    if (!record) return -1;
    // Failure leaves text null, so deleting the record frees no text.
    if (!replace_text(&record->text, message->text)) {
        delete record;
        return -1;
    }
    record->length = (int)strlen(record->text);
    window->data = record;
    wrap_text_n(gui_wrap_width(window), record->text, record->length, &record->lines);
    return 0;
}

static void destroy_text_widget(GuiWindow* window) {
    if (TextRecord* record = text_record(window)) {
        free(record->text);
        // Matches new (std::nothrow) in create_text_widget.
        delete record;
    }
    window->data = nullptr;
}

void gui_set_label_text(GuiWindow* window, const char* text) {
    TextRecord* record = text_record(window);
    // On failure the old text and lines stay as they were and nothing is marked dirty.
    if (!record || !replace_text(&record->text, text)) return;
    record->length = (int)strlen(record->text);
    wrap_text_n(gui_wrap_width(window), record->text, record->length, &record->lines);
    gui_mark_dirty(window);
}

const char* gui_label_text(const GuiWindow* window) {
    TextRecord* record = text_record(window);
    return record ? record->text : "";
}

// Input messages are answered with 1, as unhandled.
int label_handler(GuiWindow* label, GuiMessage* message) {
    switch (message->type) {
        case GUI_CREATE:
            return create_text_widget(label, message, label_handler);
        case GUI_DESTROY:
            destroy_text_widget(label);
            return 0;
        case GUI_DRAW:
            if (TextRecord* record = text_record(label)) {
                gui_colour(label->text_colour);
                draw_lines(record, 0, 0, label->height);
            }
            return 0;
        default:
            return 1;
    }
}

// a and b are relative to the window, as gui_forward_mouse makes them; right and bottom edges are
// outside.
static bool inside(const GuiWindow* window, const GuiMessage* message) {
    return message->a >= 0 && message->a < window->width && message->b >= 0 &&
           message->b < window->height;
}

static void set_pressed(GuiWindow* window, TextRecord* record, bool pressed) {
    uint32_t state = pressed ? record->state | TEXT_PRESSED : record->state & ~TEXT_PRESSED;
    // Unchanged state returns early, so mouse moves that stay inside cause no redraw.
    if (state == record->state) return;
    record->state = state;
    gui_mark_dirty(window);
}

// What push and radio buttons do alike: create, press, track, lose focus.
static int button_common(GuiWindow* button, GuiMessage* message, GuiHandler kind) {
    // Null before create succeeds or after destroy, so each case that uses it checks first.
    TextRecord* record = text_record(button);
    switch (message->type) {
        case GUI_CREATE: {
            int result = create_text_widget(button, message, kind);
            // The back colour follows the parent even when create failed; -1 is still returned.
            if (button->parent)
                memcpy(button->back_colour, button->parent->back_colour,
                       sizeof button->back_colour);
            return result;
        }
        case GUI_DESTROY:
            destroy_text_widget(button);
            return 0;
        case GUI_MOUSE_MOVE:
            // Tracks only while this button holds the capture: dragging out shows it released,
            // dragging back shows it pressed.
            if (!record || !gui_has_capture(button)) return 1;
            set_pressed(button, record, inside(button, message));
            return 0;
        case GUI_BUTTON_DOWN:
            // Only c equal to 1 starts a press.
            if (!record || message->c != 1) return 1;
            set_pressed(button, record, true);
            // Focus and capture make later moves and the release come here even outside the
            // button.
            gui_set_focus(button);
            gui_capture_mouse(button);
            return 0;
        case GUI_FOCUS_LOST:
            // Drops the pressed look; the capture is not released here.
            if (record) set_pressed(button, record, false);
            return 0;
        default:
            return 1;
    }
}

int button_handler(GuiWindow* button, GuiMessage* message) {
    TextRecord* record = text_record(button);
    switch (message->type) {
        case GUI_BUTTON_UP: {
            if (!record || message->c != 1) return 1;
            // Only a press that began on the button counts: a release that
            // ends a drag from elsewhere is no click.
            bool pressed_here = gui_has_capture(button);
            set_pressed(button, record, false);
            gui_release_mouse(button);
            if (pressed_here && inside(button, message)) gui_send_simple(button, GUI_ACTIVATE);
            return 0;
        }
        case GUI_DRAW: {
            if (!record) return 0;
            // A pressed button is drawn one pixel further right and down, inside the same
            // bottom-right edge.
            int offset = record->state & TEXT_PRESSED ? 1 : 0;
            gui_colour(button->back_colour);
            gui_fill_rect(offset, offset, button->width - 1, button->height - 1);
            gui_colour(button->text_colour);
            gui_outline_rect(offset, offset, button->width - 1, button->height - 1);
            draw_lines(record, offset, offset, button->height);
            return 0;
        }
        default:
            return button_common(button, message, button_handler);
    }
}

int radio_handler(GuiWindow* radio, GuiMessage* message) {
    TextRecord* record = text_record(radio);
    switch (message->type) {
        case GUI_BUTTON_UP: {
            if (!record || message->c != 1) return 1;
            bool pressed_here = gui_has_capture(radio);
            gui_release_mouse(radio);
            set_pressed(radio, record, false);
            // A radio button that is already selected sends no second GUI_ACTIVATE.
            if (record->state & TEXT_SELECTED) return 0;
            if (pressed_here && inside(radio, message)) gui_select_radio(radio, true);
            return 0;
        }
        case GUI_DRAW: {
            if (!record) return 0;
            bool pressed = record->state & TEXT_PRESSED;
            // Pressed, the diamond spans 1 to 10 instead of 0 to 11 around the centre 6.
            int lo = pressed ? 1 : 0, hi = pressed ? 10 : 11;
            const int diamond[8] = {6, lo, hi, 6, 6, hi, lo, 6};
            gui_colour(radio->back_colour);
            gui_fill_quad(diamond);
            gui_colour(radio->text_colour);
            gui_outline_quad(diamond);
            if (record->state & TEXT_SELECTED) {
                // The inner mark spans 3 to 8, or 4 to 7 while pressed.
                lo = pressed ? 4 : 3;
                hi = pressed ? 7 : 8;
                const int inner[8] = {6, lo, hi, 6, 6, hi, lo, 6};
                gui_fill_quad(inner);
            }
            // Text starts right of the diamond at x 18 and stops one pixel above the bottom.
            draw_lines(record, 18, 1, radio->height - 1);
            return 0;
        }
        default:
            return button_common(radio, message, radio_handler);
    }
}

bool gui_button_pressed(const GuiWindow* window) {
    TextRecord* record = text_record(window);
    return record && (record->state & TEXT_PRESSED);
}

bool gui_radio_selected(const GuiWindow* window) {
    TextRecord* record = text_record(window);
    return record && (record->state & TEXT_SELECTED);
}

void gui_set_radio_group(GuiWindow* radio, int group) {
    TextRecord* record = text_record(radio);
    // The group is only stored on radio buttons.
    if (record && radio->base_handler == radio_handler) record->group = group;
}

// Deselects the group, then selects this one if `on`. False for a window
// that is not a radio button.
static bool set_radio(GuiWindow* radio, bool on) {
    TextRecord* record = text_record(radio);
    if (!record || radio->base_handler != radio_handler) return false;
    // Without a parent the scan starts at the radio button itself and follows its next links.
    GuiWindow* sibling = radio->parent ? radio->parent->first_child : radio;
    for (; sibling; sibling = sibling->next) {
        TextRecord* other = text_record(sibling);
        if (other && sibling->base_handler == radio_handler && other->group == record->group)
            other->state &= ~TEXT_SELECTED;
    }
    // With on false the whole group ends up deselected.
    if (on) record->state |= TEXT_SELECTED;
    // Siblings share this root, so one mark redraws them all.
    gui_mark_dirty(radio);
    return true;
}

void gui_select_radio(GuiWindow* radio, bool on) {
    // Only selecting sends GUI_ACTIVATE; deselecting sends nothing.
    if (set_radio(radio, on) && on) gui_send_simple(radio, GUI_ACTIVATE);
}

// No GUI_ACTIVATE, so handlers that react to it do not run again.
void gui_show_radio_selected(GuiWindow* radio) { set_radio(radio, true); }
