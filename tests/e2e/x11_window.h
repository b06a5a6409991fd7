// The X server as a window manager would see the client: its top-level
// windows with their names and geometry, the close request, a resize from
// outside, and the pixels it shows. For end-to-end tests of the windowed
// client under Xvfb (no window manager).
#pragma once

#include <string>
#include <vector>

struct XWindowInfo {
    unsigned long id = 0;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    long pid = 0;  // the owner's process (_NET_WM_PID), 0 if not said
};

struct XRgb {
    int r, g, b;
};

class XSession {
public:
    XSession();  // connects to $DISPLAY
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool connected() const { return display_ != nullptr; }
    int screen_width() const;
    int screen_height() const;
    // The mapped top-level windows (children of the root).
    std::vector<XWindowInfo> top_level_windows();
    // Waits (at most `seconds`) for a mapped top-level window of that name
    // (and of that process, unless pid is 0).
    bool wait_for_window(const std::string& name, XWindowInfo* found, double seconds = 10, long pid = 0);
    // What a window manager sends when the user closes the window.
    void request_close(unsigned long window);
    void resize(unsigned long window, int width, int height);
    // A pixel of the window's client area as the server shows it.
    XRgb pixel(unsigned long window, int x, int y);
    // The whole client area, rows top first (empty if it can't be read).
    std::vector<XRgb> capture(unsigned long window, int width, int height);
    // Gives the window the keyboard focus.
    void focus(unsigned long window);

private:
    void* display_ = nullptr;  // Display*
};
