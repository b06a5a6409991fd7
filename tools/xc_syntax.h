// How each operand layout of the opcode table is written in assembler
// source; shared by the assembler's messages and the opcode listing.
#pragma once

#include "vm/opcodes.h"

// For example "rA, [rB]" for FORMAT_RR_LOAD; "" for instructions without
// operands and for undefined opcodes.
const char* xc_operand_syntax(OperandFormat format);
