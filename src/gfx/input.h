// Keyboard and mouse: where each input message of the window goes. Keys and
// characters reach the GUI (the Console's input line when it has the
// focus), otherwise the arrow keys steer the avatar and Home and End tilt
// the view; mouse actions reach the GUI, and a left click it does not use
// picks. Main thread only.
#pragma once

#include <cstdint>

union SDL_Event;

// The virtual key codes the client knows keys by.
enum VirtualKey {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_F1 = 0x70,
};
// The turn rate and view rate the steering keys set, in degrees per tick.
constexpr double STEER_TURN_RATE = 4.5;

// 1 while the key is held.
extern uint8_t KeyState[256];

// The code of an SDL key (SDL_Keycode), or 0 for a key the client has none for.
int virtual_key_of(int32_t sdl_key);

void input_key_down(int key, bool repeat);
void input_key_up(int key);
// A typed character (a byte; Latin-1 for what is not ASCII).
void input_character(int character);
void input_mouse_move(int x, int y);
// button: 1 left, 2 right, 3 middle.
void input_button_down(int x, int y, int button);
void input_button_up(int x, int y, int button);

// Feeds an SDL input event to the functions above; false for events that
// are not keyboard, text or mouse input.
bool input_handle_event(const SDL_Event* event);
