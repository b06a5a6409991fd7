// Windows that record the messages they get, for the toolkit tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gui/widgets.h"
#include "gui/window.h"

struct Seen {
    std::string window;
    int type, a, b, c;
    bool operator==(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << seen.window << ":" << seen.type << "(" << seen.a << "," << seen.b << "," << seen.c
               << ")";
}

// Every message that reached a recording window, in order. Windows are
// named by the text they were created with.
inline std::vector<Seen> g_seen;
inline std::map<const GuiWindow*, std::string> g_names;

inline int record(GuiWindow* window, GuiMessage* message) {
    if (message->type == GUI_CREATE && message->text) g_names[window] = message->text;
    g_seen.push_back({g_names[window], message->type, message->a, message->b, message->c});
    return 0;
}

// Records, then does nothing (0: used).
inline int recording_handler(GuiWindow* window, GuiMessage* message) {
    return record(window, message);
}
// Records, then acts as a frame.
inline int recording_frame(GuiWindow* window, GuiMessage* message) {
    record(window, message);
    return frame_handler(window, message);
}
// Records activations only, then acts as the widget.
inline int activation_button(GuiWindow* window, GuiMessage* message) {
    if (message->type == GUI_CREATE && message->text) g_names[window] = message->text;
    if (message->type == GUI_ACTIVATE) return record(window, message);
    return button_handler(window, message);
}
inline int activation_radio(GuiWindow* window, GuiMessage* message) {
    if (message->type == GUI_CREATE && message->text) g_names[window] = message->text;
    if (message->type == GUI_ACTIVATE) return record(window, message);
    return radio_handler(window, message);
}

// Messages of one type, in order.
inline std::vector<Seen> seen_of_type(int type) {
    std::vector<Seen> result;
    for (const Seen& seen : g_seen)
        if (seen.type == type) result.push_back(seen);
    return result;
}

inline std::vector<std::string> child_names(const GuiWindow* parent) {
    std::vector<std::string> names;
    for (GuiWindow* child = parent->first_child; child; child = child->next)
        names.push_back(g_names[child]);
    return names;
}

// A fake process clock for timed messages.
inline uint32_t g_fake_now = 0;
inline uint32_t fake_clock() { return g_fake_now; }
