// The windowed client as a window manager and a user see it, under Xvfb:
// one window of the right name, size and place; the close request, SIGINT
// and SIGTERM end it with 0; a failed start-up gives 1 and no window.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/x11_window.h"
#include "e2e_files.h"
#include "nested_screen.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// On its start-up event the client module writes "started.txt".
const char* const kStartedModule = R"(
.section name
    .asciz "started.txt"
.section mode
    .asciz "w"
.section text
    .asciz "started"
.code
    pop.4 r1                ; event type
    movi.4 r2, 6
    cmpu.4 r1, r2
    jne done
    movi.4 r3, 0x100
    movi.4 r4, name
    section r3, r4
    movi.4 r3, 0x140
    movi.4 r4, mode
    section r3, r4
    movi.4 r3, 0x180
    movi.4 r4, text
    section r3, r4
    arg.4 0x100
    arg.4 0x140
    native fopen
    pop.8 r5
    arg.4 0x180
    argr.4 r5
    native fputs
    pop.8 r0
    argr.4 r5
    native fclose
    pop.8 r0
done:
    ret
)";

// On its start-up event this client module asks for full screen.
const char* const kToggleModule = R"(
.code
    pop.4 r1
    movi.4 r2, 6
    cmpu.4 r1, r2
    jne done
    native toggle_full_screen
    pop.8 r0
done:
    ret
)";

const char kTitle[] = "Unnamed 3D Engine!";

class ClientWindow : public ::testing::Test {
protected:
    std::string client_;
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(x_.connected());
        char pattern[] = "/tmp/u3d_window_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        client_ = std::string(pattern) + "/";
        write_file(client_ + "client.xc", assemble(kStartedModule));
        fs::copy_file(std::string(U3D_BIN_DIR) + "/arialbd.ttf", client_ + "arialbd.ttf");
    }
    void TearDown() override {
        if (!client_.empty()) fs::remove_all(client_);
    }
    std::unique_ptr<Process> start_client() {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // Under AddressSanitizer the leak check at exit trips over the GL
        // driver's threads (its tracer faults): the windowed client runs
        // without it (the later flag wins).
        if (const char* asan = getenv("ASAN_OPTIONS"))
            setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
        return std::make_unique<Process>("u3d", std::vector<std::string>{"--dir", client_});
    }
    // Other tests may have windows of the same name on the same server:
    // the client's are known by its process id.
    int windows_of(const Process& client) {
        int count = 0;
        for (const XWindowInfo& w : x_.top_level_windows()) count += w.name == kTitle && w.pid == client.pid();
        return count;
    }
    bool wait_for_window(const Process& client, XWindowInfo* window) {
        return x_.wait_for_window(kTitle, window, 10, client.pid());
    }
    XSession x_;
};

TEST_F(ClientWindow, OneCentredWindowThatEndsOnTheCloseRequest) {
    auto client = start_client();
    XWindowInfo window;
    ASSERT_TRUE(wait_for_window(*client, &window));
    EXPECT_EQ(windows_of(*client), 1);
    EXPECT_EQ(window.width, 500);
    EXPECT_EQ(window.height, 380);
    EXPECT_EQ(window.x, (x_.screen_width() - 500) / 2);
    EXPECT_EQ(window.y, (x_.screen_height() - 380) / 2);
    // The client module had its start-up event.
    for (int i = 0; i < 100 && !fs::exists(client_ + "started.txt"); ++i) usleep(50000);
    EXPECT_TRUE(fs::exists(client_ + "started.txt"));
    x_.request_close(window.id);
    EXPECT_EQ(client->wait_exit(10), 0);
    EXPECT_EQ(windows_of(*client), 0);
}

TEST_F(ClientWindow, SignalsEndItLikeTheCloseRequest) {
    for (int number : {SIGINT, SIGTERM}) {
        auto client = start_client();
        XWindowInfo window;
        ASSERT_TRUE(wait_for_window(*client, &window));
        client->signal(number);
        EXPECT_EQ(client->wait_exit(10), 0) << "signal " << number;
    }
}

// Without "client.xc" the start-up fails before any window exists, with or
// without a display.
TEST_F(ClientWindow, StartUpFailureGivesOneAndNoWindow) {
    fs::remove(client_ + "client.xc");
    std::string display = getenv("DISPLAY");
    for (bool with_display : {true, false}) {
        if (!with_display) unsetenv("DISPLAY");
        auto client = start_client();
        EXPECT_EQ(client->wait_exit(10), 1);
        EXPECT_TRUE(client->wait_for("Error in client initialization", 1));
        setenv("DISPLAY", display.c_str(), 1);
        EXPECT_EQ(windows_of(*client), 0);
    }
}

// A resize from outside is a size change: the GUI is laid out again, the
// Console spanning the bottom of the new size.
TEST_F(ClientWindow, AResizeFromOutsideLaysTheGuiOut) {
    auto client = start_client();
    XWindowInfo window;
    ASSERT_TRUE(wait_for_window(*client, &window));
    const XRgb title{128, 0, 128};  // the Console's title bar
    auto is_title = [&](int x, int y) {
        XRgb p = x_.pixel(window.id, x, y);
        return abs(p.r - title.r) < 8 && abs(p.g - title.g) < 8 && abs(p.b - title.b) < 8;
    };
    bool before = false;
    for (int i = 0; i < 100 && !before; ++i, usleep(50000)) before = is_title(490, 380 - 150 + 3);
    EXPECT_TRUE(before) << "the Console's title bar along the bottom";
    x_.resize(window.id, 700, 450);
    bool after = false;
    for (int i = 0; i < 100 && !after; ++i, usleep(50000)) after = is_title(690, 450 - 150 + 3);
    EXPECT_TRUE(after) << "the Console stretched to the new width";
    EXPECT_FALSE(is_title(490, 380 - 150 + 3)) << "and moved down";
    client->signal(SIGTERM);
    EXPECT_EQ(client->wait_exit(10), 0);
}

// A module's toggle_full_screen reaches the main loop: under a screen of
// 800 x 600 the window becomes the whole screen; under any other the mode
// can't be had and the window stays as it was, the client running on.
TEST_F(ClientWindow, AModuleTogglesFullScreen) {
    write_file(client_ + "client.xc", assemble(kToggleModule));
    auto client = start_client();
    XWindowInfo window;
    ASSERT_TRUE(wait_for_window(*client, &window));
    bool full_screen_possible = x_.screen_width() == 800 && x_.screen_height() == 600;
    bool became_full = false;
    for (int i = 0; i < 100 && !became_full; ++i) {
        usleep(50000);
        for (const XWindowInfo& w : x_.top_level_windows())
            if (w.name == kTitle && w.pid == client->pid() && w.x == 0 && w.y == 0 && w.width == 800 && w.height == 600) became_full = true;
        if (!full_screen_possible && i == 20) break;
    }
    EXPECT_EQ(became_full, full_screen_possible);
    EXPECT_EQ(windows_of(*client), 1);
    client->signal(SIGTERM);
    EXPECT_EQ(client->wait_exit(10), 0);
}

// The same under a screen of 800 x 600, where the mode exists.
TEST(ClientWindowModes, FullScreenUnderAnEightHundredBySixHundredScreen) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (getenv("U3D_NESTED_SCREEN")) GTEST_SKIP() << "already the nested run";
    EXPECT_EQ(run_test_under_screen("U3D_NESTED_SCREEN", "800x600x24", 60, "ClientWindow.AModuleTogglesFullScreen"),
              0);
}

}  // namespace
