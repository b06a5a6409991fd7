// How each operand layout of the opcode table is written in assembler
// source; shared by the assembler's messages and the opcode listing.
#pragma once

#include <string>

#include "vm/opcodes.h"

// For example "rA, [rB]" for FORMAT_RR_LOAD; "" for instructions without
// operands and for undefined opcodes.
const char* xc_operand_syntax(OperandFormat format);

// printf into a std::string, for messages and listings.
std::string text_printf(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
