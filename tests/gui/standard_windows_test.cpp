/*
 * Checks the standard windows (Options, Downloads and Console) without drawing: their placement,
 * flags and children as created, the Console's output and input lines, the log command, where keys
 * go, the Downloads window following the downloads view, and the Options buttons running the
 * actions. Each test creates the windows itself. The fixture saves the downloads view and zeroes
 * the action counters first; afterwards it destroys every window, clears the actions and restores
 * the view, so no test sees another's state. Clicks are aimed by turning a widget's position into
 * root coordinates and sending button messages to the root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/edit.h"
#include "gui/gui.h"
#include "gui/widgets.h"
#include "session/downloads.h"
#include "platform/client_dir.h"
#include "world/console.h"

namespace {

// Position and size as one comparable value; the operator<< below lets a failed EXPECT_EQ print
// it.
struct Placement {
    int x, y, width, height;
    bool operator==(const Placement&) const = default;
};

Placement placement(const GuiWindow* window) {
    return {window->x, window->y, window->width, window->height};
}

std::ostream& operator<<(std::ostream& out, const Placement& p) {
    return out << "(" << p.x << ", " << p.y << ") " << p.width << " x " << p.height;
}

// Children in sibling order from first_child; WindowsAsCreated expects the focused Console last in
// this list.
std::vector<GuiWindow*> children(const GuiWindow* parent) {
    std::vector<GuiWindow*> result;
    for (GuiWindow* child = parent->first_child; child; child = child->next)
        result.push_back(child);
    return result;
}

// The child created with this text, or none.
GuiWindow* find_child(const GuiWindow* parent, const char* text) {
    // The first match wins, so repeated labels such as the three "-" are counted separately below
    // rather than found here.
    for (GuiWindow* child : children(parent))
        if (std::string(gui_label_text(child)) == text) return child;
    return nullptr;
}

// The window's top left corner in the root.
void origin_in_root(const GuiWindow* window, int* x, int* y) {
    *x = *y = 0;
    // Adds each window's offset plus its parent's client offset and stops at the root, whose own
    // position is not counted; say a button at (5, 25) in a frame at (150, 100) whose client area
    // starts at (2, 16) gives (157, 141) when the root's client offset is 0.
    for (const GuiWindow* w = window; w->parent; w = w->parent) {
        *x += w->x + w->parent->client_x;
        *y += w->y + w->parent->client_y;
    }
}

// Incremented by kCountingActions and zeroed in SetUp, so each test counts only its own clicks.
int g_reset_fps = 0, g_windowed = 0, g_full_screen = 0, g_quit = 0;
// Entries in order: reset FPS, windowed, full screen, quit; the fifth, the mode query that
// kDisplayActions supplies, is left null.
const GuiActions kCountingActions = {
    [] { ++g_reset_fps; },
    [] { ++g_windowed; },
    [] { ++g_full_screen; },
    [] { ++g_quit; },
    nullptr,
};

class StandardWindows : public ::testing::Test {
protected:
    DownloadsView saved_view_;

    void SetUp() override {
        g_reset_fps = g_windowed = g_full_screen = g_quit = 0;
        saved_view_ = *downloads_view();
    }
    void TearDown() override {
        gui_destroy_all();
        gui_set_actions(nullptr);
        *downloads_view() = saved_view_;
    }
    // As the window code's update_viewport places them for a 500 x 380
    // drawing area.
    static void place() {
        // Call after gui_create_standard_windows. With the Console 150 high and Downloads 250
        // wide, the Console ends at (0, 230), 500 wide, and Downloads at (250, 0).
        GuiWindow* console = gui_console_window();
        gui_resize_window(gui_root(), 500, 380);
        gui_resize_window(console, 500, console->height);
        gui_move_window(console, 0, 380 - console->height);
        gui_move_window(gui_downloads_window(), 500 - gui_downloads_window()->width, 0);
    }
    // Sends to the root; as ConsoleFocusDecidesWhereKeysGo reads the result, 0 means a GUI window
    // took the message and 1 that it is left to the 3D view.
    static int mouse(int type, int x, int y) { return gui_send_simple(gui_root(), type, x, y, 1); }
    // Presses and releases 3 pixels inside the widget's top left corner, so the point lies within
    // the widget.
    static void click(const GuiWindow* window) {
        int x, y;
        origin_in_root(window, &x, &y);
        mouse(GUI_BUTTON_DOWN, x + 3, y + 3);
        mouse(GUI_BUTTON_UP, x + 3, y + 3);
    }
    // Each byte goes as one GUI_KEY and the results are ORed, so the total is 0 only when every
    // key was taken; the unsigned char cast keeps bytes above 127 from turning negative.
    static int type(const std::string& text) {
        int result = 0;
        for (char c : text)
            result |= gui_send_simple(gui_root(), GUI_KEY, 0, 0, (unsigned char)c, 0);
        return result;
    }
};

}  // namespace

TEST_F(StandardWindows, WindowsAsCreated) {
    gui_create_standard_windows();
    GuiWindow* root = gui_root();
    ASSERT_NE(root, nullptr);
    GuiWindow* options = gui_options_window();
    GuiWindow* downloads = gui_downloads_window();
    GuiWindow* console = gui_console_window();
    // The Console on top with the focus.
    EXPECT_EQ(children(root), (std::vector<GuiWindow*>{options, downloads, console}));
    EXPECT_EQ(root->focus, console);
    EXPECT_TRUE(gui_console_has_focus());
    struct Expected {
        GuiWindow* window;
        const char* title;
        Placement placement;
        uint32_t flags;
    } windows[] = {
        {options, "Options", {0, 0, 100, 130}, GUI_SHOWN | GUI_TITLED | GUI_CLIP_CHILDREN},
        {downloads, "Downloads", {250, 0, 250, 110}, GUI_TITLED | GUI_CLIP_CHILDREN},
        {console, "Console", {0, 0, 200, 150}, GUI_SHOWN | GUI_TITLED | GUI_CLIP_CHILDREN},
    };
    for (const Expected& w : windows) {
        EXPECT_STREQ(gui_title(w.window), w.title);
        EXPECT_EQ(placement(w.window), w.placement) << w.title;
        EXPECT_EQ(w.window->flags, w.flags) << w.title;
    }

    struct Child {
        const char* text;
        Placement placement;
    } options_children[] = {{"FPS: 0", {5, 5, 100, 15}},
                            {"Reset FPS", {5, 25, 72, 17}},
                            {"Windowed", {5, 45, 90, 17}},
                            {"Full screen", {5, 65, 93, 15}},
                            {"Quit", {5, 85, 32, 17}}},
      downloads_children[] = {{"File name:", {23, 8, 100, 15}},
                              {"Progress:", {32, 26, 100, 15}},
                              {"Speed:", {46, 44, 100, 15}},
                              {"Files needed:", {5, 62, 130, 15}},
                              {"0", {95, 62, 150, 15}}};
    for (const Child& c : options_children) {
        GuiWindow* child = find_child(options, c.text);
        ASSERT_NE(child, nullptr) << c.text;
        EXPECT_EQ(placement(child), c.placement) << c.text;
    }
    for (const Child& c : downloads_children) {
        GuiWindow* child = find_child(downloads, c.text);
        ASSERT_NE(child, nullptr) << c.text;
        EXPECT_EQ(placement(child), c.placement) << c.text;
    }
    // The three "-" placeholders share one text that find_child cannot tell apart, so they are
    // counted instead.
    int dashes = 0;
    for (GuiWindow* child : children(downloads))
        dashes += std::string(gui_label_text(child)) == "-";
    EXPECT_EQ(dashes, 3);
    EXPECT_TRUE(gui_radio_selected(find_child(options, "Windowed")));
    EXPECT_FALSE(gui_radio_selected(find_child(options, "Full screen")));

    GuiWindow* output = gui_console_output();
    GuiWindow* input = gui_console_input();
    EXPECT_EQ(output->flags, GUI_SHOWN | GUI_SCROLL_BAR | GUI_READ_ONLY | GUI_MULTI_LINE);
    EXPECT_EQ(input->flags, GUI_SHOWN);
    EXPECT_EQ(console->focus, input);
    EXPECT_EQ(placement(output), (Placement{5, 5, 190, 99}));
    EXPECT_EQ(placement(input), (Placement{5, 109, 190, 20}));
}

TEST_F(StandardWindows, ConsoleLayoutFollowsItsSize) {
    gui_create_standard_windows();
    GuiWindow* console = gui_console_window();
    // Widths follow the Console less 10 (640 gives 630); the 50 extra pixels of height go to the
    // output (99 becomes 149), pushing the 20-high input from y 109 to 159.
    gui_resize_window(console, 640, 200);
    EXPECT_EQ(placement(gui_console_output()), (Placement{5, 5, 630, 149}));
    EXPECT_EQ(placement(gui_console_input()), (Placement{5, 159, 630, 20}));
}

TEST_F(StandardWindows, ConsoleLinesGoToTheOutput) {
    // Written before the Console exists and dropped, so the output starts with "first".
    console_write("dropped: no Console yet");
    gui_create_standard_windows();
    console_write("first");
    console_printf("n=%d", 5);
    EXPECT_STREQ(edit_get_text(gui_console_output()), "first\nn=5\n");
    GuiEdit* output = edit_of(gui_console_output());
    for (int i = 0; i < 200; ++i) console_printf("line %d", i);
    // The newest line stays in view (with or without a font: enough lines
    // for either line height).
    int visible = (gui_console_output()->height - 6) / gui_line_height();
    EXPECT_EQ(output->first_line, output->lines.count - visible);
    gui_destroy_all();
    console_write("dropped: no Console any more");
    EXPECT_EQ(gui_console_output(), nullptr);
}

TEST_F(StandardWindows, LogCommandFromTheInputLine) {
    std::string saved = client_directory();
    // mkdtemp fills in the X's with a fresh directory; the slash is added because the client
    // directory is joined to file names by plain concatenation, as the expected output shows.
    char pattern[] = "/tmp/u3d_gui_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string directory = std::string(pattern) + "/";
    client_directory_set(directory.c_str());
    gui_create_standard_windows();
    // The carriage return ends the command; a 0 result means every key went to the Console, and
    // the input is emptied after the command runs.
    EXPECT_EQ(type("log gui.log\r"), 0);
    EXPECT_TRUE(std::filesystem::exists(directory + "gui.log"));
    EXPECT_STREQ(edit_get_text(gui_console_input()), "");
    // A path that cannot be opened is reported in the output, while the keys are still all taken.
    EXPECT_EQ(type("log no/such/dir.log\r"), 0);
    EXPECT_EQ(std::string(edit_get_text(gui_console_output())),
              "Logging to " + directory + "gui.log\nCan't open " + directory + "no/such/dir.log\n");
    log_close();
    client_directory_set(saved.c_str());
    std::filesystem::remove_all(directory);
}

// Keys reach the Console while it has the focus; a click on the 3D view
// takes the focus away and keys are the view's again.
TEST_F(StandardWindows, ConsoleFocusDecidesWhereKeysGo) {
    gui_create_standard_windows();
    place();
    // Right after creation the Console has the focus, so the key is taken (0).
    EXPECT_EQ(gui_send_simple(gui_root(), GUI_KEY, 0, 0, 0, GUI_KEY_LEFT), 0);
    // After place(), (300, 150) misses Options (100 wide), the hidden Downloads and the Console
    // (from y 230), so the root leaves it to the view (1) and the Console loses the focus.
    EXPECT_EQ(mouse(GUI_BUTTON_DOWN, 300, 150), 1);
    EXPECT_EQ(mouse(GUI_BUTTON_UP, 300, 150), 1);
    EXPECT_FALSE(gui_console_has_focus());
    EXPECT_EQ(gui_send_simple(gui_root(), GUI_KEY, 0, 0, 0, GUI_KEY_LEFT), 1);
    click(gui_console_input());
    EXPECT_TRUE(gui_console_has_focus());
    EXPECT_EQ(type("abc"), 0);
    EXPECT_STREQ(edit_get_text(gui_console_input()), "abc");
}

// The window shows what the file transfer keeps in the downloads view, and
// stays hidden until something is fetched.
TEST_F(StandardWindows, DownloadsWindowFollowsTheTransfer) {
    gui_create_standard_windows();
    GuiWindow* downloads = gui_downloads_window();
    gui_run_timed();
    EXPECT_FALSE(downloads->flags & GUI_SHOWN);
    {
        RecursiveLockGuard hold(gui_lock());
        DownloadsView* view = downloads_view();
        view->visible = true;
        view->file_name = "castle.xc";
        view->progress = "1024/4096 (25.00%)";
        view->speed = "12.50 KB/s";
        view->files_needed = "3";
    }
    // Cleared first, so the next check shows that this timed run marked the root for redrawing.
    gui_root()->flags &= ~GUI_DIRTY;
    gui_run_timed();
    EXPECT_TRUE(downloads->flags & GUI_SHOWN);
    EXPECT_TRUE(gui_root()->flags & GUI_DIRTY);
    for (const char* text : {"castle.xc", "1024/4096 (25.00%)", "12.50 KB/s", "3"})
        EXPECT_NE(find_child(downloads, text), nullptr) << text;
    downloads_view()->visible = false;
    gui_run_timed();
    EXPECT_FALSE(downloads->flags & GUI_SHOWN);
    // Nothing changed: nothing to redraw.
    gui_root()->flags &= ~GUI_DIRTY;
    gui_run_timed();
    EXPECT_FALSE(gui_root()->flags & GUI_DIRTY);
}

TEST_F(StandardWindows, OptionsButtonsRunTheActions) {
    gui_set_actions(&kCountingActions);
    gui_create_standard_windows();
    EXPECT_EQ(g_windowed, 1);  // selected as the Options window is made
    place();
    GuiWindow* options = gui_options_window();
    GuiWindow* windowed = find_child(options, "Windowed");
    GuiWindow* full_screen = find_child(options, "Full screen");
    click(find_child(options, "Reset FPS"));
    EXPECT_EQ(g_reset_fps, 1);
    click(full_screen);
    EXPECT_EQ(g_full_screen, 1);
    EXPECT_TRUE(gui_radio_selected(full_screen));
    EXPECT_FALSE(gui_radio_selected(windowed));
    click(full_screen);  // already selected
    // Clicking the selected radio again does not run the full-screen action a second time.
    EXPECT_EQ(g_full_screen, 1);
    click(windowed);
    EXPECT_EQ(g_windowed, 2);
    click(find_child(options, "Quit"));
    EXPECT_EQ(g_quit, 1);

    // Without actions, clicks still move the radio selection but run nothing, so the counters keep
    // their values.
    gui_set_actions(nullptr);
    click(find_child(options, "Quit"));
    click(full_screen);
    EXPECT_EQ(g_quit, 1);
    EXPECT_TRUE(gui_radio_selected(full_screen));
}

// The radio buttons show the mode the window is really in: a switch to full
// screen that is refused ("CDS failed") leaves "Windowed" checked, and a
// switch made elsewhere (native 209) is shown without being asked for again.
bool g_mode_available = false, g_in_full_screen = false;
// Full screen takes effect only when g_mode_available is set, as with a refused mode switch; the
// fifth entry reports the mode actually in force, which the radios must show.
const GuiActions kDisplayActions = {
    nullptr,
    [] { g_in_full_screen = false; },
    [] { g_in_full_screen = g_mode_available; },
    nullptr,
    [] { return g_in_full_screen; },
};

TEST_F(StandardWindows, RadioButtonsShowTheModeTheWindowIsIn) {
    gui_set_actions(&kDisplayActions);
    gui_create_standard_windows();
    place();
    GuiWindow* options = gui_options_window();
    GuiWindow* windowed = find_child(options, "Windowed");
    GuiWindow* full_screen = find_child(options, "Full screen");
    struct Case {
        const char* what;
        bool available;
        GuiWindow* clicked;  // none: the mode is switched elsewhere
        bool full_screen_after;
    };
    const Case cases[] = {
        {"refused switch to full screen", false, full_screen, false},
        {"switch to full screen", true, full_screen, true},
        {"back to a window", true, windowed, false},
        {"flipped by a module", true, nullptr, true},
        {"flipped back by a module", true, nullptr, false},
    };
    // Cases run in order on shared state, each starting from the mode the one before left: the
    // first starts windowed and stays so, and the fourth flips from the windowed mode the third
    // left to full screen.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_mode_available = c.available;
        if (c.clicked) {
            click(c.clicked);
        } else {
            // A switch made outside the GUI: the mode changes first and the GUI is then told of
            // it.
            g_in_full_screen = !g_in_full_screen;
            gui_show_display_mode(g_in_full_screen);
        }
        EXPECT_EQ(g_in_full_screen, c.full_screen_after);
        EXPECT_EQ(gui_radio_selected(full_screen), c.full_screen_after);
        EXPECT_EQ(gui_radio_selected(windowed), !c.full_screen_after);
    }
}

TEST_F(StandardWindows, FpsTextAndSoftwareCursor) {
    gui_create_standard_windows();
    gui_set_fps_text("FPS: 61.5");
    EXPECT_NE(find_child(gui_options_window(), "FPS: 61.5"), nullptr);
    gui_set_software_cursor(true);
    EXPECT_TRUE(gui_root()->flags & GUI_SOFTWARE_CURSOR);
    gui_set_software_cursor(false);
    EXPECT_FALSE(gui_root()->flags & GUI_SOFTWARE_CURSOR);
}
