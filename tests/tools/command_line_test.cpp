// The command lines of u3d and u3d-server: help, options they don't know,
// values they can't take and a world directory that isn't one, each
// refused with a message that names it, before anything starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

TEST(CommandLine, RefusedOrAnsweredBeforeAnythingStarts) {
    ScratchDir dir;
    std::string world = dir.path + "/world";
    std::string file = dir.write("a_file", "not a world");
    std::string missing = dir.path + "/no_such_world";
    dir.write("world/startup.xcs", "");
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        int status;
        const char* out;  // on standard output ("": nothing looked for)
        const char* err;  // on standard error
    };
    const Case cases[] = {
        {"u3d", {"--help"}, 0, "usage: u3d", ""},
        {"u3d", {"-h"}, 0, "[--port N]", ""},
        {"u3d", {"--bogus"}, 2, "", "unknown option '--bogus'"},
        {"u3d", {"--port"}, 2, "", "missing value after '--port'"},
        {"u3d", {"--port", "0"}, 2, "", "not '0'"},
        {"u3d", {"--port", "65536"}, 2, "", "not '65536'"},
        {"u3d", {"--port", "40x"}, 2, "", "not '40x'"},
        {"u3d-server", {"--help"}, 0, "usage: u3d-server", ""},
        {"u3d-server", {"--bogus"}, 2, "", "unknown option '--bogus'"},
        {"u3d-server", {"--bogus", world}, 2, "", "unknown option '--bogus'"},
        {"u3d-server", {"--port"}, 2, "", "missing value after '--port'"},
        {"u3d-server", {"--port", "65536", world}, 2, "", "bad port '65536'"},
        {"u3d-server", {"--per-address", "0", world}, 2, "", "bad number '0'"},
        {"u3d-server", {"--login-seconds", "x", world}, 2, "", "bad number of seconds 'x'"},
        {"u3d-server", {}, 2, "", "no WORLD_DIR given"},
        {"u3d-server", {world, world}, 2, "", "unexpected argument"},
        {"u3d-server", {missing}, 2, "", "no world directory"},
        {"u3d-server", {file}, 2, "", "is not a directory"},
        {"u3d-server", {"--add-user", "alice", missing}, 2, "", "no world directory"},
    };
    for (const Case& c : cases) {
        std::string line = c.program;
        for (const std::string& a : c.arguments) line += " " + a;
        SCOPED_TRACE(line);
        ToolResult r = run_tool(c.program, c.arguments, "", {.input = "a password\n", .kill_after_ms = 10000});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Refused before it could listen, load a world or write an account.
        EXPECT_EQ(r.out.find("listening"), std::string::npos);
    }
    // The missing directory names itself, and nothing was made for it.
    ToolResult r = run_tool("u3d-server", {missing});
    EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
