// The emitter as a compiler would use it: opcodes and evaluated operands to
// bytes, with no assembler text, and module files the client reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_process.h"
#include "vm/module.h"
#include "vm/opcodes.h"
#include "xc_disassemble.h"
#include "xcasm_emit.h"

namespace {

std::string emitted(uint8_t opcode, std::vector<uint64_t> operands) {
    operands.resize(4);
    std::vector<uint8_t> out;
    xcasm_emit_instruction(&out, opcode, operands.data());
    return hex_bytes(out);
}

struct EmitCase {
    uint8_t opcode;
    std::vector<uint64_t> operands;  // in the order the assembler writes them
    const char* bytes;               // written from the instruction set
};

const EmitCase kEmits[] = {
    {OP_NOP, {}, "00"},
    {sized_opcode(OP_ADD, 4), {1, 2}, "2b 12"},
    {sized_opcode(OP_MOVI, 2), {4, 0x1234}, "06 04 34 12"},
    // A value is cut to its operand's size: -1 as one byte.
    {sized_opcode(OP_MOVI, 1), {1, (uint64_t)-1}, "05 01 ff"},
    {sized_opcode(OP_LOAD_ADDR, 4), {1, 0x100}, "0b 01 00 01 00 00"},
    // The address comes first in the text and in the bytes, the register last.
    {sized_opcode(OP_STORE_ADDR, 2), {0x100, 3}, "1a 00 01 00 00 03"},
    {sized_opcode(OP_STORE_REG, 4), {1, 2}, "1f 12"},
    {sized_opcode(OP_ARG, 8), {1}, "bf 01 00 00 00 00 00 00 00"},
    {OP_JMP, {0x10}, "99 10 00 00 00"},
    {OP_NATIVE, {300}, "a5 2c 01"},
    {OP_COPY, {1, 2, 3}, "c7 12 03"},
    {OP_CVT, {0x8b}, "e4 8b"},
    {OP_BEXT, {1, 4, 8}, "ed 01 04 08"},
    {OP_BINS, {1, 2, 4, 8}, "ee 12 04 08"},
};

TEST(Emitter, EncodesOperandsInTheOrderTheAssemblerWritesThem) {
    for (const EmitCase& c : kEmits) {
        SCOPED_TRACE(kOpcodes[c.opcode].mnemonic);
        EXPECT_EQ(emitted(c.opcode, c.operands), c.bytes);
    }
}

// Every defined opcode, emitted with small operands, has its framing length
// and reads back as a plain instruction (no stray bits, nothing cut off).
TEST(Emitter, EveryInstructionHasItsFramingLengthAndDisassembles) {
    for (int op = 0; op < 256; ++op) {
        if (!kOpcodes[op].mnemonic) continue;
        SCOPED_TRACE(op);
        std::vector<uint8_t> out;
        const uint64_t operands[4] = {1, 2, 3, 4};
        xcasm_emit_instruction(&out, (uint8_t)op, operands);
        ASSERT_EQ(out.size(), (size_t)frame_length((uint8_t)op));
        std::string text, note;
        EXPECT_EQ(xc_format_instruction(out.data(), out.size(), nullptr, &text, &note), out.size());
        EXPECT_EQ(note, "") << text;
        EXPECT_EQ(text.find(".byte"), std::string::npos) << text;
    }
}

TEST(Emitter, ModuleFilesReadBackWithTheirSectionsAndCode) {
    const std::vector<std::vector<uint8_t>> sections = {{1, 2, 3}, {4}};
    const std::vector<uint8_t> code = {OP_NOP, OP_RET};
    std::vector<uint8_t> file;
    xcasm_emit_module(sections, code, &file);
    EXPECT_EQ(xcasm_module_size({3, 1}, code.size()), file.size());

    Module* module = module_from_bytes(file.data(), file.size());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->sections, sections);
    EXPECT_EQ(std::vector<uint8_t>(module->code.begin(), module->code.begin() + code.size()), code);
    EXPECT_EQ(module->code_end, file.size() + 1);
    module_free(module);

    // Without sections the file is the terminator and the code.
    xcasm_emit_module({}, code, &file);
    EXPECT_EQ(hex_bytes(file), "00 00 00 00 00 a0");
}

}  // namespace
