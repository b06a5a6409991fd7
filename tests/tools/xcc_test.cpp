// xcc as a world author meets it: what it refuses and how it says so, what
// -S writes, what --stats reports, the module kinds' entry points.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_process.h"

namespace {

// One case of xcc refusing a program: the options go in front of the output and source arguments,
// the source is written to a scratch file, and the message is looked for as a substring anywhere
// on standard error. The name becomes the test's suffix, so it must stay a valid test-name
// identifier.
struct Refusal {
    const char* name;
    std::vector<std::string> options;
    const char* source;
    const char* message;  // must appear on standard error
    // With a nonzero line, standard error must also contain "refused.c:<line>:", for example
    // "refused.c:3:" for the atomics case. Zero checks only the message, for refusals such as a
    // size limit that belong to no single line.
    int line;             // the line the message names (0: no place)
};

// Each must fail with status 1, name its construct, point at the line, and
// leave no module behind.
const Refusal kRefusals[] = {
    {"atomics", {},
     "int counter;\n"
     "int main(void) {\n"
     "    __atomic_fetch_add(&counter, 1, __ATOMIC_SEQ_CST);\n"
     "    return counter;\n"
     "}\n",
     "atomic operations are not supported", 3},
    {"inline_assembly", {},
     "int main(void) {\n"
     "    __asm__ volatile(\"nop\");\n"
     "    return 0;\n"
     "}\n",
     "inline assembly is not supported", 2},
    {"variable_length_array", {},
     "int sum(int n) {\n"
     "    int values[n];\n"
     "    for (int i = 0; i < n; i++) values[i] = i;\n"
     "    return values[n - 1];\n"
     "}\n"
     "int main(int argc, char **argv) { (void)argv; return sum(argc); }\n",
     "variable length array", 2},
    {"thread_local", {},
     "_Thread_local int counter;\n"
     "int main(void) { return counter++; }\n",
     "thread-local storage is not supported: counter", 0},
    {"undefined_function", {},
     "int helper(int);\n"
     "int main(void) {\n"
     "    return helper(3);\n"
     "}\n",
     "undefined reference to 'helper'", 3},
    {"data_too_large", {},
     "char table[20000] = {1};\n"
     "int main(int argc, char **argv) { (void)argv; return table[argc]; }\n",
     "do not fit in 10240 bytes of memory", 0},
    {"stack_too_small", {"--stack", "1024"},
     "#include <stdio.h>\n"
     "static void show(int n) { char line[2048]; sprintf(line, \"%d\", n); puts(line); }\n"
     "int main(int argc, char **argv) { (void)argv; show(argc); return 0; }\n",
     "C stack needs", 0},
    {"missing_entry", {"--kind", "entity"},
     "int main(void) { return 0; }\n",
     "must define on_event()", 0},
    {"stream_loop", {"--kind", "stream"},
     "#include <u3d.h>\n"
     "void startup(void) {\n"
     "    for (int i = 0; i < world_size_x(); i++) console_print(\"x\");\n"
     "}\n",
     "a stream cannot branch or loop", 3},
    {"server_call_outside_client", {"--kind", "entity"},
     "#include <u3d.h>\n"
     "void on_event(int type, int entity, int a, int b) {\n"
     "    u3d_server_call(type, entity, a, b);\n"
     "}\n",
     "u3d_server_call can only be used in a client module", 3},
    {"syntax_error", {},
     "int main(void) {\n"
     "    return 0\n"
     "}\n",
     "error: expected ';'", 2},
};

// Parameterized over kRefusals, so each entry runs as its own test.
class XccRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(XccRefuses, WithTheConstructNamedAtItsLine) {
    const Refusal& refusal = GetParam();
    ScratchDir dir;
    std::string source = dir.write("refused.c", refusal.source);
    std::string module = dir.file("refused.xc");
    // A module from an earlier build must not survive a failed one.
    dir.write("refused.xc", std::string("stale"));
    // Copied so that appending the output and source leaves the shared table entry unchanged.
    std::vector<std::string> arguments = refusal.options;
    arguments.insert(arguments.end(), {"-o", module, source});
    ToolResult result = run_tool("xcc", arguments);
    // The status must be exactly 1, not just nonzero; standard error is printed on failure so the
    // refusal can be seen.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
    // Zero means the message has no place, so the file:line prefix is not checked.
    if (refusal.line) {
        std::string place = "refused.c:" + std::to_string(refusal.line) + ":";
        EXPECT_NE(result.err.find(place), std::string::npos) << result.err;
    }
    // This also fails if the "stale" module written before the run is still there, so a failed
    // build must remove an old output, not merely skip writing one.
    EXPECT_FALSE(file_exists(module));
}

// The lambda names each instance after Refusal::name, so a failure reads as, for example,
// Constructs/XccRefuses.WithTheConstructNamedAtItsLine/atomics.
INSTANTIATE_TEST_SUITE_P(Constructs, XccRefuses, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Shared by several tests. Run with two arguments, argc is 2, so it prints names[1] "one", the
// sorted values "1 3 5 9" and argv[1], then returns values[3], which is 9 after sorting.
const char kProgram[] =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "static int compare(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }\n"
    "static const char *names[] = {\"zero\", \"one\", \"two\"};\n"
    "int main(int argc, char **argv) {\n"
    "    int values[] = {5, 3, 9, 1};\n"
    "    qsort(values, 4, sizeof values[0], compare);\n"
    "    printf(\"%s %d %d %d %d %s\\n\", names[argc - 1], values[0], values[1], values[2], values[3],\n"
    "           argc > 1 ? argv[1] : \"-\");\n"
    "    return values[3];\n"
    "}\n";

// -S gives assembly that the assembler turns into the very module xcc writes.
TEST(Xcc, AssemblyOutputAssemblesToTheSameModule) {
    ScratchDir dir;
    std::string source = dir.write("program.c", kProgram);
    // Both levels reuse the same three file names, and each check finishes before the next level
    // overwrites them.
    for (const char* level : {"-O0", "-O2"}) {
        ToolResult direct = run_tool("xcc", {level, "-o", dir.file("direct.xc"), source});
        ASSERT_EQ(direct.status, 0) << direct.err;
        ToolResult assembly = run_tool("xcc", {level, "-S", "-o", dir.file("program.xcs"), source});
        ASSERT_EQ(assembly.status, 0) << assembly.err;
        ToolResult assembled = run_tool("xcasm", {"-o", dir.file("assembled.xc"), dir.file("program.xcs")});
        ASSERT_EQ(assembled.status, 0) << assembled.err;
        // Byte-for-byte equality: any difference between the direct module and the one assembled
        // from -S output fails, and the message names the level.
        EXPECT_EQ(read_file(dir.file("direct.xc")), read_file(dir.file("assembled.xc"))) << level;
    }
}

// An output that is not a plain file (a link here; /dev/null in use) is
// written through, never removed or replaced by a file of its own: neither
// by a build that fails nor by one that succeeds.
TEST(Xcc, OutputThatIsNotAPlainFileIsWrittenThroughAndKept) {
    ScratchDir dir;
    std::string source = dir.write("program.c", kProgram);
    std::string target = dir.write("target.xc", std::string("old"));
    std::string link = dir.file("link.xc");
    // The link points at target, which holds "old"; later checks look at both the link itself and
    // what ends up in target.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // lstat, not stat, so this checks the path itself and not the file it points to.
    auto still_a_link = [&] {
        struct stat info;
        return lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    };
    // broken.c uses an undeclared x, so this build must fail, and after it the path must still be
    // a link.
    ToolResult failed = run_tool("xcc", {"-o", link, dir.write("broken.c", std::string("int main(void) { return x; }\n"))});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(still_a_link());
    ToolResult built = run_tool("xcc", {"-o", link, source});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_TRUE(still_a_link());
    // A build to a plain file gives the reference bytes. If target matches them, the successful
    // build wrote through the link into target instead of putting a new file at the link's path.
    ToolResult direct = run_tool("xcc", {"-o", dir.file("direct.xc"), source});
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(read_file(target), read_file(dir.file("direct.xc")));
}

// A program gets xcrun's arguments and xcrun exits with main's result; a
// function of the module goes to qsort as its comparison.
TEST(Xcc, ProgramRunsUnderXcrunWithArgumentsAndStatus) {
    ScratchDir dir;
    std::string source = dir.write("program.c", kProgram);
    ASSERT_EQ(run_tool("xcc", {"-o", dir.file("program.xc"), source}).status, 0);
    // "word" reaches the program as argv[1]; the timeout bounds the run. Output and exit status
    // are then checked against kProgram's expected "one 1 3 5 9 word" and 9.
    ToolResult run = run_tool("xcrun", {"--timeout", "20", dir.file("program.xc"), "word"});
    EXPECT_EQ(run.out, "one 1 3 5 9 word\n");
    EXPECT_EQ(run.status, 9) << run.err;
}

// --stats writes its report to standard output, which is searched by substring.
TEST(Xcc, StatsReportCodeDataAndTheDeepestStack) {
    ScratchDir dir;
    std::string source = dir.write("stats.c",
                                   "int table[10] = {1};\n"
                                   "static int leaf(int *p) { int local[8]; local[p[0] & 7] = 1; return local[1]; }\n"
                                   "int main(void) { return leaf(table); }\n");
    ToolResult result = run_tool("xcc", {"-O0", "--stats", "-o", dir.file("stats.xc"), source});
    ASSERT_EQ(result.status, 0) << result.err;
    // table is ten ints with an initializer, so 40 bytes means four-byte ints and no other data in
    // this program.
    EXPECT_NE(result.out.find("data 40 bytes"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("deepest C stack"), std::string::npos) << result.out;
    // No recursion here, so the stack depth must be computed and the report must not say
    // "unknown".
    EXPECT_EQ(result.out.find("unknown"), std::string::npos) << result.out;

    // depth calls itself with a depth set by argc, so no fixed stack bound exists; volatile keeps
    // the pad array in each frame.
    std::string recursive = dir.write("recursive.c",
                                      "static int depth(int n) { volatile int pad[4]; pad[0] = n;"
                                      " return n ? depth(n - 1) + pad[0] : 0; }\n"
                                      "int main(int argc, char **argv) { (void)argv; return depth(argc); }\n");
    result = run_tool("xcc", {"--stats", "-o", dir.file("recursive.xc"), recursive});
    ASSERT_EQ(result.status, 0) << result.err;
    // The report must give recursion as the reason the depth is unknown.
    EXPECT_NE(result.out.find("unknown (recursion"), std::string::npos) << result.out;
}

// The C stack has its bound: recursion that would run into the data stops
// the run instead of overwriting it.
TEST(Xcc, StackOverflowStopsTheRun) {
    // deep never stops recursing, and guard is data that an unchecked stack would run into. pad[n
    // & 15] keeps each store inside its own frame, so only stack growth can reach guard.
    ScratchDir dir;
    std::string source = dir.write("deep.c",
                                   "int guard = 42;\n"
                                   "static int deep(int n) { volatile int pad[16]; pad[n & 15] = n;"
                                   " return deep(n + 1) + pad[3]; }\n"
                                   "int main(void) { return deep(0) + guard; }\n");
    // Built at the default optimization level; the volatile pad keeps the frames from being
    // optimized away.
    ASSERT_EQ(run_tool("xcc", {"-o", dir.file("deep.xc"), source}).status, 0);
    ToolResult run = run_tool("xcrun", {"--timeout", "20", dir.file("deep.xc")});
    // The run must end with status 3 and "error 5" on standard error, not return a value from
    // main.
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("error 5"), std::string::npos) << run.err;
}

}  // namespace
