// The disassembler: what it prints for the awkward encodings, and that its
// output assembles back to the same bytes for every opcode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_process.h"
#include "vm/opcodes.h"
#include "xc_assemble.h"
#include "xc_disassemble.h"

namespace {

// Builds module bytes: each section as a four-byte little-endian length followed by its bytes,
// then four zero bytes, then the code. For one section "ab" and code 2b 12 a0, that is 02 00 00 00
// 61 62 00 00 00 00 2b 12 a0.
std::vector<uint8_t> module_of(const std::vector<std::vector<uint8_t>>& sections, const std::vector<uint8_t>& code) {
    std::vector<uint8_t> bytes;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back((uint8_t)(v >> (8 * i)));
    };
    // An empty section would write the same four zero bytes as the terminator, so every section
    // passed here has at least one byte.
    for (const std::vector<uint8_t>& s : sections) {
        put32((uint32_t)s.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    put32(0);
    bytes.insert(bytes.end(), code.begin(), code.end());
    return bytes;
}

// A failure is recorded, but the test carries on with whatever text was produced.
std::string disassemble(const std::vector<uint8_t>& module) {
    std::string text, error;
    EXPECT_TRUE(xc_disassemble(module.data(), module.size(), &text, &error)) << error;
    return text;
}

// The text must reassemble to the very same bytes, sections included. So every undefined or
// cut-off encoding has to come out as .byte lines, and every section byte as something the
// assembler reads back.
void expect_round_trip(const std::vector<uint8_t>& module) {
    std::string text = disassemble(module);
    std::vector<uint8_t> again;
    std::string messages;
    ASSERT_EQ(xc_assemble_text("disassembly.xcs", text, {}, &again, &messages), 0) << messages << text;
    // The bytes are compared as hex strings, so a mismatch shows which byte differs.
    EXPECT_EQ(hex_bytes(again), hex_bytes(module)) << text;
}

struct FormatCase {
    std::vector<uint8_t> code;
    const char* text;
    // The number of bytes the call consumes, which can be fewer than code holds: 11 01 02 03 a0
    // consumes 4, leaving a0.
    size_t length;
    const char* note;  // a part of the note; "" for none
};

// A register byte holds the first register in its low nibble and the second in its high one, so 2b
// 12 is add.4 r1, r2. Immediates and addresses are little-endian, so 06 04 34 12 is movi.2 r4,
// 0x1234. When a byte has bits the syntax cannot show, such as the 3 in testz's 31, the whole
// instruction becomes .byte, and the note holds the reading that drops those bits.
const FormatCase kFormats[] = {
    {{0x2b, 0x12}, "add.4 r1, r2", 2, ""},
    {{0x0b, 0x01, 0x00, 0x01, 0x00, 0x00}, "load.4 r1, [0x100]", 6, ""},
    {{0x1a, 0x00, 0x01, 0x00, 0x00, 0x03}, "store.2 [0x100], r3", 6, ""},
    {{0x06, 0x04, 0x34, 0x12}, "movi.2 r4, 0x1234", 4, ""},
    {{0xa5, 0x2f, 0x00}, "native printf", 3, ""},
    {{0xa5, 0xff, 0xff}, "native 65535", 3, ""},
    {{0xe4, 0x8b}, "cvt 0x8b", 2, ""},
    {{0xee, 0x12, 0x04, 0x08}, "bins r1, r2, 4, 8", 4, ""},
    {{0x99, 0x40, 0x00, 0x00, 0x00}, "jmp 0x40", 5, ""},
    // Undefined opcodes keep their framed operand bytes.
    {{0x11, 0x01, 0x02, 0x03, 0xa0}, ".byte 0x11, 0x01, 0x02, 0x03", 4, "undefined opcode 17"},
    {{0xc4, 0x01}, ".byte 0xc4, 0x01", 2, "undefined opcode 196"},
    {{0xf3, 0x01}, ".byte 0xf3", 1, "undefined opcode 243"},
    {{0xf4, 0x01}, ".byte 0xf4", 1, "never framed"},
    // Register bytes with bits the syntax has no place for.
    {{0x45, 0x31}, ".byte 0x45, 0x31", 2, "testz.1 r1"},
    {{0xc7, 0x12, 0x13}, ".byte 0xc7, 0x12, 0x13", 3, "copy r1, r2, r3"},
    {{0x07, 0x81, 0x01, 0x02, 0x03, 0x04}, ".byte 0x07, 0x81, 0x01, 0x02, 0x03, 0x04", 6, "movi.4 r1, 0x4030201"},
    {{0x1a, 0x00, 0x01, 0x00, 0x00, 0xf3}, ".byte 0x1a, 0x00, 0x01, 0x00, 0x00, 0xf3", 6, "store.2 [0x100], r3"},
    // Cut off by the end of the code.
    {{0x08, 0x01, 0x02}, ".byte 0x08, 0x01, 0x02", 3, "cut off"},
};

TEST(Disassembler, FormatsOneInstruction) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.text);
        std::string text, note;
        EXPECT_EQ(xc_format_instruction(c.code.data(), c.code.size(), nullptr, &text, &note), c.length);
        EXPECT_EQ(text, c.text);
        // An empty expected note means the note must stay empty, not merely lack some part.
        if (*c.note)
            EXPECT_NE(note.find(c.note), std::string::npos) << note;
        else
            EXPECT_EQ(note, "");
    }
}

// Covers every opcode from 0 to 255, defined or not, each followed by each operand pattern and
// then cut short at each length below its frame.
TEST(Disassembler, RoundTripsEveryOpcode) {
    // Operand bytes: zeros, ones, every nibble, and bytes that need care in
    // text (quotes, backslash, ';', newline, opcodes 153 and 244).
    const std::vector<uint8_t> patterns[] = {
        std::vector<uint8_t>(9, 0x00),
        std::vector<uint8_t>(9, 0xff),
        {0x21, 0x43, 0x65, 0x87, 0xa9, 0xcb, 0xed, 0x0f, 0x10},
        {0x9f, 0x22, 0x5c, 0x3b, 0x0a, 0x27, 0xf4, 0x99, 0x03},
    };
    // These section bytes must be quoted or escaped to read back: double and single quotes, ';', a
    // backslash, a NUL, a newline and 0x80.
    const std::vector<std::vector<uint8_t>> sections = {
        {'H', 'e', ' ', 's', 'a', 'i', 'd', ' ', '"', 'h', 'i', '"', ';', ' ', '\\', 'o', 'k', '\'', 0, '\n'},
        {0x80},
    };
    std::vector<uint8_t> every_byte;
    // All 256 byte values, used as the section for the cut-off cases.
    for (int b = 0; b < 256; ++b) every_byte.push_back((uint8_t)b);

    for (int op = 0; op < 256; ++op) {
        SCOPED_TRACE("opcode " + std::to_string(op));
        for (const std::vector<uint8_t>& pattern : patterns) {
            // The opcode with its operands; the rest of the pattern decodes
            // as whatever it happens to be, often cut off at the end.
            std::vector<uint8_t> code{(uint8_t)op};
            code.insert(code.end(), pattern.begin(), pattern.end());
            expect_round_trip(module_of(sections, code));
            // The opcode itself cut off.
            for (int keep = 0; keep + 1 < frame_length((uint8_t)op); ++keep) {
                std::vector<uint8_t> cut{(uint8_t)op};
                cut.insert(cut.end(), pattern.begin(), pattern.begin() + keep);
                expect_round_trip(module_of({every_byte}, cut));
            }
        }
    }
}

// movi.1, .2, .4 and .8 take 3, 4, 6 and 10 bytes, and each add takes 2, so loop sits at
// 3+4+6+10+8 = 0x1f. jmp 4 lands inside the movi.2 at bytes 3..6, and 0x1000 is past the code, so
// both must print as numbers, not labels.
TEST(Disassembler, NamesTargetsThatStartAnInstruction) {
    const char* source =
        "start:\n"
        "    movi.1 r1, 1\n"
        "    movi.2 r2, 0x1234\n"
        "    movi.4 r3, 0x12345678\n"
        "    movi.8 r4, 0x123456789abcdef0\n"
        "    add.1 r1, r2\n"
        "    add.2 r1, r2\n"
        "    add.4 r1, r2\n"
        "    add.8 r1, r2\n"
        "loop:\n"  // 0x1f
        "    dec.4 r3\n"
        "    jne loop\n"
        "    call sub\n"
        "    jmp start\n"
        "    jmp 4\n"  // inside the movi.2: not a label
        "    jmp 0x1000\n"  // outside the code
        "sub:\n"  // 0x3a
        "    retv.8 r4\n";
    std::vector<uint8_t> module;
    std::string messages;
    ASSERT_EQ(xc_assemble_text("labels.xcs", source, {}, &module, &messages), 0) << messages;
    std::string text = disassemble(module);
    // The trailing space in "jmp 0x4 " makes the number end there, so a longer one such as 0x40
    // would not match.
    for (const char* line : {"L_0000:\n", "L_001f:\n", "L_003a:\n", "jne L_001f", "call L_003a", "jmp L_0000",
                             "jmp 0x4 ", "jmp 0x1000", "movi.8 r4, 0x123456789abcdef0", "add.2 r1, r2"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // No label is made for offset 4, even though a jump names it.
    EXPECT_EQ(text.find("L_0004"), std::string::npos) << text;
    expect_round_trip(module);
}

TEST(Disassembler, RefusesACutOffSectionList) {
    // The cases are: empty input, a length cut to two bytes, a length of 2 with only one byte
    // after it, and one complete section with no terminator.
    const std::vector<uint8_t> broken[] = {{}, {0x00, 0x00}, {0x02, 0x00, 0x00, 0x00, 0x01}, {0x01, 0, 0, 0, 0x01}};
    for (const std::vector<uint8_t>& bytes : broken) {
        std::string text, error;
        EXPECT_FALSE(xc_disassemble(bytes.data(), bytes.size(), &text, &error)) << hex_bytes(bytes);
        EXPECT_FALSE(error.empty());
    }
}

TEST(Xcdis, PrintsTheDisassemblyAndReportsBadFiles) {
    ScratchDir dir;
    // The code 2b 12 a0 is add.4 r1, r2 followed by ret.
    std::vector<uint8_t> module = module_of({{'a', 'b'}}, {0x2b, 0x12, 0xa0});
    ToolResult r = run_tool("xcdis", {dir.write("m.xc", module)});
    EXPECT_EQ(r.status, 0) << r.err;
    // The tool's output must match the library's text exactly.
    EXPECT_EQ(r.out, disassemble(module));

    // The length claims five section bytes but only one follows, so xcdis exits 1 and says it is
    // not a module.
    r = run_tool("xcdis", {dir.write("bad.xc", std::vector<uint8_t>{0x05, 0, 0, 0, 'a'})});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a module"), std::string::npos) << r.err;
    // A missing file also exits 1, while no argument at all exits 2.
    EXPECT_EQ(run_tool("xcdis", {dir.file("missing.xc")}).status, 1);
    EXPECT_EQ(run_tool("xcdis", {}).status, 2);
}

}  // namespace
