// Lines typed into the Console reach the client module as client event 4,
// except the "log " command.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/edit.h"
#include "gui/gui.h"
#include "vm/module.h"
#include "world/console.h"
#include "world/events.h"
#include "world/world_fixture.h"
#include "world/world_support.h"
#include "xc_assemble.h"

namespace {

// Fixture that, on top of WorldFixture, assembles a client module from source, writes it into the
// world directory, loads it and installs it as the client module, then creates the standard
// windows.
class ConsoleEvents : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        // A fatal failure in the base setup means there is no world to write into, so the rest of
        // the setup is skipped.
        if (HasFatalFailure()) return;
        std::vector<uint8_t> bytes;
        std::string messages;
        // Assembly must return 0; the assembler's messages are printed if it does not.
        ASSERT_EQ(xc_assemble_text("client.xc", kClientEchoModule, {}, &bytes, &messages), 0)
            << messages;
        std::ofstream(directory_ + "client.xc", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        // This reads the file written just above, so the write must come first; the temporary
        // ofstream is flushed and closed at the end of that statement.
        ModuleEntry* client = lookup_module("client.xc", nullptr, true);
        ASSERT_NE(client, nullptr);
        set_client_module(client->module.load());
        gui_create_standard_windows();
    }
    void TearDown() override {
        gui_destroy_all();
        WorldFixture::TearDown();
    }
    // Each byte, '\r' included, goes to the root as a GUI_KEY message while the GUI lock is held.
    static void type(const std::string& text) {
        RecursiveLockGuard hold(gui_lock());
        for (char c : text) gui_send_simple(gui_root(), GUI_KEY, 0, 0, (unsigned char)c, 0);
    }
    // The Console output's lines, once `count` of them start with "client="
    // (at most 10 s).
    static std::vector<std::string> client_lines(size_t count) {
        std::vector<std::string> found;
        // At most 1000 polls with 10 ms sleeps, about 10 s; on timeout the lines found so far are
        // returned, so the comparison fails instead of hanging.
        for (int wait = 0; wait < 1000; ++wait) {
            std::string text;
            {
                RecursiveLockGuard hold(gui_lock());
                text = edit_get_text(gui_console_output());
            }
            std::istringstream in(text);
            // The whole output is rescanned on each pass, so earlier matches are dropped first.
            found.clear();
            for (std::string line; std::getline(in, line);)
                if (line.rfind("client=", 0) == 0) found.push_back(line);
            if (found.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return found;
    }
};

}  // namespace

TEST_F(ConsoleEvents, EnteredLinesBecomeClientEventFour) {
    ASSERT_EQ(start_client_event_thread(), 1);
    // "Log" differs in case and "logx" has no space, so neither is the log command; both reach the
    // client, and x.txt must not be created.
    type("Log x.txt\r");
    type("logx\r");
    type("\r");
    // Only this line is taken as the command: it opens events.log in the world directory and sends
    // no event, so five typed lines give four client lines.
    type("log events.log\r");
    type("hello there\r");
    // Each event shows as client=4,0,0: followed by the typed line; the empty line gives an empty
    // payload.
    EXPECT_EQ(client_lines(4), (std::vector<std::string>{"client=4,0,0:Log x.txt", "client=4,0,0:logx",
                                                         "client=4,0,0:", "client=4,0,0:hello there"}));
    std::string text;
    {
        RecursiveLockGuard hold(gui_lock());
        text = edit_get_text(gui_console_output());
        EXPECT_STREQ(edit_get_text(gui_console_input()), "");
    }
    EXPECT_NE(text.find("Logging to " + directory_ + "events.log\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(directory_ + "events.log"));
    EXPECT_FALSE(std::filesystem::exists(directory_ + "x.txt"));
    // Closes the log opened by the command, so the file is not left open after the test.
    log_close();
}
