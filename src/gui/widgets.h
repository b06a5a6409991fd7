// The GUI's window kinds: the root, frames, labels, push buttons, radio
// buttons and text edits, and the operations on their texts.
//
// A new kind is a handler: it makes its record on message 1 (returning -1
// when it cannot), frees it on message 2, draws itself on message 9 at its
// own top left corner (the parent has translated and clipped), and passes
// whatever it does not handle to the kind it extends (as the Options buttons
// pass all but message 12 to button_handler).
#pragma once

#include "gui/window.h"

// The root covers the OS window: it routes the mouse and keys to the
// top-level windows, moves them by their title bars, resizes them from their
// right and bottom 5-pixel bands and draws them over the 3D picture.
int root_handler(GuiWindow* window, GuiMessage* message);
// Grey window with an optional title bar; its record is the title.
int frame_handler(GuiWindow* window, GuiMessage* message);
// Wrapped text, nothing else.
int label_handler(GuiWindow* window, GuiMessage* message);
// Sends itself message 12 when clicked (pressed and released over it).
int button_handler(GuiWindow* window, GuiMessage* message);
// A diamond and its text; selecting one deselects the radio buttons of the
// same group among its siblings and sends it message 12.
int radio_handler(GuiWindow* window, GuiMessage* message);
// Text entry; see gui/edit.h.
int edit_handler(GuiWindow* window, GuiMessage* message);

// Labels, buttons and radio buttons: replaces the text (none = empty),
// wraps it again and marks the GUI dirty.
void gui_set_label_text(GuiWindow* window, const char* text);
// Their text ("" for other windows).
const char* gui_label_text(const GuiWindow* window);
// Frames: replaces the title.
void gui_set_title(GuiWindow* window, const char* title);
const char* gui_title(const GuiWindow* window);

bool gui_button_pressed(const GuiWindow* window);
bool gui_radio_selected(const GuiWindow* window);
void gui_set_radio_group(GuiWindow* radio, int group);
void gui_select_radio(GuiWindow* radio, bool on);
// Selects it in its group without message 12: shows a state that was
// reached otherwise (or not reached after all).
void gui_show_radio_selected(GuiWindow* radio);

// The width a widget wraps its text to.
int gui_wrap_width(const GuiWindow* window);
