// The client's windows: Options, Downloads and the Console, and the Console
// as the destination of console_write.
#include <string>

#include "gui/edit.h"
#include "gui/gui.h"
#include "gui/widgets.h"
#include "session/downloads.h"
#include "world/console.h"

// Indexes into g_download_values; DOWNLOAD_VALUES is their count.
enum { DOWNLOAD_FILE, DOWNLOAD_PROGRESS, DOWNLOAD_SPEED, DOWNLOAD_COUNT, DOWNLOAD_VALUES };

// The handlers set these back to null on GUI_DESTROY, so the calls below find no window once it is
// gone.
static GuiWindow* g_root = nullptr;
static GuiWindow* g_options = nullptr;
static GuiWindow* g_downloads = nullptr;
static GuiWindow* g_console = nullptr;
static GuiWindow* g_console_output = nullptr;
static GuiWindow* g_console_input = nullptr;
static GuiWindow* g_fps_label = nullptr;
static GuiWindow* g_download_values[DOWNLOAD_VALUES] = {};
// Zeroed, so each action is null until gui_set_actions, and run skips a null one.
static GuiActions g_actions = {};

GuiWindow* gui_root() { return g_root; }
GuiWindow* gui_console_window() { return g_console; }
GuiWindow* gui_downloads_window() { return g_downloads; }
GuiWindow* gui_options_window() { return g_options; }
GuiWindow* gui_console_output() { return g_console_output; }
GuiWindow* gui_console_input() { return g_console_input; }

void gui_set_actions(const GuiActions* actions) { g_actions = actions ? *actions : GuiActions{}; }

static void run(void (*action)()) {
    if (action) action();
}

// Options

static int reset_fps_handler(GuiWindow* window, GuiMessage* message) {
    // Every other message (drawing, clicks) goes to the plain button, whose activation runs the
    // action.
    if (message->type != GUI_ACTIVATE) return button_handler(window, message);
    run(g_actions.reset_fps);
    return 0;
}

// The two radio buttons, kept for gui_show_display_mode; null outside the life of Options.
static GuiWindow* g_windowed = nullptr;
static GuiWindow* g_full_screen = nullptr;

void gui_show_display_mode(bool full_screen) {
    GuiWindow* radio = full_screen ? g_full_screen : g_windowed;
    if (radio) gui_show_radio_selected(radio);
}

// A click selects the button before the switch is tried; a switch refused
// ("CDS failed") leaves the window as it was, and the buttons must say so.
static void show_mode_after_switch() REQUIRES(gui_lock()) {
    // With no full_screen hook the buttons stay as the click left them.
    if (g_actions.full_screen) gui_show_display_mode(g_actions.full_screen());
}

// Handlers run with the GuiLock held, as every message is sent.
static int windowed_handler(GuiWindow* window, GuiMessage* message) REQUIRES(gui_lock()) {
    // The switch runs before the mode is asked for, so a refused switch puts the selection back on
    // the mode still in force.
    if (message->type != GUI_ACTIVATE) return radio_handler(window, message);
    run(g_actions.switch_to_windowed);
    show_mode_after_switch();
    return 0;
}

static int full_screen_handler(GuiWindow* window, GuiMessage* message) REQUIRES(gui_lock()) {
    if (message->type != GUI_ACTIVATE) return radio_handler(window, message);
    run(g_actions.switch_to_full_screen);
    show_mode_after_switch();
    return 0;
}

static int quit_handler(GuiWindow* window, GuiMessage* message) {
    if (message->type != GUI_ACTIVATE) return button_handler(window, message);
    run(g_actions.quit);
    return 0;
}

static int options_handler(GuiWindow* options, GuiMessage* message) {
    // Cleared here, and the message still goes on to frame_handler below.
    if (message->type == GUI_DESTROY) g_fps_label = g_windowed = g_full_screen = nullptr;
    if (message->type != GUI_CREATE) return frame_handler(options, message);
    // Children are added only once the frame itself was created.
    int result = frame_handler(options, message);
    if (result != 0) return result;
    // A column at x 5 with the rows 20 pixels apart.
    g_fps_label = gui_create_child(label_handler, options, 5, 5, 100, 15, GUI_SHOWN, "FPS: 0");
    gui_create_child(reset_fps_handler, options, 5, 25, 72, 17, GUI_SHOWN, "Reset FPS");
    g_windowed = gui_create_child(windowed_handler, options, 5, 45, 90, 17, GUI_SHOWN, "Windowed");
    g_full_screen =
        gui_create_child(full_screen_handler, options, 5, 65, 93, 15, GUI_SHOWN, "Full screen");
    gui_create_child(quit_handler, options, 5, 85, 32, 17, GUI_SHOWN, "Quit");
    // The client starts windowed: selecting it asks for nothing new.
    gui_select_radio(g_windowed, true);
    return 0;
}

// Downloads

static int downloads_handler(GuiWindow* downloads, GuiMessage* message) {
    if (message->type == GUI_DESTROY) {
        // Clears the value labels so refresh_downloads and set_if_changed skip them after the
        // window is gone.
        for (GuiWindow*& value : g_download_values) value = nullptr;
        g_downloads = nullptr;
    }
    if (message->type != GUI_CREATE) return frame_handler(downloads, message);
    int result = frame_handler(downloads, message);
    if (result != 0) return result;
    gui_create_child(label_handler, downloads, 23, 8, 100, 15, GUI_SHOWN, "File name:");
    gui_create_child(label_handler, downloads, 32, 26, 100, 15, GUI_SHOWN, "Progress:");
    gui_create_child(label_handler, downloads, 46, 44, 100, 15, GUI_SHOWN, "Speed:");
    gui_create_child(label_handler, downloads, 5, 62, 130, 15, GUI_SHOWN, "Files needed:");
    // The values share the column at x 95, to the right of the captions.
    g_download_values[DOWNLOAD_FILE] =
        gui_create_child(label_handler, downloads, 95, 8, 150, 15, GUI_SHOWN, "-");
    g_download_values[DOWNLOAD_PROGRESS] =
        gui_create_child(label_handler, downloads, 95, 26, 150, 15, GUI_SHOWN, "-");
    g_download_values[DOWNLOAD_SPEED] =
        gui_create_child(label_handler, downloads, 95, 44, 150, 15, GUI_SHOWN, "-");
    g_download_values[DOWNLOAD_COUNT] =
        gui_create_child(label_handler, downloads, 95, 62, 150, 15, GUI_SHOWN, "0");
    return 0;
}

// Runs every frame, so a label is set only when its text differs; a null label is skipped.
static void set_if_changed(GuiWindow* label, const std::string& text) {
    if (label && text != gui_label_text(label)) gui_set_label_text(label, text.c_str());
}

// The file-transfer thread keeps its figures in the downloads view (under
// the GuiLock, as here); the window shows them.
static void refresh_downloads() REQUIRES(gui_lock()) {
    // Nothing to show until the window exists.
    if (!g_downloads) return;
    const DownloadsView* view = downloads_view();
    set_if_changed(g_download_values[DOWNLOAD_FILE], view->file_name);
    set_if_changed(g_download_values[DOWNLOAD_PROGRESS], view->progress);
    set_if_changed(g_download_values[DOWNLOAD_SPEED], view->speed);
    set_if_changed(g_download_values[DOWNLOAD_COUNT], view->files_needed);
    bool shown = g_downloads->flags & GUI_SHOWN;
    // GUI_SHOWN is flipped only when it differs from view->visible, so the XOR always lands on the
    // wanted state: visible with the flag clear sets it.
    if (view->visible == shown) return;
    g_downloads->flags ^= GUI_SHOWN;
    gui_mark_dirty(g_downloads);
}

// Console

static int console_input_handler(GuiWindow* input, GuiMessage* message) {
    // Every message but activation goes to the plain edit.
    if (message->type != GUI_ACTIVATE) return edit_handler(input, message);
    // The line goes (at most 1023 bytes of it) to the "log " command or the
    // client module; the input is emptied either way.
    std::string line = edit_get_text(input);
    console_enter_line(line.c_str());
    edit_set_text(input, "");
    return 0;
}

// Five-pixel margins: with a client area of 190 by 120 the output is 180 by 85 at (5, 5), ending
// at y 90, and the input is 180 by 20 at (5, 95), ending 5 pixels above the bottom.
static void console_layout(GuiWindow* console) {
    int width = console->client_width, height = console->client_height;
    gui_move_window(g_console_output, 5, 5);
    gui_resize_window(g_console_output, width - 10, height - 35);
    gui_move_window(g_console_input, 5, height - 25);
    gui_resize_window(g_console_input, width - 10, 20);
}

// frame_handler sees every message; only creation and resizing add work after it.
static int console_handler(GuiWindow* console, GuiMessage* message) {
    // Lines that arrive after this go nowhere.
    if (message->type == GUI_DESTROY) g_console = g_console_output = g_console_input = nullptr;
    int result = frame_handler(console, message);
    if (message->type == GUI_CREATE) {
        if (result != 0) return result;
        // Both are created with no size; console_layout sizes them at once and again on every
        // GUI_RESIZED.
        g_console_output =
            gui_create_child(edit_handler, console, 0, 0, 0, 0,
                             GUI_SHOWN | GUI_SCROLL_BAR | GUI_READ_ONLY | GUI_MULTI_LINE, "");
        g_console_input =
            gui_create_child(console_input_handler, console, 0, 0, 0, 0, GUI_SHOWN, "");
        // Typing into the Console lands in the input line, not in the output.
        gui_set_focus(g_console_input);
        console_layout(console);
    } else if (message->type == GUI_RESIZED) {
        console_layout(console);
    }
    return result;
}

static void console_sink(const char* line, void*) {
    // The output is one text, so each line gets its own '\n' to end it.
    std::string text = line;
    text += '\n';
    edit_append_text(g_console_output, text.c_str());
}

// Takes the lock itself; a second call finds g_root and does nothing. The root starts at 0 by 0,
// so draw shows nothing until it is resized. Downloads is made without GUI_SHOWN, and the sink is
// set last, once the output exists.
void gui_create_standard_windows() {
    RecursiveLockGuard hold(gui_lock());
    if (g_root) return;
    g_root = gui_create_top(root_handler, 0, 0);
    if (!g_root) return;
    const uint32_t frame = GUI_TITLED | GUI_CLIP_CHILDREN;
    g_options =
        gui_create_child(options_handler, g_root, 0, 0, 100, 130, GUI_SHOWN | frame, "Options");
    g_downloads = gui_create_child(downloads_handler, g_root, 250, 0, 250, 110, frame, "Downloads");
    g_console =
        gui_create_child(console_handler, g_root, 0, 0, 200, 150, GUI_SHOWN | frame, "Console");
    gui_set_focus(g_console);
    console_set_sink(console_sink, nullptr);
}

void gui_destroy_all() {
    RecursiveLockGuard hold(gui_lock());
    // The sink goes first, so no line is appended while the windows are being destroyed.
    console_set_sink(nullptr, nullptr);
    gui_destroy_top_windows();
    g_root = g_options = g_downloads = g_console = g_console_output = g_console_input =
        g_fps_label = nullptr;
    for (GuiWindow*& value : g_download_values) value = nullptr;
}

// The Downloads labels are brought up to date before the timed messages are delivered.
void gui_run_timed() {
    refresh_downloads();
    gui_run_timed_messages();
}

// True only when the Console is the root's focused top-level window; focus inside it does not
// change that.
bool gui_console_has_focus() { return g_root && g_console && g_root->focus == g_console; }

void gui_set_software_cursor(bool on) {
    if (!g_root) return;
    if (on)
        g_root->flags |= GUI_SOFTWARE_CURSOR;
    else
        g_root->flags &= ~GUI_SOFTWARE_CURSOR;
    // Marked dirty so the next frame draws, or stops drawing, the pointer.
    gui_mark_dirty(g_root);
}

void gui_set_fps_text(const char* text) { gui_set_label_text(g_fps_label, text); }
