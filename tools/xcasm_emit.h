// The assembler's emitter: instructions, data and the module file as bytes.
// It takes operands already evaluated (register numbers and values, no text
// or symbols), so that a compiler can make modules through it without going
// through assembler source. An instruction's length depends only on its
// opcode (frame_length), so labels can be laid out before their values are
// known; data is xcasm_put_le of integers or of vmf_from_double's bits.
#pragma once

#include <cstdint>
#include <vector>

// Appends the low `bytes` bytes of value, least significant first.
void xcasm_put_le(std::vector<uint8_t>* out, uint64_t value, int bytes);

// The size in bytes of operand `index` of opcode when it is a value (an
// immediate, an address, a target, a native index, a mode, a field's shift
// or width); 0 when it is a register or the opcode has no such operand.
// Operands count in the order the assembler writes them (xc_operand_syntax).
int xcasm_operand_bytes(uint8_t opcode, int index);

// Appends one instruction. operands[i] is operand i in the order the
// assembler writes them: a register's number (0-15) or a value, which is cut
// to its xcasm_operand_bytes.
void xcasm_emit_instruction(std::vector<uint8_t>* out, uint8_t opcode, const uint64_t* operands);

// The size of a module file with sections of these sizes and this much code.
uint64_t xcasm_module_size(const std::vector<uint64_t>& section_sizes, uint64_t code_size);

// The module file: each section after its 4-byte length, a 4-byte 0, then
// the code. Sections must not be empty (a 0 length ends the list).
void xcasm_emit_module(const std::vector<std::vector<uint8_t>>& sections,
                       const std::vector<uint8_t>& code, std::vector<uint8_t>* module);
