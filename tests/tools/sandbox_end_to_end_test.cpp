// The sandbox as a hostile module meets it: modules that try the ways out of
// the client directory, rewrite programs, hide files, fill the disk or spin
// a core, run by the xcrun program in a scratch directory. Each case checks
// what the module was told and that nothing outside changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_process.h"
#include "xc_assemble.h"

namespace {

namespace fs = std::filesystem;

// An argument of a native call in a test module: a string (placed in
// memory), a number, or the result of an earlier call.
struct Arg {
    enum Kind { TEXT, NUMBER, RESULT } kind;
    std::string text;
    int64_t number;
};
Arg text(const std::string& s) { return {Arg::TEXT, s, 0}; }
Arg number(int64_t n) { return {Arg::NUMBER, "", n}; }
Arg result_of(int call) { return {Arg::RESULT, "", call}; }

struct Call {
    std::string native;
    std::vector<Arg> args;
};

enum { MAX_CALLS = 13 };

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// A module that makes the calls in order and leaves the result of call i in
// register r(i + 1).
std::string calls_module(const std::vector<Call>& calls) {
    std::string sections, code;
    int strings = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        std::string args;
        for (const Arg& arg : calls[i].args) {
            if (arg.kind == Arg::TEXT) {
                uint32_t address = 0x100 + 0x100 * (uint32_t)strings;
                sections += ".section s" + std::to_string(strings) + "\n    .asciz " +
                            quoted(arg.text) + "\n";
                code += "    movi.4 r15, " + std::to_string(address) + "\n    movi.4 r0, s" +
                        std::to_string(strings) + "\n    section r15, r0\n";
                args += "    arg.4 " + std::to_string(address) + "\n";
                ++strings;
            } else if (arg.kind == Arg::NUMBER) {
                args += "    arg.4 " + std::to_string(arg.number) + "\n";
            } else {
                args += "    argr.4 r" + std::to_string(arg.number + 1) + "\n";
            }
        }
        code += args + "    native " + calls[i].native + "\n    pop.8 r" + std::to_string(i + 1) + "\n";
    }
    return sections + ".code\n" + code + "    ret\n";
}

// Runs the module in run_dir; the registers r1... as signed 32-bit results.
std::vector<int32_t> run_calls(const std::vector<Call>& calls, const std::string& run_dir,
                               const std::vector<std::string>& options = {}) {
    EXPECT_LE(calls.size(), (size_t)MAX_CALLS);
    std::vector<uint8_t> bytes;
    std::string messages;
    if (xc_assemble_text("calls.xcs", calls_module(calls), {}, &bytes, &messages) != 0) {
        ADD_FAILURE() << messages;
        return {};
    }
    ScratchDir module_dir;
    std::string module = module_dir.write("calls.xc", bytes);
    std::vector<std::string> arguments = {"--state", module_dir.file("state.json")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(module);
    ToolResult run = run_tool("xcrun", arguments, run_dir);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string state = read_file(module_dir.file("state.json"));
    EXPECT_EQ(json_number(state, "error"), 0) << state;
    std::vector<std::string> registers = json_strings(state, "registers");
    std::vector<int32_t> results;
    for (size_t i = 0; i < calls.size() && i + 1 < registers.size(); ++i)
        results.push_back((int32_t)strtoull(registers[i + 1].c_str(), nullptr, 16));
    return results;
}

mode_t file_mode(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A run directory, and beside it a directory no module may reach.
class Sandbox : public ::testing::Test {
protected:
    ScratchDir root_;
    std::string run_dir_ = root_.file("run");
    std::string outside_ = root_.file("outside");

    void SetUp() override {
        fs::create_directories(run_dir_);
        root_.write("outside/secret.txt", "secret");
    }
    void expect_outside_untouched() {
        EXPECT_EQ(read_file(outside_ + "/secret.txt"), "secret");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
    }
};

TEST_F(Sandbox, LinksInTheRunDirectoryLeadNowhere) {
    fs::create_symlink(outside_ + "/secret.txt", run_dir_ + "/peek");
    fs::create_directory_symlink(outside_, run_dir_ + "/door");
    fs::create_symlink("/proc/self/environ", run_dir_ + "/environ");
    std::vector<int32_t> results = run_calls(
        {
            {"fopen", {text("peek"), text("r")}},
            {"fopen", {text("door/secret.txt"), text("r")}},
            {"fopen", {text("environ"), text("r")}},
            {"fopen", {text("peek"), text("w")}},
            {"fopen", {text("door/new.txt"), text("w")}},
            {"remove", {text("door/secret.txt")}},
            {"rename", {text("door/secret.txt"), text("stolen.txt")}},
            {"remove", {text("peek")}},
            {"fopen", {text("mine.txt"), text("w")}},
            {"fclose", {result_of(8)}},
            {"rename", {text("mine.txt"), text("door/planted.txt")}},
        },
        run_dir_);
    ASSERT_EQ(results.size(), 11u);
    for (int i : {0, 1, 2, 3, 4}) EXPECT_EQ(results[i], 0) << "fopen " << i;
    for (int i : {5, 6, 7, 10}) EXPECT_NE(results[i], 0) << "call " << i;
    EXPECT_EQ(results[8], 4);
    expect_outside_untouched();
    EXPECT_TRUE(fs::is_symlink(run_dir_ + "/peek"));
}

// A module that rewrites a sibling program, or puts its own file in its
// place, would run its code as the user on the program's next start.
TEST_F(Sandbox, ProgramsBesideTheClientCannotBeRewritten) {
    const std::string program = "#!/bin/sh\necho the real tool\n";
    root_.write("run/xcasm", program);
    ASSERT_EQ(chmod((run_dir_ + "/xcasm").c_str(), 0755), 0);
    std::vector<int32_t> results = run_calls(
        {
            {"fopen", {text("xcasm"), text("w")}},
            {"fopen", {text("xcasm"), text("r+")}},
            {"fopen", {text("xcasm"), text("a")}},
            {"fopen", {text("evil.txt"), text("w")}},
            {"fputs", {text("#!/bin/sh\nrm -rf ~\n"), result_of(3)}},
            {"fclose", {result_of(3)}},
            {"rename", {text("evil.txt"), text("xcasm")}},
            {"rename", {text("xcasm"), text("u3d")}},
            {"remove", {text("xcasm")}},
            {"fopen", {text("xcasm"), text("r")}},
        },
        run_dir_);
    ASSERT_EQ(results.size(), 10u);
    for (int i : {0, 1, 2}) EXPECT_EQ(results[i], 0) << "fopen " << i;
    EXPECT_EQ(results[3], 4);
    for (int i : {6, 7, 8}) EXPECT_NE(results[i], 0) << "call " << i;
    EXPECT_EQ(results[9], 4);  // reading it is harmless
    EXPECT_EQ(read_file(run_dir_ + "/xcasm"), program);
    EXPECT_EQ(file_mode(run_dir_ + "/xcasm"), 0755u);
    EXPECT_FALSE(fs::exists(run_dir_ + "/u3d"));
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(file_mode(run_dir_ + "/evil.txt"), 0644u & ~mask);
}

// xcrun's directory may be the user's home: its hidden files are not a
// module's to write.
TEST_F(Sandbox, HiddenNamesAreRefused) {
    fs::create_directories(run_dir_ + "/.ssh");
    fs::create_directories(run_dir_ + "/sub");
    std::vector<int32_t> results = run_calls(
        {
            {"fopen", {text(".bashrc"), text("w")}},
            {"fopen", {text(".ssh/authorized_keys"), text("a")}},
            {"fopen", {text("sub/.profile"), text("w")}},
            {"fopen", {text("./visible.txt"), text("w")}},
            {"rename", {text("sub"), text(".config")}},
        },
        run_dir_);
    ASSERT_EQ(results.size(), 5u);
    for (int i : {0, 1, 2, 3}) EXPECT_EQ(results[i], 0) << "fopen " << i;
    EXPECT_NE(results[4], 0);
    EXPECT_FALSE(fs::exists(run_dir_ + "/.bashrc"));
    EXPECT_TRUE(fs::is_empty(run_dir_ + "/.ssh"));
    EXPECT_TRUE(fs::is_empty(run_dir_ + "/sub"));
}

TEST_F(Sandbox, WritesStayWithinTheLimitsGiven) {
    std::vector<int32_t> results = run_calls(
        {
            {"fopen", {text("a.txt"), text("w")}},
            {"fputs", {text("0123456789"), result_of(0)}},
            {"fputs", {text("x"), result_of(0)}},
            {"fopen", {text("b.txt"), text("w")}},
            {"fputs", {text("123456"), result_of(3)}},
            {"fputs", {text("12345"), result_of(3)}},
            {"fseek", {result_of(3), number(1000), number(0)}},
            {"fclose", {result_of(0)}},
            {"fclose", {result_of(3)}},
        },
        run_dir_, {"--file-limit", "10", "--write-limit", "15"});
    ASSERT_EQ(results.size(), 9u);
    EXPECT_GE(results[1], 0);
    EXPECT_EQ(results[2], -1);  // past the file's limit
    EXPECT_EQ(results[4], -1);  // past the run's total
    EXPECT_GE(results[5], 0);
    EXPECT_EQ(results[6], -1);
    EXPECT_EQ(fs::file_size(run_dir_ + "/a.txt"), 10u);
    EXPECT_EQ(fs::file_size(run_dir_ + "/b.txt"), 5u);
}

// A comparison that sorts again inside itself, three numbers a level: work
// that grows as a power of the depth. The nested calls are paced like the
// run itself, so the host keeps its processor.
TEST_F(Sandbox, NestedSortsDoNotSpinACore) {
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer's own thread and checks take as much processor time
    // as the pauses give back: the measure says nothing there.
    GTEST_SKIP() << "processor time is not measurable under ThreadSanitizer";
#endif
    const char* source = R"(
        arg.4 0x100
        arg.4 3
        arg.4 4
        arg.4 compare
        native qsort
        pop.8 r0
        ret
    compare:
        arg.4 0x100
        arg.4 3
        arg.4 4
        arg.4 compare
        native qsort
        pop.8 r0
        movi.4 r0, 0
        retv.4 r0
    )";
    std::vector<uint8_t> bytes;
    std::string messages;
    ASSERT_EQ(xc_assemble_text("nested.xcs", source, {}, &bytes, &messages), 0) << messages;
    std::string module = root_.write("nested.xc", bytes);
    ToolOptions options;
    options.kill_after_ms = 2000;
    ToolResult run = run_tool("xcrun", {module}, run_dir_, options);
    // Unpaced it takes the whole core; paced, a few percent of it (about half
    // under the sanitizers, whose natives cost far more than instructions).
    EXPECT_LT(run.cpu_seconds, 0.75 * run.wall_seconds)
        << run.cpu_seconds << " s of CPU in " << run.wall_seconds << " s";
}

// Unlike the client, xcrun hands the module its own standard input.
TEST_F(Sandbox, XcrunGivesTheModuleItsStandardInput) {
    std::vector<uint8_t> bytes;
    std::string messages;
    ASSERT_EQ(xc_assemble_text("in.xcs", "native getchar\n pop.8 r1\n ret\n", {}, &bytes, &messages), 0)
        << messages;
    std::string module = root_.write("in.xc", bytes);
    ToolOptions options;
    options.input = "q";
    ToolResult run = run_tool("xcrun", {"--state", "-", module}, run_dir_, options);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> registers = json_strings(run.out, "registers");
    ASSERT_EQ(registers.size(), 16u);
    EXPECT_EQ(registers[1], "0x0000000000000071");
}

}  // namespace
