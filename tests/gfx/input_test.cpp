// Steering, the view rate and the Insert dump, driven through the input
// functions as the window's key messages drive them.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gfx/display_fixture.h"
#include <SDL.h>

#include "gfx/input.h"
#include "gui/gui.h"
#include "gui/edit.h"
#include "motion/motion.h"

namespace {

class Input : public WorldTest {
protected:
    Entity* avatar_ = nullptr;
    void SetUp() override {
        WorldTest::SetUp();
        ModuleEntry* client = install_module("client.xc", kClientEchoModule);
        ASSERT_TRUE(client);
        set_client_module(client->module.load());
        ASSERT_EQ(start_client_event_thread(), 1);
        avatar_ = create();
        LockGuard list(g_locks->entity_list);
        set_avatar(avatar_);
    }
    void TearDown() override {
        for (int key = 0; key < 256; ++key) KeyState[key] = 0;
        view_angles()->rate[0] = 0;
        WorldTest::TearDown();
    }
    bool console_has_focus_now() {
        RecursiveLockGuard gui(gui_lock());
        return gui_console_has_focus();
    }
    double turn() {
        LockGuard state(g_locks->state);
        return avatar_->root.spin.y;
    }
    // The steering events posted so far, as "A" values, once the client
    // module has run them all (a marker event ends the wait).
    std::vector<int> steering_events() { return steering_events(console_); }
    std::vector<int> steering_events(ConsoleRecorder& console) {
        static int marker = 1000;
        ++marker;
        post_client_event(7, marker, 0, 0, nullptr, nullptr);
        EXPECT_TRUE(console.wait_for("client=7," + std::to_string(marker) + ",0:"));
        std::vector<int> values;
        for (const std::string& line : console.lines())
            if (line.rfind("client=1,", 0) == 0) values.push_back(std::stoi(line.substr(9)));
        return values;
    }
};

// Hold Left, press Right, release Left: still turning right, no event; then
// release Right: stopped, one event.
TEST_F(Input, OppositeTurnKeys) {
    input_key_down(VK_LEFT, false);
    EXPECT_EQ(turn(), -4.5);
    input_key_down(VK_RIGHT, false);
    EXPECT_EQ(turn(), 4.5);
    input_key_up(VK_LEFT);
    EXPECT_EQ(turn(), 4.5) << "Right is still held";
    EXPECT_EQ(steering_events(), (std::vector<int>{11, 11}));
    input_key_up(VK_RIGHT);
    EXPECT_EQ(turn(), 0.0);
    EXPECT_EQ(steering_events(), (std::vector<int>{11, 11, 11}));
}

TEST_F(Input, AutoRepeatPostsNothing) {
    input_key_down(VK_UP, false);
    for (int i = 0; i < 5; ++i) input_key_down(VK_UP, true);
    EXPECT_EQ(steering_events(), (std::vector<int>{19}));
}

TEST_F(Input, ForwardAndBackward) {
    struct Case {
        int key;
        double speed;
    } cases[] = {{VK_UP, 1.0}, {VK_DOWN, -1.0}};
    for (const Case& c : cases) {
        avatar_->flags.fetch_and(~(uint32_t)(ENTITY_SPEED_DRIVE | ENTITY_SPEED_STOP));
        input_key_down(c.key, false);
        {
            LockGuard state(g_locks->state);
            EXPECT_EQ(avatar_->speed, c.speed);
        }
        EXPECT_TRUE(avatar_->flags.load() & ENTITY_SPEED_DRIVE);
        input_key_up(c.key);
        {
            LockGuard state(g_locks->state);
            EXPECT_EQ(avatar_->speed, 0.0);
        }
        EXPECT_TRUE(avatar_->flags.load() & ENTITY_SPEED_STOP);
    }
    EXPECT_EQ(steering_events(), (std::vector<int>{19, 19, 19, 19}));
}

// Home and End set the view rate; it stops only when neither is held.
TEST_F(Input, HomeAndEndTurnTheView) {
    input_key_down(VK_END, false);
    EXPECT_EQ(view_angles()->rate[0], 4.5);
    input_key_down(VK_HOME, false);
    EXPECT_EQ(view_angles()->rate[0], -4.5);
    input_key_up(VK_END);
    EXPECT_EQ(view_angles()->rate[0], -4.5);
    input_key_up(VK_HOME);
    EXPECT_EQ(view_angles()->rate[0], 0.0);
    EXPECT_TRUE(steering_events().empty()) << "the view posts no event";
}

TEST_F(Input, WithoutAnAvatarKeysSteerNothing) {
    {
        LockGuard list(g_locks->entity_list);
        set_avatar(nullptr);
    }
    input_key_down(VK_LEFT, false);
    input_key_up(VK_LEFT);
    input_key_down(VK_END, false);
    EXPECT_EQ(turn(), 0.0);
    EXPECT_EQ(view_angles()->rate[0], 0.0);
    EXPECT_TRUE(steering_events().empty());
}

// Insert writes every entity to the log (an empty name where there is none).
TEST_F(Input, InsertDumpsTheEntitiesToTheLog) {
    input_key_down(VK_INSERT, false);  // no log yet: nothing happens
    console_enter_line("log dump.txt");
    ASSERT_TRUE(console_.wait_for("Logging to " + directory_ + "dump.txt"));
    Entity* crate = create();
    entity_replace_text(crate, &crate->name, "crate");
    {
        LockGuard state(g_locks->state);
        crate->root.position = Vector{1, 2.5, -3};
        crate->root.velocity = Vector{0, 0, 0.25};
    }
    input_key_down(VK_INSERT, false);
    input_key_up(VK_INSERT);
    log_close();
    std::ifstream in(directory_ + "dump.txt");
    std::stringstream text;
    text << in.rdbuf();
    // The entity list is newest first; the server entity is id 0.
    std::string expected = "avatar = " + std::to_string(avatar_->id) + "\n" + "crate (" +
                           std::to_string(crate->id) + "): s(1, 2.5, -3); v(0, 0, 0.25)\n" + " (" +
                           std::to_string(avatar_->id) + "): s(0, 0, 0); v(0, 0, 0)\n" +
                           "Server (0): s(0, 0, 0); v(0, 0, 0)\n";
    EXPECT_EQ(text.str(), expected);
    EXPECT_TRUE(steering_events().empty());
}

// While the Console has the focus keys are typing: the arrows move its
// caret, and neither pressing nor releasing them steers. A click on the
// world beside the GUI windows takes the focus away; then they steer.
TEST_F(Input, TheConsoleTakesTheKeysUntilTheWorldIsClicked) {
    {
        RecursiveLockGuard gui(gui_lock());
        gui_create_standard_windows();
        gui_resize_window(gui_root(), 500, 380);
    }
    ConsoleRecorder console;  // the Console took the console's lines
    ASSERT_TRUE(console_has_focus_now());
    input_character('a');
    input_key_down(VK_LEFT, false);
    input_key_up(VK_LEFT);
    EXPECT_EQ(turn(), 0.0);
    {
        RecursiveLockGuard gui(gui_lock());
        EXPECT_EQ(std::string(edit_get_text(gui_console_input())), "a");
    }
    // A click in the middle of the window, where no GUI window lies.
    input_button_down(250, 200, 1);
    input_button_up(250, 200, 1);
    EXPECT_FALSE(console_has_focus_now());
    input_key_down(VK_LEFT, false);
    EXPECT_EQ(turn(), -4.5);
    input_key_up(VK_LEFT);
    EXPECT_EQ(steering_events(console), (std::vector<int>{11, 11}));
    RecursiveLockGuard gui(gui_lock());
    gui_destroy_all();
}

TEST(VirtualKeys, SdlKeysMapToTheClientsCodes) {
    struct Case {
        int32_t sdl;
        int vk;
    } cases[] = {
        {SDLK_LEFT, VK_LEFT},     {SDLK_RIGHT, VK_RIGHT}, {SDLK_UP, VK_UP},   {SDLK_DOWN, VK_DOWN},
        {SDLK_HOME, VK_HOME},     {SDLK_END, VK_END},     {SDLK_INSERT, VK_INSERT},
        {SDLK_DELETE, VK_DELETE}, {SDLK_RETURN, VK_RETURN}, {'a', 'A'},     {'7', '7'},
        {SDLK_F3, VK_F1 + 2},     {SDLK_CAPSLOCK, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(virtual_key_of(c.sdl), c.vk) << c.sdl;
}

}  // namespace
