// The demo played through the window under Xvfb, as a player plays it: the
// real client, the real server and real input (xdotool). The first run's
// downloads, the scene on the screen, typing in the Console, the log and
// the Insert dump, walking with the Up key, clicking a crate, the Options
// buttons "Full screen" and "Quit".
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/x11_window.h"
#include "e2e_files.h"
#include "nested_screen.h"
#include "process.h"
#include "server_port.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBuiltWorld = std::string(U3D_BIN_DIR) + "/../demo/world";
const char kTitle[] = "Unnamed 3D Engine!";
enum { WIDTH = 500, HEIGHT = 380, CONSOLE_HEIGHT = 150, TITLE = 16 };

bool near(XRgb p, XRgb q, int tolerance = 12) {
    return abs(p.r - q.r) <= tolerance && abs(p.g - q.g) <= tolerance && abs(p.b - q.b) <= tolerance;
}
// The colours of the demo's textures as the lit scene shows them.
bool brick(XRgb p) { return p.r > 90 && p.r - p.g > 55 && p.r - p.b > 70; }
bool crate(XRgb p) {
    return p.r >= 90 && p.r <= 175 && p.r - p.g >= 20 && p.r - p.g <= 55 && p.g - p.b >= 18 && p.g - p.b <= 55;
}
const XRgb kTitleBar{128, 0, 128};

// Polls `done` every 50 ms for at most `seconds`.
bool eventually(const std::function<bool()>& done, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return done();
}

struct Shot {
    int width = 0, height = 0;
    std::vector<XRgb> pixels;
    XRgb at(int x, int y) const { return pixels[(size_t)y * (size_t)width + (size_t)x]; }
    double share(int x0, int y0, int x1, int y1, bool (*kind)(XRgb)) const {
        int hits = 0, all = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++all) hits += kind(at(x, y));
        return all ? (double)hits / all : 0;
    }
};

class DemoWindow : public ::testing::Test {
protected:
    std::string root_, world_, client_;
    XSession x_;
    XWindowInfo window_;

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
        ASSERT_TRUE(x_.connected());
        ASSERT_TRUE(fs::exists(kBuiltWorld + "/startup.xcs")) << "build the demo target first";
        char pattern[] = "/tmp/u3d_demo_window_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        world_ = root_ + "/world/";
        client_ = root_ + "/client/";
        fs::copy(kBuiltWorld, world_, fs::copy_options::recursive);
        fs::create_directories(client_);
        fs::copy_file(std::string(U3D_BIN_DIR) + "/client.xc", client_ + "client.xc");
        fs::copy_file(std::string(U3D_BIN_DIR) + "/arialbd.ttf", client_ + "arialbd.ttf");
        Process add("u3d-server", {"--add-user", "tester", world_});
        add.write_line("a long secret");
        add.close_input();
        ASSERT_EQ(add.wait_exit(10), 0);
        std::ofstream(client_ + "settings.txt") << "host=127.0.0.1\nuser=tester\npassword=a long secret\n";
    }
    void TearDown() override {
        // What the client said, when the test failed (sanitizer reports
        // among it).
        if (HasFailure() && last_client_)
            for (const std::string& line : last_client_->lines()) fprintf(stderr, "u3d: %s\n", line.c_str());
        if (!root_.empty()) fs::remove_all(root_);
    }
    std::shared_ptr<Process> last_client_;

    int port_ = 0;  // the server's
    std::unique_ptr<Process> start_server(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--port", "0"});
        options.push_back(world_);
        auto server = std::make_unique<Process>("u3d-server", options);
        port_ = server_port(server.get());
        EXPECT_NE(port_, 0) << "the server did not start";
        return server;
    }
    std::shared_ptr<Process> start_client() {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // Under AddressSanitizer the leak check at exit trips over the GL
        // driver's threads: the windowed client runs without it.
        if (const char* asan = getenv("ASAN_OPTIONS"))
            setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
        auto client =
            std::make_shared<Process>("u3d", std::vector<std::string>{"--dir", client_, "--port", std::to_string(port_)});
        last_client_ = client;
        EXPECT_TRUE(x_.wait_for_window(kTitle, &window_, 10, client->pid()));
        return client;
    }
    bool refind_window(const Process& client) { return x_.wait_for_window(kTitle, &window_, 10, client.pid()); }

    Shot shot() {
        Shot s;
        s.width = window_.width;
        s.height = window_.height;
        s.pixels = x_.capture(window_.id, s.width, s.height);
        if (s.pixels.empty()) s.width = s.height = 0;
        return s;
    }
    // The world drawn: the brick walls across the band above the floor.
    bool scene_visible() {
        Shot s = shot();
        return s.width && s.share(10, 170, WIDTH - 10, 195, brick) > 0.25;
    }
    bool downloads_shown() {
        Shot s = shot();
        return s.width && near(s.at(WIDTH - 240, 5), kTitleBar) && near(s.at(WIDTH - 10, 5), kTitleBar);
    }

    // Input as the X server delivers it to the focused window.
    void xdotool(const std::string& arguments) {
        ASSERT_EQ(system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
    }
    void click(int x, int y) {
        xdotool("mousemove --sync " + std::to_string(window_.x + x) + " " + std::to_string(window_.y + y) +
                " click 1");
    }
    void type_line(const std::string& text) {
        x_.focus(window_.id);
        xdotool("type --delay 20 '" + text + "'");
        xdotool("key Return");
    }
    // The row where the wall's bricks begin in the middle of the picture.
    int wall_top() {
        Shot s = shot();
        for (int y = 0; y < HEIGHT - CONSOLE_HEIGHT; ++y) {
            int bricks = 0;
            for (int x = WIDTH / 2 - 20; x < WIDTH / 2 + 20; ++x) bricks += brick(s.at(x, y));
            if (bricks > 10) return y;
        }
        return -1;
    }
    // A point in the middle of the largest patch of crate colour.
    bool find_crate(int* cx, int* cy) {
        Shot s = shot();
        int best = 0;
        for (int y = 3; y < HEIGHT - CONSOLE_HEIGHT - 3; ++y)
            for (int x = 3; x < WIDTH - 3; ++x) {
                if (!crate(s.at(x, y))) continue;
                int around = 0;
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx) around += crate(s.at(x + dx, y + dy));
                if (around > best) {
                    best = around;
                    *cx = x;
                    *cy = y;
                }
            }
        return best > 25;
    }
};

// The first run fetches the world's files with the Downloads window up (the
// server sends slowly so that it stays long enough to be seen); then the
// scene appears. The next run finds its files current.
TEST_F(DemoWindow, TheFirstRunDownloadsThenShowsTheWorld) {
    auto server = start_server({"--file-rate", "12000"});
    auto client = start_client();
    EXPECT_TRUE(eventually([&] { return downloads_shown(); }, 15)) << "the Downloads window in the top right corner";
    EXPECT_TRUE(server->wait_for("request crate.jpg: sent", 20));
    EXPECT_TRUE(eventually([&] { return scene_visible() && !downloads_shown(); }, 15));
    EXPECT_TRUE(server->wait_for("[tester] joined the demo world"));
    x_.request_close(window_.id);
    EXPECT_EQ(client->wait_exit(10), 0);

    client = start_client();
    EXPECT_TRUE(eventually([&] { return server->count(": current") >= 9; }, 15)) << "every file is current";
    EXPECT_TRUE(eventually([&] { return scene_visible(); }));
    x_.request_close(window_.id);
    EXPECT_EQ(client->wait_exit(10), 0);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(10), 0);
}

// One session of play, in the order a player would go.
TEST_F(DemoWindow, ThePlayerTypesWalksClicksAndQuits) {
    auto server = start_server();
    auto client = start_client();
    ASSERT_TRUE(server->wait_for("[tester] joined the demo world"));
    ASSERT_TRUE(eventually([&] { return scene_visible(); }));

    // The Console has the focus at start: typing goes to the server.
    type_line("say hello from the window");
    EXPECT_TRUE(server->wait_for("says: hello from the window"));
    type_line("log demo.txt");
    EXPECT_TRUE(eventually([&] { return fs::exists(client_ + "demo.txt"); }));

    // A click on the sky takes the focus from the Console: keys steer. The
    // sky picks nothing (the end of the test checks the server heard no click).
    click(WIDTH / 2, 20);
    x_.focus(window_.id);
    xdotool("key Insert");
    // The avatar the server made for this player (its log says which).
    int avatar = 0;
    for (const std::string& line : server->lines())
        if (line.find("[tester] joined: avatar #") != std::string::npos)
            avatar = atoi(line.c_str() + line.find('#') + 1);
    ASSERT_GT(avatar, 0);
    const std::string avatar_line = "avatar = " + std::to_string(avatar) + "\n";
    EXPECT_TRUE(eventually([&] { return read_file_text(client_ + "demo.txt").find(avatar_line) != std::string::npos; }))
        << read_file_text(client_ + "demo.txt");
    EXPECT_NE(read_file_text(client_ + "demo.txt").find("(10): s("), std::string::npos) << "a crate's line";

    int before = wall_top();
    ASSERT_GT(before, 0);
    xdotool("keydown Up");
    std::this_thread::sleep_for(1s);
    xdotool("keyup Up");
    EXPECT_TRUE(server->wait_for("steers: moving"));
    // Nearer the wall, it rises higher on the screen.
    EXPECT_TRUE(eventually([&] { return wall_top() >= 0 && wall_top() < before - 3; }, 3))
        << "wall top at " << before << " then " << wall_top();

    int x = 0, y = 0;
    ASSERT_TRUE(find_crate(&x, &y)) << "a crate on the screen";
    click(x, y);
    EXPECT_TRUE(server->wait_for("pushes crate #1")) << "clicked at " << x << ", " << y << [&] {
        std::string all;
        for (const std::string& line : server->lines()) all += "\n  " + line;
        return all;
    }();

    // Options, top left: "Full screen" switches or the window stays.
    click(15, TITLE + 65 + 7);
    bool can_switch = x_.screen_width() == 800 && x_.screen_height() == 600;
    EXPECT_TRUE(eventually([&] {
        return refind_window(*client) && (can_switch ? window_.width == 800 && window_.height == 600
                                                    : window_.width == WIDTH && window_.height == HEIGHT);
    }, 5)) << "window " << window_.width << "x" << window_.height;

    // "Quit" ends the client as closing the window does (once the new
    // window shows the GUI: a click while it is being made may be lost).
    EXPECT_TRUE(eventually([&] {
        Shot s = shot();
        return s.width && near(s.at(90, 3), kTitleBar);  // past the title text
    }));
    std::this_thread::sleep_for(500ms);
    click(15, TITLE + 85 + 8);
    EXPECT_EQ(client->wait_exit(10), 0);
    EXPECT_TRUE(server->wait_for("output session of tester closed"));
    EXPECT_TRUE(server->wait_for("session 1 of tester closed"));
    EXPECT_EQ(server->count("clicked entity #40"), 0) << "the sky was picked";
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(10), 0);
}

// The same session under a screen of 800 x 600, where "Full screen" switches.
TEST(DemoWindowModes, PlayUnderAnEightHundredBySixHundredScreen) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (getenv("U3D_NESTED_SCREEN")) GTEST_SKIP() << "already the nested run";
    EXPECT_EQ(run_test_under_screen("U3D_NESTED_SCREEN", "800x600x24", 120,
                                    "DemoWindow.ThePlayerTypesWalksClicksAndQuits"),
              0);
}

}  // namespace
