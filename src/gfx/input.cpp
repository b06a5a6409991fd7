/*
 * Turns SDL keyboard, text and mouse events into the client's virtual keys, characters and GUI
 * messages, and turns arrow, Home and End keys the GUI leaves alone into steering.
 * input_handle_event is the entry point. Key events are mapped by virtual_key_of, recorded in
 * KeyState, and offered first to the Console when it has the focus, then to steer_down or
 * steer_up, whose non-zero result becomes a CLIENT_EVENT_STEER. Steering writes the avatar's
 * motion state under the StateLock and then the EntityListLock, and writes the view rate under the
 * DrawLock. Mouse events go to the GUI root, and a left release the GUI does not use goes to
 * pick_at.
 */
#include "gfx/input.h"

#include <SDL.h>

#include "gfx/display.h"
#include "gfx/render.h"
#include "gui/gui.h"
#include "motion/motion.h"
#include "world/console.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/locks.h"
#include "world/world_state.h"

// Indexed by the key masked to one byte, so any code from virtual_key_of fits; steer_up reads it
// to see whether the opposite key is still held.
uint8_t KeyState[256];

// The values steer_down and steer_up return, posted as the first argument of CLIENT_EVENT_STEER.
enum SteeringEvent { STEER_TURNING = 11, STEER_MOVING = 19 };

// Letters map to their upper-case codes and digits to themselves. Function keys map in order, so
// SDLK_F5 gives VK_F1 + 4 = 0x74. Keys not listed, including the keypad digits, give 0, which
// input_handle_event drops.
int virtual_key_of(int32_t sdl_key) {
    if (sdl_key >= 'a' && sdl_key <= 'z') return sdl_key - 'a' + 'A';
    if (sdl_key >= '0' && sdl_key <= '9') return sdl_key;
    if (sdl_key >= SDLK_F1 && sdl_key <= SDLK_F12) return VK_F1 + (sdl_key - SDLK_F1);
    switch (sdl_key) {
        case SDLK_BACKSPACE: return VK_BACK;
        case SDLK_TAB: return VK_TAB;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return VK_RETURN;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT: return VK_SHIFT;
        case SDLK_LCTRL:
        case SDLK_RCTRL: return VK_CONTROL;
        case SDLK_LALT:
        case SDLK_RALT: return VK_MENU;
        case SDLK_ESCAPE: return VK_ESCAPE;
        case SDLK_SPACE: return VK_SPACE;
        case SDLK_PAGEUP: return VK_PRIOR;
        case SDLK_PAGEDOWN: return VK_NEXT;
        case SDLK_END: return VK_END;
        case SDLK_HOME: return VK_HOME;
        case SDLK_LEFT: return VK_LEFT;
        case SDLK_UP: return VK_UP;
        case SDLK_RIGHT: return VK_RIGHT;
        case SDLK_DOWN: return VK_DOWN;
        case SDLK_INSERT: return VK_INSERT;
        case SDLK_DELETE: return VK_DELETE;
        default: return 0;
    }
}

// GUI messages go to the root under the GuiLock, which the threads that
// write to the Console take as well.
static int send_to_gui(int type, int a, int b, int c, int d) {
    RecursiveLockGuard gui(gui_lock());
    GuiWindow* root = gui_root();
    // Without a root the message counts as unused (1), so a key can fall through to steering and a
    // left release to picking.
    if (!root) return 1;
    GuiMessage message{};
    message.type = type;
    message.a = a;
    message.b = b;
    message.c = c;
    message.d = d;
    return gui_send(root, &message);
}

// The focus is read under the GuiLock, like every other GUI access in this file.
static bool console_has_focus() {
    RecursiveLockGuard gui(gui_lock());
    return gui_console_has_focus();
}

// Insert's debug listing: the avatar's id (-1 without one), then each entity's position and
// velocity. It takes the StateLock and then the EntityListLock, the same order steering uses.
static void dump_entities() {
    LockGuard state(g_locks->state);
    LockGuard list(g_locks->entity_list);
    Entity* a = avatar();
    log_printf("avatar = %d\n", a ? a->id : -1);
    for (Entity* e = g_world->entities; e; e = e->next) {
        const Vector& s = e->root.position;
        const Vector& v = e->root.velocity;
        log_printf("%s (%d): s(%g, %g, %g); v(%g, %g, %g)\n", e->name ? e->name : "", e->id, s.x, s.y, s.z,
                   v.x, v.y, v.z);
    }
}

// Only the first rate is set, the one Home and End drive; the DrawLock is the lock render_scene
// holds while it reads the view angles.
static void set_view_rate(double rate) {
    LockGuard draw(g_locks->draw);
    view_angles()->rate[0] = rate;
}

static bool is_arrow(int key) { return key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN; }

// The steering of a key going down; the event to post, or 0.
static int steer_down(int key) {
    // End tilts at +STEER_TURN_RATE and Home at the negative rate; neither posts an event.
    if (key == VK_END || key == VK_HOME) {
        set_view_rate(key == VK_END ? STEER_TURN_RATE : -STEER_TURN_RATE);
        return 0;
    }
    if (!is_arrow(key)) return 0;
    // The avatar's motion state, read by the tick: under the StateLock, and
    // the EntityListLock keeps the avatar from being deleted meanwhile.
    LockGuard state(g_locks->state);
    LockGuard list(g_locks->entity_list);
    Entity* a = avatar();
    if (!a) return 0;
    switch (key) {
        // Left and right set the avatar's spin about y; up and down set full speed forward or back
        // along with the speed-drive flag.
        case VK_LEFT: a->root.spin.y = -STEER_TURN_RATE; return STEER_TURNING;
        case VK_RIGHT: a->root.spin.y = STEER_TURN_RATE; return STEER_TURNING;
        case VK_UP:
        case VK_DOWN:
            a->flags.fetch_or(ENTITY_SPEED_DRIVE);
            a->speed = key == VK_UP ? 1.0 : -1.0;
            return STEER_MOVING;
    }
    return 0;
}

static int steer_up(int key) {
    if (key == VK_END || key == VK_HOME) {
        // Releasing Home or End stops the tilt only when the other one is not held; with both
        // down, the rate stays as the last press set it.
        if (!KeyState[key == VK_END ? VK_HOME : VK_END]) set_view_rate(0.0);
        return 0;
    }
    if (!is_arrow(key)) return 0;
    LockGuard state(g_locks->state);
    LockGuard list(g_locks->entity_list);
    Entity* a = avatar();
    if (!a) return 0;
    switch (key) {
        case VK_LEFT:
        case VK_RIGHT:
            // The other direction still held keeps its turn.
            if (KeyState[key == VK_LEFT ? VK_RIGHT : VK_LEFT]) return 0;
            a->root.spin.y = 0.0;
            return STEER_TURNING;
        case VK_UP:
        case VK_DOWN:
            // Releasing up or down sets the speed-stop flag and zero speed, whichever of the two
            // was held.
            a->flags.fetch_or(ENTITY_SPEED_STOP);
            a->speed = 0.0;
            return STEER_MOVING;
    }
    return 0;
}

static void post_steering(int event) {
    // Nothing is posted for 0, so End, Home and keys that changed nothing steerable send no event.
    if (event) post_client_event(CLIENT_EVENT_STEER, event, 0, 0, nullptr, nullptr);
}

void input_key_down(int key, bool repeat) {
    // The key is masked so it can index KeyState, and it is recorded before any early return, so a
    // key the Console took still counts as held until its release arrives.
    key &= 0xFF;
    KeyState[key] = 1;
    int special = key == VK_LEFT    ? GUI_KEY_LEFT
                  : key == VK_RIGHT ? GUI_KEY_RIGHT
                  : key == VK_UP    ? GUI_KEY_UP
                  : key == VK_DOWN  ? GUI_KEY_DOWN
                                    : GUI_KEY_NONE;
    // Delete reaches the GUI as character 127 along with its key; the other control keys are sent
    // as characters by input_handle_event.
    int character = key == VK_DELETE ? 127 : 0;
    // Insert only dumps the entities, even while the Console has the focus.
    if (key == VK_INSERT) {
        if (g_world) dump_entities();
        return;
    }
    // With the Console focused, a key the GUI consumes (result 0) goes no further; otherwise it
    // may still steer.
    if (console_has_focus() && send_to_gui(GUI_KEY, 0, 0, character, special) == 0) return;
    // Repeats are dropped here, so a held arrow posts one steering event instead of one per
    // repeat.
    if (!g_world || !avatar() || repeat) return;
    post_steering(steer_down(key));
}

void input_key_up(int key) {
    key &= 0xFF;
    KeyState[key] = 0;
    // Releases are not sent to the GUI, and they do not steer while the Console has the focus.
    if (!g_world || !avatar() || console_has_focus()) return;
    post_steering(steer_up(key));
}

// Only the low byte reaches the GUI, in the c field, with no special key.
void input_character(int character) { send_to_gui(GUI_KEY, 0, 0, character & 0xFF, 0); }

void input_mouse_move(int x, int y) {
    // The cursor is hidden in full screen and shown in a window, and this is set again on every
    // move.
    SDL_ShowCursor(display_state()->full_screen ? SDL_DISABLE : SDL_ENABLE);
    send_to_gui(GUI_MOUSE_MOVE, x, y, 0, 0);
}

void input_button_down(int x, int y, int button) { send_to_gui(GUI_BUTTON_DOWN, x, y, button, 0); }

void input_button_up(int x, int y, int button) {
    // A non-zero result means the GUI did not use the release; only then does a left release pick.
    if (send_to_gui(GUI_BUTTON_UP, x, y, button, 0) != 0 && button == 1)
        pick_at((uint16_t)x, (uint16_t)y);
}

// Typed text arrives as UTF-8; the client's characters are single bytes, so
// code points up to 255 are kept (as Latin-1) and others dropped.
static void type_text(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned code;
        int extra;
        // From the lead byte come its payload bits and the number of continuation bytes that
        // follow. Any byte that is neither ASCII nor a two- or three-byte lead is read as a
        // four-byte lead.
        if (*p < 0x80) {
            code = *p;
            extra = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            code = *p & 0x1F;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            code = *p & 0x0F;
            extra = 2;
        } else {
            code = *p & 0x07;
            extra = 3;
        }
        ++p;
        // Continuation bytes are folded in while they last. If they run short, extra stays above
        // 0, the code point is dropped, and the byte that cut it short is read next as a lead. For
        // C3 A9, code becomes 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is kept.
        for (; extra > 0 && (*p & 0xC0) == 0x80; --extra, ++p) code = (code << 6) | (*p & 0x3F);
        if (extra == 0 && code <= 0xFF) input_character((int)code);
    }
}

// Keys that type a control character (SDL's text input has none for them).
static int control_character_of(int key) {
    // Backspace, Tab, Enter and Escape as ASCII codes. These are sent after the key itself on
    // repeats too, so a held Backspace keeps deleting.
    switch (key) {
        case VK_BACK: return 8;
        case VK_TAB: return 9;
        case VK_RETURN: return 13;
        case VK_ESCAPE: return 27;
        default: return 0;
    }
}

// Only the three main buttons count; any other gives 0 and the event is dropped.
static int button_of(Uint8 sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_RIGHT: return 2;
        case SDL_BUTTON_MIDDLE: return 3;
        default: return 0;
    }
}

bool input_handle_event(const SDL_Event* event) {
    switch (event->type) {
        case SDL_KEYDOWN: {
            int key = virtual_key_of(event->key.keysym.sym);
            // A key with no code still returns true: the event counts as input even though nothing
            // happens.
            if (!key) return true;
            input_key_down(key, event->key.repeat != 0);
            if (int character = control_character_of(key)) input_character(character);
            return true;
        }
        case SDL_KEYUP: {
            int key = virtual_key_of(event->key.keysym.sym);
            if (key) input_key_up(key);
            return true;
        }
        case SDL_TEXTINPUT: type_text(event->text.text); return true;
        case SDL_MOUSEMOTION: input_mouse_move(event->motion.x, event->motion.y); return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int button = button_of(event->button.button);
            if (!button) return true;
            if (event->type == SDL_MOUSEBUTTONDOWN)
                input_button_down(event->button.x, event->button.y, button);
            else
                input_button_up(event->button.x, event->button.y, button);
            return true;
        }
        default: return false;
    }
}
