// The assembler's emitter: the operand layouts of the opcode table as bytes.
#include "xcasm_emit.h"

#include "vm/opcodes.h"

namespace {

// A module file's section lengths and its terminator.
enum { LENGTH_BYTES = 4 };

// Registers take 4 bits and the higher bits are dropped, so 17 is written as register 1.
uint8_t reg(uint64_t r) { return (uint8_t)(r & 15); }
// Two registers share one byte with the first operand in the high nibble: pair(3, 10) gives 0x3A.
uint8_t pair(uint64_t high, uint64_t low) { return (uint8_t)(reg(high) << 4 | reg(low)); }

}  // namespace

// With bytes 0 nothing is appended. For 0x1234 and 2 bytes it appends 0x34 and then 0x12.
void xcasm_put_le(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back((uint8_t)(value >> (8 * i)));
}

// The width of an FORMAT_R_IMM or FORMAT_IMM value is the opcode's size field, so the sized
// variants of one mnemonic differ only here. A register index gives 0, which is why the emitter
// writes registers itself and uses this only for values.
int xcasm_operand_bytes(uint8_t opcode, int index) {
    const OpcodeInfo& info = kOpcodes[opcode];
    switch (info.format) {
        case FORMAT_R_IMM: return index == 1 ? info.size : 0;
        case FORMAT_R_ADDR: return index == 1 ? 4 : 0;
        case FORMAT_ADDR_R: return index == 0 ? 4 : 0;
        case FORMAT_IMM: return index == 0 ? info.size : 0;
        case FORMAT_TARGET:
        case FORMAT_IMM32: return index == 0 ? 4 : 0;
        case FORMAT_NATIVE: return index == 0 ? 2 : 0;
        case FORMAT_MODE: return index == 0 ? 1 : 0;
        case FORMAT_R_FIELD: return index == 1 || index == 2 ? 1 : 0;
        case FORMAT_RR_FIELD: return index == 2 || index == 3 ? 1 : 0;
        default: return 0;
    }
}

// The opcode byte comes first, then the operands in the layout's order, so FORMAT_ADDR_R writes
// its address before its register. operands must hold every index the layout reads, which is up to
// four for FORMAT_RR_FIELD.
void xcasm_emit_instruction(std::vector<uint8_t>* out, uint8_t opcode, const uint64_t* operands) {
    const uint64_t* o = operands;
    // The value is written at its table width, so any higher bits are cut off instead of rejected;
    // range checks belong to the caller.
    auto value = [&](int index) { xcasm_put_le(out, o[index], xcasm_operand_bytes(opcode, index)); };
    out->push_back(opcode);
    switch (kOpcodes[opcode].format) {
        case FORMAT_NONE:
        case FORMAT_UNDEFINED: break;
        case FORMAT_R: out->push_back(reg(o[0])); break;
        case FORMAT_RR:
        case FORMAT_RR_LOAD:
        case FORMAT_RR_STORE: out->push_back(pair(o[0], o[1])); break;
        case FORMAT_R_IMM:
        case FORMAT_R_ADDR:
            out->push_back(reg(o[0]));
            value(1);
            break;
        case FORMAT_ADDR_R:
            value(0);
            out->push_back(reg(o[1]));
            break;
        case FORMAT_IMM:
        case FORMAT_TARGET:
        case FORMAT_IMM32:
        case FORMAT_NATIVE:
        case FORMAT_MODE: value(0); break;
        case FORMAT_RRR:
            out->push_back(pair(o[0], o[1]));
            out->push_back(reg(o[2]));
            break;
        case FORMAT_R_FIELD:
            out->push_back(reg(o[0]));
            value(1);
            value(2);
            break;
        case FORMAT_RR_FIELD:
            out->push_back(pair(o[0], o[1]));
            value(2);
            value(3);
            break;
    }
}

// Each section adds its 4-byte length, and the terminator adds one more: sections of 10 and 6
// bytes with 20 bytes of code give 4+20+14+10 = 48.
uint64_t xcasm_module_size(const std::vector<uint64_t>& section_sizes, uint64_t code_size) {
    uint64_t total = LENGTH_BYTES + code_size;
    for (uint64_t size : section_sizes) total += LENGTH_BYTES + size;
    return total;
}

void xcasm_emit_module(const std::vector<std::vector<uint8_t>>& sections,
                       const std::vector<uint8_t>& code, std::vector<uint8_t>* module) {
    // The vector is cleared first, so it holds only this module even when it is reused.
    module->clear();
    for (const std::vector<uint8_t>& section : sections) {
        xcasm_put_le(module, section.size(), LENGTH_BYTES);
        module->insert(module->end(), section.begin(), section.end());
    }
    // This zero length ends the section list, so a section of length 0 before it would end the
    // list early.
    xcasm_put_le(module, 0, LENGTH_BYTES);
    module->insert(module->end(), code.begin(), code.end());
}
