// xcrun end to end, as a process: run arguments, the final state it reports,
// memory dumps, error codes of failing modules, the timeout, exit statuses,
// and the example modules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tool_process.h"
#include "xc_assemble.h"
#include "xcrun_natives.h"

namespace {

class Xcrun : public ::testing::Test {
protected:
    ScratchDir dir_;

    // Assembles a source into dir_/name and returns the module's path.
    std::string module(const std::string& name, const std::string& source) {
        std::vector<uint8_t> bytes;
        std::string messages;
        EXPECT_EQ(xc_assemble_text(name + ".xcs", source, {}, &bytes, &messages), 0) << messages;
        return dir_.write(name, bytes);
    }

    // Runs xcrun with --state - and returns the state line (the last line of
    // standard output); *out gets what came before it.
    // A run that stops with an error exits with 3.
    std::string state(std::vector<std::string> arguments, std::string* out = nullptr, int status = 0) {
        arguments.insert(arguments.begin(), {"--state", "-"});
        ToolResult r = run_tool("xcrun", arguments);
        EXPECT_EQ(r.status, status) << r.err;
        size_t start = r.out.rfind("{\"error\": ");
        if (start == std::string::npos) {
            ADD_FAILURE() << "no state in: " << r.out;
            return "";
        }
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
        if (out) *out = r.out.substr(0, start);
        return r.out.substr(start);
    }
};

const char kStateModule[] =
    "    pop.8 r1            ; the first argument\n"
    "    pop.8 r2\n"
    "    pop.8 r3\n"
    "    movi.4 r4, 0xabcdef01\n"
    "    store.4 [0x10], r4\n"
    "    movi.2 r5, 0xbeef\n"
    "    store.2 [0x20], r5\n"
    "    movi.1 r6, 1\n"
    "    push.1 r6\n"
    "    movi.1 r6, 2\n"
    "    push.2 r6\n"
    "    movi.1 r6, 3\n"
    "    push.4 r6\n"
    "    movi.8 r7, -1\n"
    "    cmps.8 r7, r8       ; -1 < 0 signed\n"
    "    ret\n";

TEST_F(Xcrun, ReportsRegistersFlagsStackAndDumps) {
    std::string path = module("state.xc", kStateModule);
    std::string json = state({"--dump", "0x20:2", "--dump", "16:4", path, "7", "0x8", "-1", "4"});
    EXPECT_EQ(json_number(json, "error"), 0);
    EXPECT_EQ(json_strings(json, "registers"),
              (std::vector<std::string>{"0x0000000000000000", "0x0000000000000007", "0x0000000000000008",
                                        "0xffffffffffffffff", "0x00000000abcdef01", "0x000000000000beef",
                                        "0x0000000000000003", "0xffffffffffffffff", "0x0000000000000000",
                                        "0x0000000000000000", "0x0000000000000000", "0x0000000000000000",
                                        "0x0000000000000000", "0x0000000000000000", "0x0000000000000000",
                                        "0x0000000000000000"}));
    EXPECT_EQ(json_number(json, "flag_equal"), 0);
    EXPECT_EQ(json_number(json, "flag_less"), 1);
    // Top first: the three pushes over the fourth argument, never popped.
    EXPECT_EQ(json_strings(json, "value_stack"),
              (std::vector<std::string>{"0x0000000000000003", "0x0000000000000002", "0x0000000000000001",
                                        "0x0000000000000004"}));
    EXPECT_EQ(json_memory(json), (std::vector<std::string>{"32:efbe", "16:01efcdab"}));
}

TEST_F(Xcrun, WritesTheStateToAFileAndOnlyWhenAsked) {
    std::string path = module("state.xc", kStateModule);
    ToolResult r = run_tool("xcrun", {"--state", dir_.file("state.json"), path, "1", "2", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string json = read_file(dir_.file("state.json"));
    EXPECT_EQ(json_strings(json, "registers")[3], "0x0000000000000003");
    EXPECT_EQ(json_memory(json), std::vector<std::string>{});

    r = run_tool("xcrun", {path, "1", "2", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// A run that an instruction stops says so on standard error (code, name,
// the failing instruction's offset) and exits with 3; the state still shows
// where it stopped.
TEST_F(Xcrun, AFailingRunReportsItsCodeNameAndOffsetAndExitsWithThree) {
    struct Case {
        const char* name;
        const char* source;
        const char* message;
    } cases[] = {
        {"division by zero",
         "    movi.4 r1, 5\n"
         "    movi.4 r2, 0\n"
         "    divu.4 r1, r2\n"
         "    movi.4 r3, 9        ; never reached\n"
         "    ret\n",
         "xcrun: the run stopped with error 6 (ERROR_INVALID_HANDLE) at code offset 0x00000c\n"},
        {"memory out of bounds",
         "    nop\n"
         "    store.1 [0x3000], r1\n"
         "    ret\n",
         "xcrun: the run stopped with error 5 (ERROR_ACCESS_DENIED) at code offset 0x000001\n"},
        {"empty value stack", "    pop.8 r1\n",
         "xcrun: the run stopped with error 8 (ERROR_NOT_ENOUGH_MEMORY) at code offset 0x000000\n"},
        {"unregistered native", "    nop\n    native 4000\n    ret\n",
         "xcrun: the run stopped with error 11 (ERROR_BAD_FORMAT) at code offset 0x000001\n"},
        {"heap not initialised", "    movi.4 r1, 8\n    alloc r2, r1\n    ret\n",
         "xcrun: the run stopped with error 16 (ERROR_CURRENT_DIRECTORY) at code offset 0x000006\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = module("failing.xc", c.source);
        ToolResult r = run_tool("xcrun", {path});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
    }
    std::string path = module("div.xc", cases[0].source);
    std::string json = state({path}, nullptr, 3);
    EXPECT_EQ(json_number(json, "error"), 6);
    std::vector<std::string> registers = json_strings(json, "registers");
    ASSERT_EQ(registers.size(), 16u);
    EXPECT_EQ(registers[1], "0x0000000000000005");
    EXPECT_EQ(registers[3], "0x0000000000000000");
}

// --timeout ends a run that doesn't: a loop is stopped at its next step, a
// native that waits for input that never comes is left behind.
TEST_F(Xcrun, TimeoutEndsARunThatDoesNotFinish) {
    struct Case {
        const char* name;
        const char* source;
        const char* message;
    } cases[] = {
        {"endless loop",
         "    nop\n"
         "again:\n"
         "    jmp again\n",
         "xcrun: the run did not end within 0.5 seconds (stopped at code offset 0x000001)\n"},
        {"waiting for standard input",
         "    arg.4 0x100\n"
         "    arg.4 100\n"
         "    arg.4 1\n"
         "    native fgets\n"
         "    ret\n",
         "xcrun: the run did not end within 0.5 seconds (still at code offset 0x00000f)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolOptions options;
        options.endless_input = true;
        options.kill_after_ms = 20000;
        ToolResult r = run_tool("xcrun", {"--timeout", "0.5", module("slow.xc", c.source)}, "", options);
        EXPECT_FALSE(r.killed);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, c.message);
    }
    // A run that ends in time is not touched.
    ToolResult r = run_tool("xcrun", {"--timeout", "30", module("quick.xc", "    ret\n")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.wall_seconds, 20);
}

TEST_F(Xcrun, MemorySizeSetsTheInstanceMemory) {
    std::string path = module("far.xc",
                              "    movi.1 r1, 0x5a\n"
                              "    store.1 [0x3000], r1\n"
                              "    ret\n");
    EXPECT_EQ(json_number(state({path}, nullptr, 3), "error"), 5);  // 10240 bytes by default
    std::string json = state({"--memory", "16384", "--dump", "0x3000:1", path});
    EXPECT_EQ(json_number(json, "error"), 0);
    EXPECT_EQ(json_memory(json), std::vector<std::string>{"12288:5a"});
}

TEST_F(Xcrun, TracesEachInstructionOnStandardError) {
    std::string path = module("trace.xc",
                              "    movi.4 r1, 5\n"
                              "    jmp over\n"
                              "    nop\n"
                              "over:\n"
                              "    ret\n");
    ToolResult r = run_tool("xcrun", {"--trace", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "000000  movi.4 r1, 5\n000006  jmp 0xc\n00000c  ret\n");
}

TEST_F(Xcrun, UnreadableModulesExitWithOne) {
    EXPECT_EQ(run_tool("xcrun", {dir_.file("missing.xc")}).status, 1);
    ToolResult r = run_tool("xcrun", {dir_.write("cut.xc", std::string("\x05\0\0\0ab", 6))});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a module"), std::string::npos) << r.err;
}

TEST_F(Xcrun, BadUsageExitsWithTwo) {
    std::string path = module("ret.xc", "ret\n");
    const std::vector<std::string> cases[] = {
        {},
        {"--bogus", path},
        {"--memory"},
        {"--memory", "0", path},
        {"--memory", "268435457", path},
        {"--memory", "12k", path},
        {"--dump", "16", path},
        {"--dump", "10240:1", path},  // past the end of the default memory
        {"--memory", "100", "--dump", "90:11", path},
        {"--state", "-"},
        {"--timeout", "0", path},
        {"--timeout", "-1", path},
        {"--timeout", "1s", path},
        {"--timeout", "nan", path},
    };
    for (const std::vector<std::string>& arguments : cases) {
        std::string shown;
        for (const std::string& a : arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        ToolResult r = run_tool("xcrun", arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: xcrun"), std::string::npos) << r.err;
    }
    // The boundaries themselves are fine.
    EXPECT_EQ(run_tool("xcrun", {"--memory", "100", "--dump", "90:10", path, "18446744073709551615",
                                 "-9223372036854775808"})
                  .status,
              0);
}

// An ARG that is no number (or none that fits) is text for a C program's
// argv; on the value stack it is 0.
TEST_F(Xcrun, ArgumentsThatAreNotNumbersArePushedAsZero) {
    std::string path = module("ret.xc", "ret\n");
    std::string json =
        state({path, "12x", "--", "1", "0x", "18446744073709551616", "", "-0x10", "- 1"});
    EXPECT_EQ(
        json_strings(json, "value_stack"),
        (std::vector<std::string>{"0x0000000000000000", "0x0000000000000000", "0x0000000000000001",
                                  "0x0000000000000000", "0x0000000000000000", "0x0000000000000000",
                                  "0xfffffffffffffff0", "0x0000000000000000"}));
}

// ---- a C program's natives: program_args (248) and program_exit (249) ------

// Prints "argc N", then each argv string on a line of its own, walking argv
// up to its 0 pointer; then "counted K", the strings it walked.
const char kPrintsArguments[] =
    ".section formats\n"
    "    .asciz \"argc %d\\n\"\n"
    "    .asciz \"counted %d\\n\"\n"
    ".code\n"
    "    heapinit 0x1000\n"
    "    movi.4 r1, 0x100\n"
    "    movi.4 r2, formats\n"
    "    section r1, r2\n"
    "    arg.4 0\n"
    "    native 248\n"
    "    pop.4 r7\n"
    "    arg.4 0x100\n"
    "    argr.4 r7\n"
    "    native printf\n"
    "    pop.8 r0\n"
    "    arg.4 1\n"
    "    native 248\n"
    "    pop.4 r8\n"
    "    movi.4 r9, 0\n"
    "next:\n"
    "    load.4 r4, [r8]\n"
    "    testz.4 r4\n"
    "    jeq done\n"
    "    argr.4 r4\n"
    "    native puts\n"
    "    pop.8 r0\n"
    "    movi.4 r5, 4\n"
    "    add.4 r8, r5\n"
    "    inc.4 r9\n"
    "    jmp next\n"
    "done:\n"
    "    arg.4 0x109\n"
    "    argr.4 r9\n"
    "    native printf\n"
    "    pop.8 r0\n"
    "    ret\n";

TEST_F(Xcrun, ProgramArgsAnswersArgcAndArgvWithThePathFirst) {
    std::string path = module("args.xc", kPrintsArguments);
    struct Case {
        std::vector<std::string> arguments;
        std::string out;  // after the path's line
    } cases[] = {
        {{}, "counted 1\n"},
        {{"hello", "-5", "0x10", "two words", "", "\xc3\xa9t\xc3\xa9"},
         "hello\n-5\n0x10\ntwo words\n\n\xc3\xa9t\xc3\xa9\ncounted 7\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), path);
        ToolResult r = run_tool("xcrun", arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "argc " + std::to_string(arguments.size()) + "\n" + path + "\n" + c.out);
    }
    // The path as given, not made absolute.
    ToolResult r = run_tool("xcrun", {"args.xc", "a"}, dir_.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "argc 2\nargs.xc\na\ncounted 2\n");
}

// program_args answers 0 when it has nothing to give: another `which`, no
// argument, no heap yet, or a heap too small for argv. The run goes on.
TEST_F(Xcrun, ProgramArgsAnswersZeroWhenItCannot) {
    // The answer goes to r1; r2 = 1 shows that the run went on.
    auto source = [](const std::string& heap, const std::string& argument) {
        return "    " + heap + "\n    " + argument +
               "\n    native 248\n    pop.4 r1\n    movi.4 r2, 1\n    ret\n";
    };
    struct Case {
        const char* name;
        const char* heap;
        const char* argument;
        std::vector<std::string> options;
        const char* r1;
    } cases[] = {
        {"which 2", "heapinit 0x1000", "arg.4 2", {}, "0x0000000000000000"},
        {"which -1", "heapinit 0x1000", "arg.4 -1", {}, "0x0000000000000000"},
        {"no argument", "heapinit 0x1000", "", {}, "0x0000000000000000"},
        {"before heapinit", "", "arg.4 1", {}, "0x0000000000000000"},
        {"heap too small", "heapinit 0x1f0", "arg.4 1", {"--memory", "512"}, "0x0000000000000000"},
        // The same memory holds argv with a larger heap.
        {"heap large enough", "heapinit 0x100", "arg.4 1", {"--memory", "512"}, "0x0000000000000101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.options;
        arguments.push_back(module("cannot.xc", source(c.heap, c.argument)));
        arguments.push_back("ab");
        std::vector<std::string> registers = json_strings(state(arguments), "registers");
        ASSERT_EQ(registers.size(), 16u);
        EXPECT_EQ(registers[1], c.r1);
        EXPECT_EQ(registers[2], "0x0000000000000001");
    }
}

// program_exit ends the run at once and xcrun exits with the status's low
// byte, as a C program's; a run that never calls it keeps the statuses it
// always had.
TEST_F(Xcrun, ProgramExitSetsTheExitStatus) {
    struct Case {
        const char* status;  // program_exit's argument; none: it is not called
        const char* ending;  // how the run ends otherwise
        int expected;
    } cases[] = {
        {"0", "ret", 0},           {"3", "ret", 3},
        {"255", "ret", 255},       {"256", "ret", 0},
        {"257", "ret", 1},         {"-1", "ret", 255},
        {"7", "divu.4 r1, r2", 7},  // an error it never reaches
        {nullptr, "ret", 0},       {nullptr, "divu.4 r1, r2", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status ? c.status : "no program_exit") + ", " + c.ending);
        std::string source =
            ".section texts\n"
            "    .asciz \"before\"\n"
            "    .asciz \"after\"\n"
            ".code\n"
            "    movi.4 r1, 0x100\n"
            "    movi.4 r2, texts\n"
            "    section r1, r2\n"
            "    arg.4 0x100\n"
            "    native puts\n"
            "    pop.8 r0\n";
        if (c.status)
            source += std::string("    arg.4 ") + c.status + "\n    native 249\n    pop.8 r0\n";
        source +=
            std::string("    arg.4 0x107\n    native puts\n    pop.8 r0\n    movi.4 r2, 0\n    ") +
            c.ending + "\n    ret\n";
        ToolResult r = run_tool("xcrun", {module("exit.xc", source)});
        EXPECT_EQ(r.status, c.expected) << r.err;
        EXPECT_EQ(r.out, c.status ? "before\n" : "before\nafter\n");
    }
    // The state shows a normal end, with the run stopped right after the call.
    std::string json =
        state({module("exit.xc", "    arg.4 9\n    native 249\n    movi.4 r3, 1\n    ret\n")},
              nullptr, 9);
    EXPECT_EQ(json_number(json, "error"), 0);
    EXPECT_EQ(json_strings(json, "registers")[3], "0x0000000000000000");
    EXPECT_EQ(json_strings(json, "value_stack"), std::vector<std::string>{"0x0000000000000000"});
}

// docs/xcasm.md lists xcrun's natives as their one list has them.
TEST(XcrunDocs, CarryTheProgramNatives) {
    std::string docs = read_file(std::string(U3D_SOURCE_DIR) + "/docs/xcasm.md");
#define XCRUN_DOCS_ROW(index, name, function, arguments, result)                        \
    EXPECT_NE(docs.find("| " #index " | `" #name "` | " arguments " | " result " |\n"), \
              std::string::npos)                                                        \
        << "docs/xcasm.md lacks native " #index " as xcrun_natives.h lists it";
    XCRUN_NATIVE_LIST(XCRUN_DOCS_ROW)
#undef XCRUN_DOCS_ROW
}

// ---- the example modules ---------------------------------------------------

class Examples : public Xcrun {
protected:
    std::string example(const char* name) {
        std::string out = dir_.file(std::string(name) + ".xc");
        ToolResult r =
            run_tool("xcasm", {"-o", out, std::string(U3D_SOURCE_DIR) + "/examples/" + name + ".xcs"});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
};

TEST_F(Examples, HelloPrintsItsGreetingAndSum) {
    std::string out;
    std::string json = state({example("hello")}, &out);
    EXPECT_EQ(out, "Hello from a module! 1 + 2 + ... + 10 = 55\n");
    EXPECT_EQ(json_number(json, "error"), 0);
    EXPECT_EQ(json_strings(json, "registers")[0], "0x0000000000000037");
}

TEST_F(Examples, SumAddsSquaresModuloSeven) {
    std::string path = example("sum");
    struct Case {
        const char* n;
        const char* r0;
        const char* memory;  // the same 8 bytes, little-endian
    };
    // (i * i) mod 7 is 0 1 4 2 2 4 1 0 1 4 for i = 0 .. 9.
    const Case cases[] = {{"10", "0x0000000000000013", "1300000000000000"},
                          {"3", "0x0000000000000005", "0500000000000000"},
                          {"0", "0x0000000000000000", "0000000000000000"},
                          {"-4", "0x0000000000000000", "0000000000000000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::string json = state({"--dump", "0x200:8", path, c.n});
        EXPECT_EQ(json_number(json, "error"), 0);
        EXPECT_EQ(json_strings(json, "registers")[0], c.r0);
        EXPECT_EQ(json_memory(json), std::vector<std::string>{std::string("512:") + c.memory});
    }
    EXPECT_EQ(json_number(state({path}, nullptr, 3), "error"), 8);  // no argument to pop
}

}  // namespace
