// The byte code's one opcode table: mnemonic, operand layout, operand size and
// the framing length of every opcode 0-255. The interpreter, the stream
// reader, the assembler, the disassembler and the docs all read this table.
//
// Instruction layouts (byte 0 is always the opcode; immediates little-endian):
//
//   NONE        op
//   R           op, R            (low 4 bits name R, high 4 bits ignored)
//   RR          op, A:B          (high 4 bits A = destination, low 4 bits B)
//   R_IMM       op, R, n bytes   (movi: length 2 + n)
//   R_ADDR      op, R, imm32     (load from an absolute address)
//   ADDR_R      op, imm32, R     (store to an absolute address)
//   RR_LOAD     op, A:B          (A <- memory[B])
//   RR_STORE    op, A:B          (memory[A] <- B)
//   IMM         op, n bytes      (native argument immediate: length 1 + n)
//   TARGET      op, imm32        (jump or call to a code offset)
//   IMM32       op, imm32        (heap size, frame size or frame offset)
//   NATIVE      op, imm16        (native index)
//   RRR         op, A:B, C       (block copy: low 4 bits of the third byte name C)
//   MODE        op, mode         (conversion mode byte)
//   R_FIELD     op, R, s, w      (bit field of R: shift and width bytes)
//   RR_FIELD    op, A:B, s, w
//   UNDEFINED   executes as a one-byte no-op; framed with its table length,
//               or never framed (244-255, whose bytes the stream reader drops)
//
// Size families: four consecutive opcodes whose offset in the family selects
// the operand size, +0 -> 1 byte, +1 -> 2, +2 -> 4, +3 -> 8. Their mnemonics
// carry the size as a suffix: "add.4".
#pragma once

#include <cstdint>

enum OperandFormat : uint8_t {
    FORMAT_UNDEFINED,
    FORMAT_NONE,
    FORMAT_R,
    FORMAT_RR,
    FORMAT_R_IMM,
    FORMAT_R_ADDR,
    FORMAT_ADDR_R,
    FORMAT_RR_LOAD,
    FORMAT_RR_STORE,
    FORMAT_IMM,
    FORMAT_TARGET,
    FORMAT_IMM32,
    FORMAT_NATIVE,
    FORMAT_RRR,
    FORMAT_MODE,
    FORMAT_R_FIELD,
    FORMAT_RR_FIELD,
};

struct OpcodeInfo {
    const char* mnemonic;  // family name without size suffix; 0 for undefined opcodes
    OperandFormat format;
    uint8_t size;          // operand size n of a size family (1, 2, 4, 8); 0 otherwise
    uint8_t length;        // framing length; 0 = never framed (244-255)
    const char* summary;   // one line for the docs and the disassembler's comments
};

namespace opcode_table_detail {

struct Table {
    OpcodeInfo entry[256];
};

constexpr uint8_t kFamilySizes[4] = {1, 2, 4, 8};

constexpr void one(Table& t, int op, const char* name, OperandFormat format, uint8_t length,
                   const char* summary) {
    t.entry[op] = OpcodeInfo{name, format, 0, length, summary};
}

// A size family of four opcodes starting at op.
constexpr void family(Table& t, int op, const char* name, OperandFormat format,
                      const char* summary) {
    for (int i = 0; i < 4; ++i) {
        uint8_t n = kFamilySizes[i];
        uint8_t length = 2;
        switch (format) {
            case FORMAT_R_IMM: length = (uint8_t)(2 + n); break;
            case FORMAT_IMM: length = (uint8_t)(1 + n); break;
            case FORMAT_R_ADDR:
            case FORMAT_ADDR_R: length = 6; break;
            default: length = 2; break;
        }
        t.entry[op + i] = OpcodeInfo{name, format, n, length, summary};
    }
}

constexpr void undefined(Table& t, int first, int last, uint8_t length) {
    for (int op = first; op <= last; ++op)
        t.entry[op] = OpcodeInfo{nullptr, FORMAT_UNDEFINED, 0, length, "undefined: one-byte no-op"};
}

constexpr Table build() {
    Table t{};
    one(t, 0, "nop", FORMAT_NONE, 1, "no operation");
    family(t, 1, "mov", FORMAT_RR, "A <- B");
    family(t, 5, "movi", FORMAT_R_IMM, "R <- immediate");
    family(t, 9, "load", FORMAT_R_ADDR, "R <- memory[address]");
    family(t, 13, "load", FORMAT_RR_LOAD, "A <- memory[B]");
    undefined(t, 17, 20, 4);
    undefined(t, 21, 24, 2);
    family(t, 25, "store", FORMAT_ADDR_R, "memory[address] <- R");
    family(t, 29, "store", FORMAT_RR_STORE, "memory[A] <- B");
    undefined(t, 33, 36, 4);
    undefined(t, 37, 40, 2);
    family(t, 41, "add", FORMAT_RR, "A <- A + B");
    family(t, 45, "fadd", FORMAT_RR, "A <- A + B (VM float)");
    family(t, 49, "sub", FORMAT_RR, "A <- A - B");
    family(t, 53, "fsub", FORMAT_RR, "A <- A - B (VM float)");
    family(t, 57, "mulu", FORMAT_RR, "A <- A * B (unsigned)");
    family(t, 61, "muls", FORMAT_RR, "A <- A * B (signed)");
    family(t, 65, "fmul", FORMAT_RR, "A <- A * B (VM float)");
    family(t, 69, "testz", FORMAT_R, "equal <- R == 0, less <- 0");
    family(t, 73, "divu", FORMAT_RR, "A <- A / B (unsigned; error 6 if B = 0)");
    family(t, 77, "divs", FORMAT_RR, "A <- A / B (signed, toward zero; error 6 if B = 0)");
    family(t, 81, "fdiv", FORMAT_RR, "A <- A / B (VM float)");
    family(t, 85, "fcmp", FORMAT_RR, "equal <- A == B, less <- A < B (VM floats)");
    family(t, 89, "modu", FORMAT_RR, "A <- A mod B (unsigned; error 6 if B = 0)");
    family(t, 93, "rems", FORMAT_RR, "A <- A rem B (signed, sign of A; error 6 if B = 0)");
    family(t, 97, "shl1", FORMAT_R, "R <- R << 1");
    family(t, 101, "shl", FORMAT_RR, "A <- A << (low byte of B)");
    family(t, 105, "shr1", FORMAT_R, "R <- R >> 1 (zero fill)");
    family(t, 109, "shr", FORMAT_RR, "A <- A >> (low byte of B) (zero fill)");
    family(t, 113, "neg", FORMAT_R, "R <- -R");
    family(t, 117, "fneg", FORMAT_R, "R <- -R (VM float)");
    family(t, 121, "or", FORMAT_RR, "A <- A | B");
    family(t, 125, "and", FORMAT_RR, "A <- A & B");
    family(t, 129, "not", FORMAT_R, "R <- ~R");
    family(t, 133, "xor", FORMAT_RR, "A <- A ^ B");
    family(t, 137, "lor", FORMAT_RR, "A <- (A != 0 || B != 0)");
    family(t, 141, "land", FORMAT_RR, "A <- (A != 0 && B != 0)");
    family(t, 145, "lnot", FORMAT_R, "R <- (R == 0)");
    family(t, 149, "cmpu", FORMAT_RR, "equal <- A == B, less <- A < B (unsigned)");
    one(t, 153, "jmp", FORMAT_TARGET, 5, "jump");
    one(t, 154, "jeq", FORMAT_TARGET, 5, "jump if equal");
    one(t, 155, "jne", FORMAT_TARGET, 5, "jump if not equal");
    one(t, 156, "jlt", FORMAT_TARGET, 5, "jump if less");
    one(t, 157, "jge", FORMAT_TARGET, 5, "jump if not less");
    one(t, 158, "call", FORMAT_TARGET, 5, "call");
    one(t, 159, "callr", FORMAT_R, 2, "call the offset in R");
    one(t, 160, "ret", FORMAT_NONE, 1, "return (ends the run at top level)");
    family(t, 161, "retv", FORMAT_R, "push R, then return");
    one(t, 165, "native", FORMAT_NATIVE, 3, "call a native with the collected arguments; push its result");
    one(t, 166, "nativer", FORMAT_R, 2, "call the native whose index is in R");
    family(t, 167, "inc", FORMAT_R, "R <- R + 1");
    family(t, 171, "dec", FORMAT_R, "R <- R - 1");
    family(t, 175, "push", FORMAT_R, "push R");
    family(t, 179, "pop", FORMAT_R, "pop into R (error 8 if empty)");
    one(t, 183, "jmpr", FORMAT_R, 2, "jump to the offset in R");
    one(t, 184, "jeqr", FORMAT_R, 2, "jump to R if equal");
    one(t, 185, "jner", FORMAT_R, 2, "jump to R if not equal");
    one(t, 186, "jltr", FORMAT_R, 2, "jump to R if less");
    one(t, 187, "jger", FORMAT_R, 2, "jump to R if not less");
    family(t, 188, "arg", FORMAT_IMM, "append an immediate native argument");
    family(t, 192, "argr", FORMAT_R, "append R as a native argument");
    undefined(t, 196, 198, 2);
    one(t, 199, "copy", FORMAT_RRR, 3, "copy C bytes from memory[B] to memory[A]");
    one(t, 200, "scopy", FORMAT_RR, 2, "copy the string at memory[B] to memory[A]");
    one(t, 201, "section", FORMAT_RR, 2, "copy data section B to memory[A]");
    one(t, 202, "local", FORMAT_NONE, 1, "stream mode 202: execute here");
    one(t, 203, "fwda", FORMAT_NONE, 1, "stream mode 203: forward to connection A");
    one(t, 204, "fwds", FORMAT_NONE, 1, "stream mode 204: forward to the stream connection");
    one(t, 205, "fwdb", FORMAT_NONE, 1, "stream mode 205: forward to connection B");
    one(t, 206, "leave", FORMAT_NONE, 1, "leave the current stream mode");
    one(t, 207, "listen", FORMAT_NONE, 1, "stop listening to the stream connection");
    one(t, 208, "recv", FORMAT_R, 2, "receive 8 bytes into R from the stream connection");
    one(t, 209, "recvblk", FORMAT_RR, 2, "receive B bytes into memory[A] from the stream connection");
    one(t, 210, "heapinit", FORMAT_IMM32, 5, "initialise the heap with the reserved block [0, N]");
    one(t, 211, "alloc", FORMAT_RR, 2, "A <- heap block of B bytes");
    one(t, 212, "free", FORMAT_R, 2, "free the heap block containing R");
    one(t, 213, "frame", FORMAT_IMM32, 5, "open a local frame of N bytes");
    one(t, 214, "endframe", FORMAT_NONE, 1, "close the innermost frame");
    one(t, 215, "frameaddr", FORMAT_IMM32, 5, "push the innermost frame's base + offset");
    family(t, 216, "cmps", FORMAT_RR, "equal <- A == B, less <- A < B (signed)");
    family(t, 220, "tests", FORMAT_R, "equal <- R == 0, less <- R < 0 (signed)");
    one(t, 224, "strsize", FORMAT_RR, 2, "A <- size of the string at memory[B], NUL included (0 if B = 0)");
    undefined(t, 225, 227, 2);
    one(t, 228, "cvt", FORMAT_MODE, 2, "convert the top of the value stack");
    family(t, 229, "finc", FORMAT_R, "R <- R + 1 (VM float)");
    family(t, 233, "fdec", FORMAT_R, "R <- R - 1 (VM float)");
    one(t, 237, "bext", FORMAT_R_FIELD, 4, "R <- bits s..s+w-1 of R (unsigned)");
    one(t, 238, "bins", FORMAT_RR_FIELD, 4, "bits s..s+w-1 of A <- low w bits of B");
    one(t, 239, "bexts", FORMAT_R_FIELD, 4, "R <- bits s..s+w-1 of R (sign-extended)");
    one(t, 240, "binss", FORMAT_RR_FIELD, 4, "bits s..s+w-1 of A <- B (signed)");
    one(t, 241, "zero", FORMAT_RR, 2, "fill B bytes at memory[A] with 0");
    one(t, 242, "ack", FORMAT_NONE, 1, "send the byte 0xF3 on the stream connection");
    undefined(t, 243, 243, 1);
    undefined(t, 244, 255, 0);
    return t;
}

inline constexpr Table kTable = build();

}  // namespace opcode_table_detail

inline constexpr const OpcodeInfo* kOpcodes = opcode_table_detail::kTable.entry;

// The framing length of an opcode: how many bytes the stream reader cuts for
// it. 0 for 244-255, which are dropped.
constexpr int frame_length(uint8_t opcode) { return kOpcodes[opcode].length; }
