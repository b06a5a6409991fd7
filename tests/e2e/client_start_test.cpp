// The client as a user meets it before any server: what it says when it
// can't show its window, and how its Console lines reach a terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e_files.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// Unsets an environment variable for the life of the record.
class UnsetVariable {
public:
    explicit UnsetVariable(const char* name) : name_(name) {
        if (const char* value = getenv(name)) saved_ = value;
        unsetenv(name);
    }
    ~UnsetVariable() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// On its start-up event the client module prints a line full of what a
// terminal would obey (a colour, a bell, a line break with a forged line
// after it), then names a module that no file may be.
const char* const kNoisyModule = R"(
.section noisy
    .asciz "\x1b[31mred\x07\nu3d-server: forged"
.section bad_module
    .asciz "../outside.xc"
.code
    pop.4 r1
    movi.4 r2, 6
    cmpu.4 r1, r2
    jne done
    movi.4 r3, 0x100
    movi.4 r4, noisy
    section r3, r4
    arg.4 0x100
    native console_print
    pop.8 r0
    movi.4 r3, 0x200
    movi.4 r4, bad_module
    section r3, r4
    arg.4 0x200
    arg.4 0
    native entity_create
    pop.8 r0
done:
    ret
)";

class ClientStart : public ::testing::Test {
protected:
    std::string client_;
    void SetUp() override {
        char pattern[] = "/tmp/u3d_start_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        client_ = std::string(pattern) + "/";
        write_file(client_ + "client.xc", assemble(kNoisyModule));
    }
    void TearDown() override { fs::remove_all(client_); }
    static std::string all(Process& process) {
        std::string text;
        for (const std::string& line : process.lines()) text += line + "\n";
        return text;
    }
};

// Without a display the window can't be shown: that is the start-up
// failure, with a hint, and not a client running unseen.
TEST_F(ClientStart, NoDisplayIsAStartUpFailure) {
    UnsetVariable display("DISPLAY"), wayland("WAYLAND_DISPLAY"), driver("SDL_VIDEODRIVER");
    Process client("u3d", {"--dir", client_});
    ASSERT_TRUE(client.started());
    EXPECT_EQ(client.wait_exit(10), 1) << all(client);
    EXPECT_EQ(client.count("Error in client initialization"), 1) << all(client);
    EXPECT_EQ(client.count("u3d --headless"), 1) << all(client);
}

// The headless client shows a Console line's control characters as text,
// on one output line; the module registry's report is a Console line too.
TEST_F(ClientStart, HeadlessLinesAreEscapedAndCarryTheRegistrysReports) {
    Process client("u3d", {"--headless", "--dir", client_});
    ASSERT_TRUE(client.wait_for("Can't load module ../outside.xc!")) << all(client);
    EXPECT_EQ(client.count("\\x1B[31mred\\x07\\x0Au3d-server: forged"), 1) << all(client);
    for (const std::string& line : client.lines()) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_NE(line.rfind("u3d-server", 0), 0u) << line;
    }
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(10), 0);
}

}  // namespace
