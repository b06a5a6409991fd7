// xcc against the host's C compiler, program by program: each C program of
// tests/xcc is compiled natively (cc -m32 -O0) and by xcc (-O0 and -O2),
// and the module's run under xcrun must print what the native program
// printed and end with its exit status. The programs check themselves only
// through what they print, so a difference is a miscompile, or a native of
// the C library that differs from the host's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

struct Program {
    const char* file;
    std::vector<std::string> arguments;
};

const Program kPrograms[] = {
    {"conditions.c", {}},
    {"floats.c", {}},
    {"heap_exit.c", {}},
    {"initialisers.c", {}},
    {"int64.c", {}},
    {"int_widths.c", {}},
    {"loops.c", {}},
    {"pointers.c", {}},
    {"printf_formats.c", {}},
    {"qsort.c", {}},
    {"recursion_fnptr.c", {}},
    {"regressions.c", {}},
    {"registers.c", {}},
    {"strings.c", {"alpha", "42", "-7", "two words", ""}},
    {"structs.c", {}},
    {"switch_goto.c", {}},
    {"unions_bitfields.c", {}},
    {"varargs.c", {}},
};

const std::string kFolder = std::string(U3D_SOURCE_DIR) + "/tests/xcc/";

// Stops a run that never ends; xcrun's own --timeout comes first.
const ToolOptions kLimit = {.input = "", .kill_after_ms = 60000};

// "diff -u" of the native program's output and the module's.
std::string difference(const ScratchDir& dir, const std::string& native, const std::string& module) {
    ToolResult r = run_program(U3D_DIFF, {"-u", "--label", "native", "--label", "xcrun",
                                          dir.write("native.out", native), dir.write("module.out", module)});
    return r.out;
}

// Compiles the program with xcc at one level and compares its run with the
// native one.
void compare_at(const char* level, const Program& program, const ScratchDir& dir, const ToolResult& native) {
    SCOPED_TRACE(level);
    std::string module = dir.file(std::string("program") + level + ".xc");
    ToolResult compiled = run_tool("xcc", {level, "-o", module, kFolder + program.file}, "", kLimit);
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    std::vector<std::string> arguments = {"--timeout", "20", module};
    arguments.insert(arguments.end(), program.arguments.begin(), program.arguments.end());
    ToolResult run = run_tool("xcrun", arguments, dir.path, kLimit);
    EXPECT_EQ(run.status, native.status) << run.err;
    if (run.out != native.out)
        ADD_FAILURE() << "the output differs:\n" << difference(dir, native.out, run.out) << run.err;
}

// For gtest's messages: the program's file rather than its bytes.
void PrintTo(const Program& program, std::ostream* out) { *out << program.file; }

class Differential : public ::testing::TestWithParam<Program> {};

TEST_P(Differential, XcrunPrintsWhatTheNativeProgramPrints) {
    const Program& program = GetParam();
    ScratchDir dir;
    std::string native_path = dir.file("native");
    // 32-bit, as xcc's target.
    ToolResult built =
        run_program(U3D_HOST_CC, {"-m32", "-O0", "-o", native_path, kFolder + program.file, "-lm"});
    ASSERT_EQ(built.status, 0) << built.err;
    ToolResult native = run_program(native_path, program.arguments, dir.path, kLimit);
    ASSERT_FALSE(native.killed);
    ASSERT_NE(native.out, "") << "the program prints nothing to compare";
    compare_at("-O0", program, dir, native);
    compare_at("-O2", program, dir, native);
}

INSTANTIATE_TEST_SUITE_P(Programs, Differential, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.size() - 2);
                         });

// A program added to the folder but not to the table would never run.
TEST(DifferentialPrograms, TheTableHoldsEveryProgramOfTheFolder) {
    std::vector<std::string> files, listed;
    for (const auto& entry : std::filesystem::directory_iterator(kFolder))
        if (entry.path().extension() == ".c") files.push_back(entry.path().filename().string());
    for (const Program& program : kPrograms) listed.push_back(program.file);
    std::sort(files.begin(), files.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(files, listed);
}

}  // namespace
