/*
 * Wraps one Xlib connection for end-to-end tests. The constructor opens it with retries, and the
 * other methods use it to do four things: list the mapped children of the root window with their
 * name, pid and geometry; poll for one of them by name; send it a close request, resize or focus;
 * and read its pixels back. Requests that change something are flushed at once, because the test
 * then waits on the other program. Every method except the destructor dereferences the display
 * without checking, so `connected()` must be true first.
 */
#include "e2e/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

// Casts the opaque `void*` member back to `Display*`, so the header needs no Xlib types.
#define DISPLAY_OF(p) static_cast<Display*>(p)

// Windows of other programs come and go while they are looked at (a window
// listed by XQueryTree may be gone by the next request): such errors are
// answers, not the end of the test, whose default handler would exit.
static int ignore_x_error(Display*, XErrorEvent*) { return 0; }

XSession::XSession() {
    // The handler is process-wide and is not restored by the destructor, so it stays in effect
    // after the session ends.
    XSetErrorHandler(ignore_x_error);
    // Xvfb busy with the other tests' windows now and then refuses a
    // connection for a moment: a few tries before the test gives up.
    for (int attempt = 0; attempt < 30 && !display_; ++attempt) {
        // The first try does not wait. Up to 30 tries with 100 ms between them give about 2.9 s
        // before `display_` is left null.
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        display_ = XOpenDisplay(nullptr);
    }
}

XSession::~XSession() {
    if (display_) XCloseDisplay(DISPLAY_OF(display_));
}

int XSession::screen_width() const { return DisplayWidth(DISPLAY_OF(display_), DefaultScreen(DISPLAY_OF(display_))); }
int XSession::screen_height() const {
    return DisplayHeight(DISPLAY_OF(display_), DefaultScreen(DISPLAY_OF(display_)));
}

std::vector<XWindowInfo> XSession::top_level_windows() {
    std::vector<XWindowInfo> result;
    Display* display = DISPLAY_OF(display_);
    // `root` is reused as `XQueryTree`'s root output, and `parent` is not used afterwards.
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return result;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // A child that vanished since the query makes `XGetWindowAttributes` return 0, because the
        // error handler swallows the error; such windows and unmapped ones are skipped.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        XWindowInfo info;
        info.id = children[i];
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            info.name = name;
            XFree(name);
        }
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* value = nullptr;
        // Reads one CARDINAL item of `_NET_WM_PID`. Xlib hands format-32 data back as longs, hence
        // the long read. `pid` stays 0 when the property is absent.
        if (XGetWindowProperty(display, children[i], XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                               XA_CARDINAL, &type, &format, &items, &after, &value) == Success &&
            value && items == 1)
            info.pid = *reinterpret_cast<long*>(value);
        if (value) XFree(value);
        // Without a window manager nothing reparents the windows, so x and y are relative to the
        // root, which means the screen.
        info.x = attributes.x;
        info.y = attributes.y;
        info.width = attributes.width;
        info.height = attributes.height;
        result.push_back(info);
    }
    if (children) XFree(children);
    return result;
}

// Polls every 50 ms until the deadline, taking the first match in `XQueryTree`'s bottom-to-top
// stacking order. `*found` is left untouched when it returns false.
bool XSession::wait_for_window(const std::string& name, XWindowInfo* found, double seconds, long pid) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (const XWindowInfo& info : top_level_windows())
            if (info.name == name && (pid == 0 || info.pid == pid)) {
                *found = info;
                return true;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void XSession::request_close(unsigned long window) {
    Display* display = DISPLAY_OF(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // The `WM_PROTOCOLS` message carries the `WM_DELETE_WINDOW` atom in `l[0]` and a timestamp in
    // `l[1]`. An empty event mask delivers it only to the client that created the window.
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

void XSession::resize(unsigned long window, int width, int height) {
    XResizeWindow(DISPLAY_OF(display_), window, (unsigned)width, (unsigned)height);
    XFlush(DISPLAY_OF(display_));
}

XRgb XSession::pixel(unsigned long window, int x, int y) {
    Display* display = DISPLAY_OF(display_);
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return XRgb{-1, -1, -1};
    unsigned long value = XGetPixel(image, 0, 0);
    // The shifts assume 8-bit channels at bits 16, 8 and 0. For example, 0x336699 gives r 0x33, g
    // 0x66, b 0x99.
    XRgb rgb{(int)((value & image->red_mask) >> 16), (int)((value & image->green_mask) >> 8),
             (int)(value & image->blue_mask)};
    XDestroyImage(image);
    return rgb;
}

std::vector<XRgb> XSession::capture(unsigned long window, int width, int height) {
    std::vector<XRgb> pixels;
    XImage* image = XGetImage(DISPLAY_OF(display_), window, 0, 0, (unsigned)width, (unsigned)height, AllPlanes,
                              ZPixmap);
    if (!image) return pixels;
    // Row-major: the pixel at (x, y) ends up at index y * width + x.
    pixels.reserve((size_t)width * (size_t)height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long value = XGetPixel(image, x, y);
            pixels.push_back(XRgb{(int)((value & image->red_mask) >> 16), (int)((value & image->green_mask) >> 8),
                                  (int)(value & image->blue_mask)});
        }
    XDestroyImage(image);
    return pixels;
}

void XSession::focus(unsigned long window) {
    // With RevertToParent, focus passes to the parent, here the root, if the window stops being
    // viewable.
    XSetInputFocus(DISPLAY_OF(display_), window, RevertToParent, CurrentTime);
    XFlush(DISPLAY_OF(display_));
}
