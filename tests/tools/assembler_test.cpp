// The assembler: source snippets to bytes (every operand layout, expression
// form and data directive), error reports, includes, and xcasm's handling
// of its output file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_process.h"
#include "xc_assemble.h"
#include "xc_disassemble.h"
#include "world/natives.h"

namespace {

// Result of one xc_assemble_text call: the error count, the diagnostic text, and the module bytes.
// The error tests expect the bytes to be empty whenever assembly fails.
struct Assembled {
    int errors;
    std::string messages;
    std::vector<uint8_t> module;
};

// Every snippet is assembled under the name "test.xcs", so each diagnostic starts with
// "test.xcs:<line>: error: ", which the error tests match. With no include directories, a
// snippet's .include can only fail, as the missing.xcs case expects.
Assembled assemble(const std::string& source, const std::vector<std::string>& include_dirs = {}) {
    Assembled a;
    a.errors = xc_assemble_text("test.xcs", source, include_dirs, &a.module, &a.messages);
    return a;
}

// The code image of a source without sections, as hex.
std::string code_hex(const std::string& source) {
    // A snippet that fails to assemble also fails the calling test here, with its messages
    // attached, before the split is tried.
    Assembled a = assemble(source);
    EXPECT_EQ(a.errors, 0) << a.messages;
    // The module is a sequence of length-prefixed sections and then the code. The code snippets
    // use no .section, so the only part compared is the code image. An image with no bytes gives
    // the empty string, which is what ".zero 0" expects.
    XcModuleParts parts;
    std::string error;
    EXPECT_TRUE(xc_split_module(a.module.data(), a.module.size(), &parts, &error)) << error;
    EXPECT_TRUE(parts.sections.empty());
    return hex_bytes(parts.code);
}

// One snippet and its expected code bytes, written as lowercase hex pairs separated by single
// spaces, the form hex_bytes produces.
struct EncodingCase {
    const char* source;
    const char* bytes;
};

// Expected bytes written from the instruction set, not from the opcode table.
const EncodingCase kEncodings[] = {
    // Operand layouts.
    {"nop", "00"},
    {"ret", "a0"},
    {"inc.8 r3", "aa 03"},
    {"testz.1 r15", "45 0f"},
    {"callr r2", "9f 02"},
    {"retv.2 r7", "a2 07"},
    {"add.4 r1, r2", "2b 12"},
    {"mov.1 r2, r1", "01 21"},
    {"fadd.4 r14, r15", "2f ef"},
    {"movi.1 r1, 255", "05 01 ff"},
    {"movi.1 r1, -128", "05 01 80"},
    {"movi.2 r4, 0x1234", "06 04 34 12"},
    {"movi.4 r1, -2", "07 01 fe ff ff ff"},
    {"movi.8 r0, 0x0807060504030201", "08 00 01 02 03 04 05 06 07 08"},
    {"movi.8 r0, 18446744073709551615", "08 00 ff ff ff ff ff ff ff ff"},
    {"movi.8 r0, -9223372036854775808", "08 00 00 00 00 00 00 00 00 80"},
    {"load.4 r1, [0x100]", "0b 01 00 01 00 00"},
    {"load.1 r1, [r2]", "0d 12"},
    {"store.2 [0x100], r3", "1a 00 01 00 00 03"},
    {"store.4 [r1], r2", "1f 12"},
    {"arg.1 5", "bc 05"},
    {"arg.2 -1", "bd ff ff"},
    {"arg.8 1", "bf 01 00 00 00 00 00 00 00"},
    {"jmp 0x10", "99 10 00 00 00"},
    {"heapinit 1024", "d2 00 04 00 00"},
    {"frameaddr 4", "d7 04 00 00 00"},
    {"native printf", "a5 2f 00"},
    {"native 47", "a5 2f 00"},
    {"native 300", "a5 2c 01"},
    {"copy r1, r2, r3", "c7 12 03"},
    {"cvt 0x8B", "e4 8b"},
    {"bext r1, 4, 8", "ed 01 04 08"},
    {"bins r1, r2, 4, 8", "ee 12 04 08"},
    // Labels, forward and backward, and as values.
    {"back: nop\n jmp back", "00 99 00 00 00 00"},
    {"call fwd\n ret\nfwd: ret", "9e 06 00 00 00 a0 a0"},
    {"nop\nhere: movi.4 r1, here + 2", "00 07 01 03 00 00 00"},
    {"a: b: nop\n jmp b", "00 99 00 00 00 00"},
    // Expressions.
    {".const BASE = 0x100\n movi.4 r1, BASE + 4 - 1", "07 01 03 01 00 00"},
    {".equ BASE, 0x100\n movi.4 r1, BASE", "07 01 00 01 00 00"},
    {"movi.4 r1, -(2 + 3)", "07 01 fb ff ff ff"},
    {"movi.1 r1, LATER\n.const LATER = 7", "05 01 07"},
    {".const A = B + 1\n.const B = 2\n movi.1 r1, A", "05 01 03"},
    {".const server_log = 126\n native server_log", "a5 7e 00"},
    {"movi.1 r1, 'a'", "05 01 61"},
    {"movi.1 r1, '\\n'", "05 01 0a"},
    {"movi.1 r1, '\\x7f'", "05 01 7f"},
    {"movi.1 r1, '\\''", "05 01 27"},
    {"movi.1 r1, ';'  ; a comment", "05 01 3b"},
    {"movi.4 r1, f4(1.5)", "07 01 00 00 c0 3f"},
    {"movi.8 r1, f8(-2.25)", "08 01 00 00 00 00 00 00 02 c0"},
    // Spelling: case of mnemonics and registers, labels and comments on one line.
    {"ADD.4 R1, R2", "2b 12"},
    {"start: add.4 r1,r2 ; comment", "2b 12"},
    // Data directives (allowed in code as raw bytes).
    {".byte 1, 0xff, -1, 'A'", "01 ff ff 41"},
    {".int2 0x1234, -1", "34 12 ff ff"},
    {".int4 1", "01 00 00 00"},
    {".int8 -2", "fe ff ff ff ff ff ff ff"},
    {".float4 1.5", "00 00 c0 3f"},
    {".float8 -2.25", "00 00 00 00 00 00 02 c0"},
    {".ascii \"a;b\"", "61 3b 62"},
    {".ascii \"ab\", \"c\"", "61 62 63"},
    {".asciz \"\\n\\t\\0\\\\\\\"\\x41\"", "0a 09 00 5c 22 41 00"},
    {".zero 3", "00 00 00"},
    {".zero 0", ""},
};

// SCOPED_TRACE names the failing snippet, because the loop runs every entry in one test. For
// example, "movi.2 r4, 0x1234" gives the opcode 06, the register byte 04, then the immediate low
// byte first: 34 12.
TEST(Assembler, EncodesEachOperandLayoutExpressionAndDirective) {
    for (const EncodingCase& c : kEncodings) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(code_hex(c.source), c.bytes);
    }
}

// Every native of the table by its name: the call carries its index. (A
// name listed twice would give its first index.)
TEST(Assembler, KnowsEveryNativeByName) {
    // Guards the loop below: with an empty list it would run no cases and pass.
    ASSERT_GT(native_list_size(), 0);
    for (int index = 0; index < native_list_size(); ++index) {
        const char* name = native_name(index);
        // The expected index comes from native_index, not the loop counter, so a duplicated name
        // is expected to assemble to its first position.
        int first = native_index(name);
        char expected[16];
        // The call is opcode a5 and then the index as two little-endian bytes. Index 300, for
        // instance, is 0x012C and prints as "a5 2c 01".
        snprintf(expected, sizeof expected, "a5 %02x %02x", first & 0xFF, first >> 8);
        EXPECT_EQ(code_hex(std::string("native ") + name), expected) << name;
    }
}

// The expected image shows the layout. Each section is a 4-byte little-endian length and then its
// bytes, with no name stored: "02 00 00 00 01 02" and "03 00 00 00 78 79 03". A zero length ends
// the sections, and the code follows. In the code, the name second assembles to 1, and the label
// at assembles to 2, its offset after 'x' and 'y'.
TEST(Assembler, WritesSectionsBeforeTheTerminatorAndTheCode) {
    Assembled a = assemble(
        ".section first\n"
        "    .byte 1, 2\n"
        ".section second\n"
        "    .ascii \"xy\"\n"
        "at: .byte 3\n"  // a label in a section: its offset there
        ".code\n"
        "    movi.1 r1, second\n"
        "    movi.1 r2, at\n");
    ASSERT_EQ(a.errors, 0) << a.messages;
    EXPECT_EQ(hex_bytes(a.module),
              "02 00 00 00 01 02 "
              "03 00 00 00 78 79 03 "
              "00 00 00 00 "
              "05 01 01 05 02 02");
}

// Only a comment and blank lines: no sections and no code, so the module is the zero-length
// terminator alone.
TEST(Assembler, EmptySourceIsTheTerminatorAlone) {
    Assembled a = assemble("; nothing\n\n");
    ASSERT_EQ(a.errors, 0) << a.messages;
    EXPECT_EQ(hex_bytes(a.module), "00 00 00 00");
}

// One failing snippet, the line its first diagnostic must name, and a piece of text that must
// appear in the messages.
struct ErrorCase {
    const char* source;
    int line;
    const char* message;
};

// Messages are matched as substrings, so short entries such as "out of range" only fix the kind of
// error. The line shows where it is charged. In the ".zero LATER" case, a .zero count sizes the
// layout, so unlike a movi operand it cannot use a .const defined further down.
const ErrorCase kErrors[] = {
    {"ad.4 r1, r2", 1, "unknown mnemonic 'ad.4'"},
    {"nop\nadd r1, r2", 2, "'add' needs a size suffix"},
    {"ret.4", 1, "'ret' takes no size suffix"},
    {"add.3 r1, r2", 1, "bad size suffix"},
    {"movi.1 r1, 256", 1, "value 256 is out of range for 1 byte (-128 to 255)"},
    {"movi.1 r1, -129", 1, "out of range"},
    {"movi.2 r1, 65536", 1, "out of range"},
    {"arg.4 0x100000000", 1, "out of range"},
    {"jmp -2147483649", 1, "out of range"},
    {"bext r1, 256, 1", 1, "out of range"},
    {"movi.8 r1, 0x10000000000000000", 1, "too large"},
    {"load.4 r1, r2", 1, "bad operands for 'load.4'"},
    {"add.4 r1", 1, "bad operands"},
    {"ret r1", 1, "bad operands"},
    {"movi.4 r1,", 1, "missing operand"},
    {"mov.4 r16, r1", 1, "no register 'r16'"},
    {"load.4 r1, [r2", 1, "missing ']'"},
    {"jmp nowhere", 1, "unknown symbol 'nowhere'"},
    {"native nosuch", 1, "unknown native 'nosuch'"},
    {"here: native here", 1, "unknown native 'here'"},
    {"x: nop\nx: nop", 2, "'x' is already defined at test.xcs:1"},
    {".const r1 = 5", 1, "'r1' is a register name"},
    {".const A = B\n.const B = A", 2, "defined in terms of itself"},
    {".const A = nowhere + 1", 1, "unknown symbol 'nowhere'"},
    {".zero LATER\n.const LATER = 1", 1, "unknown symbol 'LATER'"},
    {".zero -1", 1, "out of range"},
    {"nop\n.section s\n.code\nnop", 2, "empty section"},
    {".section\n.byte 1\n add.4 r1, r2", 3, "instructions belong in the code"},
    {".byte \"s\"", 1, "'.byte' takes values"},
    {".int4", 1, "needs at least one operand"},
    {".ascii 5", 1, "'.ascii' takes strings"},
    {".asciz \"a\\q\"", 1, "unknown escape"},
    {".ascii \"\\x4\"", 1, "two hex digits"},
    {".ascii \"abc", 1, "no closing"},
    {".include \"missing.xcs\"", 1, "cannot find include file 'missing.xcs'"},
    {".float4 abc", 1, "'.float4' takes numbers"},
    {"movi.4 r1, f4(x)", 1, "f4() needs a number"},
    {"movi.4 r1, 'ab'", 1, "character literal"},
    {"movi.4 r1, 12ab", 1, "bad number '12ab'"},
    {"movi.4 r1, (1 + 2", 1, "missing ')'"},
    {"movi.4 r1, 1 2", 1, "unexpected '2'"},
    {".bogus", 1, "unknown directive '.bogus'"},
};

TEST(Assembler, ReportsErrorsWithFileAndLine) {
    for (const ErrorCase& c : kErrors) {
        SCOPED_TRACE(c.source);
        Assembled a = assemble(c.source);
        // At least one error, not exactly one, since a snippet may draw further reports after its
        // first.
        EXPECT_GE(a.errors, 1);
        std::string prefix = "test.xcs:" + std::to_string(c.line) + ": error: ";
        // rfind with start position 0 tests that the messages begin with the prefix, so the first
        // diagnostic must be the one on the expected line.
        EXPECT_EQ(a.messages.rfind(prefix, 0), 0u) << a.messages;
        EXPECT_NE(a.messages.find(c.message), std::string::npos) << a.messages;
        EXPECT_TRUE(a.module.empty());
    }
}

TEST(Assembler, ReportsEveryErrorInLineOrder) {
    // Layout errors (first pass) and value errors (second pass) interleaved.
    Assembled a = assemble(
        "movi.1 r1, 300\n"
        "nop\n"
        "bad.4 r1\n"
        "jmp nowhere\n"
        "add.4 r1\n");
    EXPECT_EQ(a.errors, 4);
    EXPECT_EQ(a.messages,
              "test.xcs:1: error: value 300 is out of range for 1 byte (-128 to 255)\n"
              "test.xcs:3: error: unknown mnemonic 'bad.4'\n"
              "test.xcs:4: error: unknown symbol 'nowhere'\n"
              "test.xcs:5: error: bad operands for 'add.4': expected 'add.4 rA, rB'\n");
}

// sub/a.xcs includes "b.xcs", which is found beside a.xcs, not beside main.xcs. "c.xcs" is found
// only through the lib search directory. A is B + 1 = 6 and C is 9, so the code after the
// terminator is 05 01 06 05 02 09.
TEST(Assembler, IncludesRelativeToTheIncludingFileThenSearchDirectories) {
    ScratchDir dir;
    dir.write("sub/a.xcs", ".include \"b.xcs\"\n.const A = B + 1\n");
    dir.write("sub/b.xcs", ".const B = 5\n");
    dir.write("lib/c.xcs", ".const C = 9\n");
    std::string main = dir.write("main.xcs",
                                 ".include \"sub/a.xcs\"\n"
                                 ".include \"c.xcs\"\n"
                                 "movi.1 r1, A\n"
                                 "movi.1 r2, C\n");
    std::vector<uint8_t> module;
    std::string messages;
    ASSERT_EQ(xc_assemble_file(main.c_str(), {dir.file("lib")}, &module, &messages), 0) << messages;
    EXPECT_EQ(hex_bytes(module), "00 00 00 00 05 01 06 05 02 09");
}

TEST(Assembler, ErrorsInsideIncludesNameTheIncludedFile) {
    ScratchDir dir;
    dir.write("part.xcs", "nop\nbad.4 r1\n");
    std::string main = dir.write("main.xcs", "nop\n.include \"part.xcs\"\n");
    std::vector<uint8_t> module;
    std::string messages;
    EXPECT_EQ(xc_assemble_file(main.c_str(), {}, &module, &messages), 1);
    EXPECT_EQ(messages, dir.file("part.xcs") + ":2: error: unknown mnemonic 'bad.4'\n");
}

TEST(Assembler, RefusesIncludeCycles) {
    ScratchDir dir;
    dir.write("a.xcs", ".include \"b.xcs\"\n");
    dir.write("b.xcs", "nop\n.include \"a.xcs\"\n");
    std::vector<uint8_t> module;
    std::string messages;
    EXPECT_EQ(xc_assemble_file(dir.file("a.xcs").c_str(), {}, &module, &messages), 1);
    EXPECT_NE(messages.find(dir.file("b.xcs") + ":2: error: include cycle"), std::string::npos) << messages;
}

// ---- xcasm, the program ----------------------------------------------------

TEST(Xcasm, WritesTheModuleBesideTheSourceOrWhereTold) {
    ScratchDir dir;
    const std::string source = "add.4 r1, r2\n";
    std::string path = dir.write("prog.xcs", source);
    ToolResult r = run_tool("xcasm", {path});
    EXPECT_EQ(r.status, 0) << r.err;
    // The output takes the source's name with .xc in place of .xcs, in the same directory. The
    // string is built with an explicit length because the 4-byte terminator is all NUL bytes.
    EXPECT_EQ(read_file(dir.file("prog.xc")), std::string("\0\0\0\0\x2b\x12", 6));

    r = run_tool("xcasm", {"-o", dir.file("other.xc"), path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("other.xc")), read_file(dir.file("prog.xc")));
    // Exactly these three files: neither run leaves any other file in the directory.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"other.xc", "prog.xc", "prog.xcs"}));
}

TEST(Xcasm, SearchesIncludeDirectoriesGivenWithI) {
    ScratchDir dir;
    dir.write("inc/defs.xcs", ".const V = 3\n");
    std::string path = dir.write("prog.xcs", ".include \"defs.xcs\"\nmovi.1 r1, V\n");
    EXPECT_EQ(run_tool("xcasm", {"-I", dir.file("inc"), path}).status, 0);
    // The include directory is accepted both as a separate argument after -I and joined to it.
    EXPECT_EQ(run_tool("xcasm", {"-I" + dir.file("inc"), path}).status, 0);
    EXPECT_EQ(read_file(dir.file("prog.xc")), std::string("\0\0\0\0\x05\x01\x03", 7));
}

TEST(Xcasm, BadSourceLeavesNoOutputFile) {
    ScratchDir dir;
    std::string path = dir.write("prog.xcs", "nop\nbad.4 r1\nadd r1, r2\n");
    // A module from an earlier run is present before this failing run.
    dir.write("prog.xc", "stale module from an earlier run");
    ToolResult r = run_tool("xcasm", {path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(path + ":2: error: unknown mnemonic 'bad.4'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path + ":3: error: 'add' needs a size suffix"), std::string::npos) << r.err;
    // Both errors are reported, so xcasm goes on after the first one. The earlier module is gone
    // and no new output is written.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"prog.xcs"});
}

TEST(Xcasm, UsageErrorsExitWithTwo) {
    ScratchDir dir;
    std::string path = dir.write("prog.xcs", "nop\n");
    // Command-line misuse exits with 2: no arguments, an unknown option, -o with no path, or an
    // output path equal to the source.
    EXPECT_EQ(run_tool("xcasm", {}).status, 2);
    EXPECT_EQ(run_tool("xcasm", {"--bogus", path}).status, 2);
    EXPECT_EQ(run_tool("xcasm", {path, "-o"}).status, 2);
    EXPECT_EQ(run_tool("xcasm", {"-o", path, path}).status, 2);  // would overwrite the source
    // The refused -o run did not touch the source.
    EXPECT_EQ(read_file(path), "nop\n");
    // A source that cannot be read is an assembly failure (1), not a usage error.
    EXPECT_EQ(run_tool("xcasm", {dir.file("missing.xcs")}).status, 1);
}

// The docs carry the listings that xcasm prints from the opcode table and
// the native list; they must not drift apart.
TEST(Xcasm, DocsCarryTheCurrentListings) {
    // U3D_SOURCE_DIR locates the source tree so that the docs are read in place.
    std::string docs = read_file(std::string(U3D_SOURCE_DIR) + "/docs/xcasm.md");
    for (const char* option : {"--list-opcodes", "--list-natives"}) {
        SCOPED_TRACE(option);
        ToolResult r = run_tool("xcasm", {option});
        EXPECT_EQ(r.status, 0);
        // The size floor keeps a near-empty listing from trivially matching somewhere in the docs.
        EXPECT_GT(r.out.size(), 1000u);
        // The whole printed listing must appear verbatim in the docs, so any change to the opcode
        // table or native list requires pasting the listing again.
        EXPECT_NE(docs.find(r.out), std::string::npos) << "paste `xcasm " << option << "` into docs/xcasm.md";
    }
}

}  // namespace
