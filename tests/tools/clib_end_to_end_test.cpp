// The C library natives end to end: modules written in assembly, assembled
// with xcasm's library, run by the xcrun program in a scratch directory, and
// judged by the state xcrun reports and the files left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_process.h"
#include "xc_assemble.h"

namespace {

// One module to run: its assembly source, the memory ranges xcrun is asked to dump, and what its
// state report must show afterwards.
struct Case {
    const char* what;
    const char* source;
    std::vector<std::string> dumps;           // ADDR:LEN for --dump
    // Register index with its expected value as 16 hex digits, and only the listed registers are
    // checked. For example, strtok over ",a,b" at 0x140 is expected to give 0x140 (the empty
    // token), 0x141, 0x143 and then 0.
    std::vector<std::pair<int, std::string>> registers;  // expected, "0x%016x"
    // Each entry is the dump's start in decimal, a colon and its bytes in hex, so "0x200:8" comes
    // back as "512:...". The whole list is compared, so it needs one entry per dump in the same
    // order. For example, sscanf of "12 ab -7" gives 0c000000, then 616200 ("ab" with its NUL),
    // then f9ffffff.
    std::vector<std::string> memory;          // expected "addr:hex", in dump order
};

// Scratch addresses shared by the cases.
const char* const kPrelude = R"(
.const FORMAT = 0x100
.const TEXT = 0x140
.const OUT = 0x200
.const NUMBER = 0x300
)";

// Each source is appended to kPrelude before it is assembled, so FORMAT, TEXT, OUT and NUMBER
// resolve in every case. In the sprintf case, "%d-%s|%n" with 42 and "abc" gives "42-abc|", which
// is seven characters: r0 is 7, the eight dumped bytes end in the NUL, and the word at NUMBER
// holds 8. In the qsort case, 5, -3, 9, 0, 2 sort to -3, 0, 2, 5, 9. Then bsearch finds 5 at index
// 3, so r7 is 0x100 + 3 × 4 = 0x10c, and r6 stays 77 (0x4d) although compare sets it to 0.
const Case kCases[] = {
    {"classification returns the class bits", R"(
        arg.4 'A'
        native isalpha
        pop.8 r0
        arg.4 '1'
        native isalpha
        pop.8 r1
        ret
    )", {}, {{0, "0x0000000000000101"}, {1, "0x0000000000000000"}}, {}},

    {"sprintf formats and %n stores one more than the count", R"(
    .section format
        .asciz "%d-%s|%n"
    .section word
        .asciz "abc"
    .code
        movi.4 r1, FORMAT
        movi.4 r2, format
        section r1, r2
        movi.4 r1, TEXT
        movi.4 r2, word
        section r1, r2
        arg.4 OUT
        arg.4 FORMAT
        arg.4 42
        arg.4 TEXT
        arg.4 NUMBER
        native sprintf
        pop.8 r0
        ret
    )", {"0x200:8", "0x300:4"}, {{0, "0x0000000000000007"}},
     {"512:34322d6162637c00", "768:08000000"}},

    {"qsort sorts with the module's comparison and keeps the caller's registers", R"(
    .section numbers
        .int4 5, -3, 9, 0, 2
    .code
        movi.4 r1, 0x100
        movi.4 r2, numbers
        section r1, r2
        movi.8 r6, 77
        arg.4 0x100
        arg.4 5
        arg.4 4
        arg.4 compare
        native qsort
        pop.8 r0
        movi.4 r1, 0x140        ; bsearch for 5
        movi.4 r2, 5
        store.4 [r1], r2
        arg.4 0x140
        arg.4 0x100
        arg.4 5
        arg.4 4
        arg.4 compare
        native bsearch
        pop.8 r7
        ret
    compare:                    ; (a on top, then b) -> -1, 0 or 1
        pop.8 r1
        pop.8 r2
        movi.8 r6, 0
        load.4 r3, [r1]
        load.4 r4, [r2]
        cmps.4 r3, r4
        jlt less
        jeq same
        movi.4 r0, 1
        retv.4 r0
    less:
        movi.4 r0, -1
        retv.4 r0
    same:
        movi.4 r0, 0
        retv.4 r0
    )", {"0x100:20"},
     {{0, "0x0000000000000000"}, {6, "0x000000000000004d"}, {7, "0x000000000000010c"}},
     {"256:fdffffff000000000200000005000000" "09000000"}},

    {"strtok yields the empty token before a leading delimiter", R"(
    .section text
        .asciz ",a,b"
    .section comma
        .asciz ","
    .code
        movi.4 r1, TEXT
        movi.4 r2, text
        section r1, r2
        movi.4 r1, FORMAT
        movi.4 r2, comma
        section r1, r2
        arg.4 TEXT
        arg.4 FORMAT
        native strtok
        pop.8 r1
        arg.4 0
        arg.4 FORMAT
        native strtok
        pop.8 r2
        arg.4 0
        arg.4 FORMAT
        native strtok
        pop.8 r3
        arg.4 0
        arg.4 FORMAT
        native strtok
        pop.8 r4
        ret
    )", {}, {{1, "0x0000000000000140"}, {2, "0x0000000000000141"}, {3, "0x0000000000000143"},
             {4, "0x0000000000000000"}}, {}},

    {"sscanf stores numbers as 4 bytes and strings whole", R"(
    .section input
        .asciz "12 ab -7"
    .section format
        .asciz "%d %s %d"
    .code
        movi.4 r1, TEXT
        movi.4 r2, input
        section r1, r2
        movi.4 r1, FORMAT
        movi.4 r2, format
        section r1, r2
        arg.4 TEXT
        arg.4 FORMAT
        arg.4 OUT
        arg.4 0x210
        arg.4 0x220
        native sscanf
        pop.8 r0
        ret
    )", {"0x200:4", "0x210:3", "0x220:4"}, {{0, "0x0000000000000003"}},
     {"512:0c000000", "528:616200", "544:f9ffffff"}},

    {"no command runs and the environment stays private", R"(
    .section command
        .asciz "touch escaped"
    .section home
        .asciz "HOME"
    .code
        movi.4 r1, TEXT
        movi.4 r2, command
        section r1, r2
        arg.4 TEXT
        native system
        pop.8 r0
        movi.8 r3, 5
        arg.4 0
        native system
        pop.8 r3
        movi.4 r1, FORMAT
        movi.4 r2, home
        section r1, r2
        arg.4 FORMAT
        native getenv
        pop.8 r2
        ret
    )", {}, {{0, "0xffffffffffffffff"}, {2, "0x0000000000000000"}, {3, "0x0000000000000000"}}, {}},

    {"setvbuf after ungetc on standard input is refused, and the host is not asked", R"(
        arg.4 65
        arg.4 1
        native ungetc
        pop.8 r0
        arg.4 1
        arg.4 0
        arg.4 2                 ; _IONBF
        arg.4 0
        native setvbuf
        pop.8 r1
        native getchar
        pop.8 r2
        native getchar
        pop.8 r3
        ret
    )", {}, {{0, "0x0000000000000041"}, {1, "0xffffffffffffffff"}, {2, "0x0000000000000041"},
             {3, "0xffffffffffffffff"}}, {}},
};

// Each case runs in its own scratch directory, so a file that one case leaves behind cannot be
// seen by the next.
TEST(ClibEndToEnd, NativesThroughXcrun) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::vector<uint8_t> bytes;
        std::string messages;
        // A failure to assemble stops the whole test, not just this case, and prints the
        // assembler's messages.
        ASSERT_EQ(xc_assemble_text("case.xcs", std::string(kPrelude) + c.source, {}, &bytes, &messages), 0)
            << messages;
        std::string module = dir.write("case.xc", bytes);
        // xcrun writes its final state as JSON to this file, which is read back after the run.
        std::vector<std::string> arguments = {"--state", dir.file("state.json")};
        // Each dump becomes its own --dump option, in the case's order, and that is the order
        // json_memory must return.
        for (const std::string& dump : c.dumps) {
            arguments.push_back("--dump");
            arguments.push_back(dump);
        }
        // The module path goes after all the options.
        arguments.push_back(module);
        // xcrun runs with the scratch directory as its working directory, which is where the
        // "escaped" check below looks.
        ToolResult run = run_tool("xcrun", arguments, dir.path);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string state = read_file(dir.file("state.json"));
        // A nonzero "error" in the state means the run itself failed, whatever the registers hold.
        EXPECT_EQ(json_number(state, "error"), 0) << state;
        std::vector<std::string> registers = json_strings(state, "registers");
        // The size is checked before indexing, so every register index a case names stays in
        // range.
        ASSERT_EQ(registers.size(), 16u);
        for (const auto& [index, value] : c.registers) EXPECT_EQ(registers[index], value) << "r" << index;
        // The lists are compared exactly, so a case with no dumps must report no memory at all.
        EXPECT_EQ(json_memory(state), c.memory);
        // This is checked after every case, so a command run by any case is caught, not only by
        // the system case.
        EXPECT_FALSE(file_exists(dir.file("escaped")));
    }
}

// Files a module opens live in the directory xcrun runs in, and nowhere else.
TEST(ClibEndToEnd, FilesStayInTheRunDirectory) {
    // This directory holds only the module file; the run uses its own directory, so that listing
    // shows exactly the files the module made.
    ScratchDir dir;
    const char* source = R"(
    .section name
        .asciz "data.txt"
    .section write
        .asciz "w"
    .section read
        .asciz "r"
    .section text
        .asciz "hello"
    .section outside
        .asciz "../outside.txt"
    .code
        movi.4 r1, 0x100
        movi.4 r2, name
        section r1, r2
        movi.4 r1, 0x120
        movi.4 r2, write
        section r1, r2
        movi.4 r1, 0x124
        movi.4 r2, read
        section r1, r2
        movi.4 r1, 0x130
        movi.4 r2, text
        section r1, r2
        movi.4 r1, 0x140
        movi.4 r2, outside
        section r1, r2
        arg.4 0x100             ; fopen("data.txt", "w") -> 4
        arg.4 0x120
        native fopen
        pop.8 r3
        arg.4 0x130             ; fputs("hello", 4)
        argr.4 r3
        native fputs
        pop.8 r0
        argr.4 r3
        native fclose
        pop.8 r0
        arg.4 0x140             ; fopen("../outside.txt", "w") -> 0
        arg.4 0x120
        native fopen
        pop.8 r4
        arg.4 0x100             ; read it back
        arg.4 0x124
        native fopen
        pop.8 r5
        arg.4 0x200
        arg.4 16
        argr.4 r5
        native fgets
        pop.8 r0
        ret
    )";
    std::vector<uint8_t> bytes;
    std::string messages;
    ASSERT_EQ(xc_assemble_text("files.xcs", source, {}, &bytes, &messages), 0) << messages;
    ScratchDir run_dir;
    std::string module = dir.write("files.xc", bytes);
    // "--state -" sends the state report to standard output, which is then parsed from run.out.
    ToolResult run = run_tool("xcrun", {"--state", "-", "--dump", "0x200:6", module}, run_dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> registers = json_strings(run.out, "registers");
    ASSERT_EQ(registers.size(), 16u);
    // fopen("data.txt", "w") gave handle 4, fopen("../outside.txt", "w") gave 0, and fgets
    // returned its buffer, 0x200.
    EXPECT_EQ(registers[3], "0x0000000000000004");
    EXPECT_EQ(registers[4], "0x0000000000000000");
    EXPECT_EQ(registers[0], "0x0000000000000200");
    // The six dumped bytes are "hello" and the NUL that fgets added.
    EXPECT_EQ(json_memory(run.out), std::vector<std::string>{"512:68656c6c6f00"});
    EXPECT_EQ(read_file(run_dir.file("data.txt")), "hello");
    // Only data.txt appears, because the module file was written to dir, not here.
    EXPECT_EQ(run_dir.entries(), std::vector<std::string>{"data.txt"});
    // "../outside.txt" from the run directory would land in its parent, so the parent is checked
    // too.
    EXPECT_FALSE(file_exists(run_dir.path + "/../outside.txt"));
}

}  // namespace
