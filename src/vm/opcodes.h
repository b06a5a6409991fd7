// The byte code's one opcode list: name, mnemonic, operand layout, operand
// size and the framing length of every opcode 0-255. The interpreter, the
// stream reader, the assembler, the disassembler and the docs all read it,
// through the names (OP_ADD) and the table (kOpcodes) made from it.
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
// carry the size as a suffix: "add.4". A family's name (OP_ADD) is its first
// opcode; sized_opcode picks a member.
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

// The list, in opcode order, every opcode once:
//   ONE(NAME, op, mnemonic, format, length, summary)  a single opcode
//   FAMILY(NAME, op, mnemonic, format, summary)       the size family op..op+3
//   GAP(first, last, length)                          undefined opcodes
// The summaries are the docs' and the disassembler's one-line effects.
#define XC_OPCODE_LIST(ONE, FAMILY, GAP)                                                     \
    ONE(NOP, 0, "nop", FORMAT_NONE, 1, "no operation")                                      \
    FAMILY(MOV, 1, "mov", FORMAT_RR, "A <- B")                                              \
    FAMILY(MOVI, 5, "movi", FORMAT_R_IMM, "R <- immediate")                                 \
    FAMILY(LOAD_ADDR, 9, "load", FORMAT_R_ADDR, "R <- memory[address]")                     \
    FAMILY(LOAD_REG, 13, "load", FORMAT_RR_LOAD, "A <- memory[B]")                          \
    GAP(17, 20, 4)                                                                          \
    GAP(21, 24, 2)                                                                          \
    FAMILY(STORE_ADDR, 25, "store", FORMAT_ADDR_R, "memory[address] <- R")                  \
    FAMILY(STORE_REG, 29, "store", FORMAT_RR_STORE, "memory[A] <- B")                       \
    GAP(33, 36, 4)                                                                          \
    GAP(37, 40, 2)                                                                          \
    FAMILY(ADD, 41, "add", FORMAT_RR, "A <- A + B")                                         \
    FAMILY(FADD, 45, "fadd", FORMAT_RR, "A <- A + B (VM float)")                            \
    FAMILY(SUB, 49, "sub", FORMAT_RR, "A <- A - B")                                         \
    FAMILY(FSUB, 53, "fsub", FORMAT_RR, "A <- A - B (VM float)")                            \
    FAMILY(MULU, 57, "mulu", FORMAT_RR, "A <- A * B (unsigned)")                            \
    FAMILY(MULS, 61, "muls", FORMAT_RR, "A <- A * B (signed)")                              \
    FAMILY(FMUL, 65, "fmul", FORMAT_RR, "A <- A * B (VM float)")                            \
    FAMILY(TESTZ, 69, "testz", FORMAT_R, "equal <- R == 0, less <- 0")                      \
    FAMILY(DIVU, 73, "divu", FORMAT_RR, "A <- A / B (unsigned; error 6 if B = 0)")          \
    FAMILY(DIVS, 77, "divs", FORMAT_RR,                                                     \
           "A <- A / B (signed, toward zero; error 6 if B = 0)")                            \
    FAMILY(FDIV, 81, "fdiv", FORMAT_RR, "A <- A / B (VM float)")                            \
    FAMILY(FCMP, 85, "fcmp", FORMAT_RR, "equal <- A == B, less <- A < B (VM floats)")       \
    FAMILY(MODU, 89, "modu", FORMAT_RR, "A <- A mod B (unsigned; error 6 if B = 0)")        \
    FAMILY(REMS, 93, "rems", FORMAT_RR,                                                     \
           "A <- A rem B (signed, sign of A; error 6 if B = 0)")                            \
    FAMILY(SHL1, 97, "shl1", FORMAT_R, "R <- R << 1")                                       \
    FAMILY(SHL, 101, "shl", FORMAT_RR, "A <- A << (low byte of B)")                         \
    FAMILY(SHR1, 105, "shr1", FORMAT_R, "R <- R >> 1 (zero fill)")                          \
    FAMILY(SHR, 109, "shr", FORMAT_RR, "A <- A >> (low byte of B) (zero fill)")             \
    FAMILY(NEG, 113, "neg", FORMAT_R, "R <- -R")                                            \
    FAMILY(FNEG, 117, "fneg", FORMAT_R, "R <- -R (VM float)")                               \
    FAMILY(OR, 121, "or", FORMAT_RR, "A <- A | B")                                          \
    FAMILY(AND, 125, "and", FORMAT_RR, "A <- A & B")                                        \
    FAMILY(NOT, 129, "not", FORMAT_R, "R <- ~R")                                            \
    FAMILY(XOR, 133, "xor", FORMAT_RR, "A <- A ^ B")                                        \
    FAMILY(LOR, 137, "lor", FORMAT_RR, "A <- (A != 0 || B != 0)")                           \
    FAMILY(LAND, 141, "land", FORMAT_RR, "A <- (A != 0 && B != 0)")                         \
    FAMILY(LNOT, 145, "lnot", FORMAT_R, "R <- (R == 0)")                                    \
    FAMILY(CMPU, 149, "cmpu", FORMAT_RR, "equal <- A == B, less <- A < B (unsigned)")       \
    ONE(JMP, 153, "jmp", FORMAT_TARGET, 5, "jump")                                          \
    ONE(JEQ, 154, "jeq", FORMAT_TARGET, 5, "jump if equal")                                 \
    ONE(JNE, 155, "jne", FORMAT_TARGET, 5, "jump if not equal")                             \
    ONE(JLT, 156, "jlt", FORMAT_TARGET, 5, "jump if less")                                  \
    ONE(JGE, 157, "jge", FORMAT_TARGET, 5, "jump if not less")                              \
    ONE(CALL, 158, "call", FORMAT_TARGET, 5, "call")                                        \
    ONE(CALLR, 159, "callr", FORMAT_R, 2, "call the offset in R")                           \
    ONE(RET, 160, "ret", FORMAT_NONE, 1, "return (ends the run at top level)")              \
    FAMILY(RETV, 161, "retv", FORMAT_R, "push R, then return")                              \
    ONE(NATIVE, 165, "native", FORMAT_NATIVE, 3,                                            \
        "call a native with the collected arguments; push its result")                      \
    ONE(NATIVER, 166, "nativer", FORMAT_R, 2, "call the native whose index is in R")        \
    FAMILY(INC, 167, "inc", FORMAT_R, "R <- R + 1")                                         \
    FAMILY(DEC, 171, "dec", FORMAT_R, "R <- R - 1")                                         \
    FAMILY(PUSH, 175, "push", FORMAT_R, "push R")                                           \
    FAMILY(POP, 179, "pop", FORMAT_R, "pop into R (error 8 if empty)")                      \
    ONE(JMPR, 183, "jmpr", FORMAT_R, 2, "jump to the offset in R")                          \
    ONE(JEQR, 184, "jeqr", FORMAT_R, 2, "jump to R if equal")                               \
    ONE(JNER, 185, "jner", FORMAT_R, 2, "jump to R if not equal")                           \
    ONE(JLTR, 186, "jltr", FORMAT_R, 2, "jump to R if less")                                \
    ONE(JGER, 187, "jger", FORMAT_R, 2, "jump to R if not less")                            \
    FAMILY(ARG, 188, "arg", FORMAT_IMM, "append an immediate native argument")              \
    FAMILY(ARGR, 192, "argr", FORMAT_R, "append R as a native argument")                    \
    GAP(196, 198, 2)                                                                        \
    ONE(COPY, 199, "copy", FORMAT_RRR, 3, "copy C bytes from memory[B] to memory[A]")       \
    ONE(SCOPY, 200, "scopy", FORMAT_RR, 2, "copy the string at memory[B] to memory[A]")     \
    ONE(SECTION, 201, "section", FORMAT_RR, 2, "copy data section B to memory[A]")          \
    ONE(LOCAL, 202, "local", FORMAT_NONE, 1, "stream mode 202: execute here")               \
    ONE(FWDA, 203, "fwda", FORMAT_NONE, 1, "stream mode 203: forward to connection A")      \
    ONE(FWDS, 204, "fwds", FORMAT_NONE, 1,                                                  \
        "stream mode 204: forward to the stream connection")                                \
    ONE(FWDB, 205, "fwdb", FORMAT_NONE, 1, "stream mode 205: forward to connection B")      \
    ONE(LEAVE, 206, "leave", FORMAT_NONE, 1, "leave the current stream mode")               \
    ONE(LISTEN, 207, "listen", FORMAT_NONE, 1, "stop listening to the stream connection")   \
    ONE(RECV, 208, "recv", FORMAT_R, 2, "receive 8 bytes into R from the stream connection") \
    ONE(RECVBLK, 209, "recvblk", FORMAT_RR, 2,                                              \
        "receive B bytes into memory[A] from the stream connection")                        \
    ONE(HEAPINIT, 210, "heapinit", FORMAT_IMM32, 5,                                         \
        "initialise the heap with the reserved block [0, N]")                               \
    ONE(ALLOC, 211, "alloc", FORMAT_RR, 2, "A <- heap block of B bytes")                    \
    ONE(FREE, 212, "free", FORMAT_R, 2, "free the heap block containing R")                 \
    ONE(FRAME, 213, "frame", FORMAT_IMM32, 5, "open a local frame of N bytes")              \
    ONE(ENDFRAME, 214, "endframe", FORMAT_NONE, 1, "close the innermost frame")             \
    ONE(FRAMEADDR, 215, "frameaddr", FORMAT_IMM32, 5,                                       \
        "push the innermost frame's base + offset")                                         \
    FAMILY(CMPS, 216, "cmps", FORMAT_RR, "equal <- A == B, less <- A < B (signed)")         \
    FAMILY(TESTS, 220, "tests", FORMAT_R, "equal <- R == 0, less <- R < 0 (signed)")        \
    ONE(STRSIZE, 224, "strsize", FORMAT_RR, 2,                                              \
        "A <- size of the string at memory[B], NUL included (0 if B = 0)")                  \
    GAP(225, 227, 2)                                                                        \
    ONE(CVT, 228, "cvt", FORMAT_MODE, 2, "convert the top of the value stack")              \
    FAMILY(FINC, 229, "finc", FORMAT_R, "R <- R + 1 (VM float)")                            \
    FAMILY(FDEC, 233, "fdec", FORMAT_R, "R <- R - 1 (VM float)")                            \
    ONE(BEXT, 237, "bext", FORMAT_R_FIELD, 4, "R <- bits s..s+w-1 of R (unsigned)")         \
    ONE(BINS, 238, "bins", FORMAT_RR_FIELD, 4, "bits s..s+w-1 of A <- low w bits of B")     \
    ONE(BEXTS, 239, "bexts", FORMAT_R_FIELD, 4, "R <- bits s..s+w-1 of R (sign-extended)")  \
    ONE(BINSS, 240, "binss", FORMAT_RR_FIELD, 4, "bits s..s+w-1 of A <- B (signed)")        \
    ONE(ZERO, 241, "zero", FORMAT_RR, 2, "fill B bytes at memory[A] with 0")                \
    ONE(ACK, 242, "ack", FORMAT_NONE, 1, "send the byte 0xF3 on the stream connection")     \
    GAP(243, 243, 1)                                                                        \
    GAP(244, 255, 0)

#define XC_OPCODE_NAME(name, op, ...) OP_##name = op,
#define XC_OPCODE_NO_NAME(...)
enum Opcode : uint8_t {
    XC_OPCODE_LIST(XC_OPCODE_NAME, XC_OPCODE_NAME, XC_OPCODE_NO_NAME)
};
#undef XC_OPCODE_NAME
#undef XC_OPCODE_NO_NAME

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
    int next;      // the opcode the next list entry must start at
    bool ordered;  // every entry started where the one before ended
};

constexpr uint8_t kFamilySizes[4] = {1, 2, 4, 8};

constexpr void place(Table& t, int first, int last) {
    t.ordered = t.ordered && first == t.next && last >= first;
    t.next = last + 1;
}

constexpr void one(Table& t, int op, const char* name, OperandFormat format, uint8_t length,
                   const char* summary) {
    place(t, op, op);
    t.entry[op] = OpcodeInfo{name, format, 0, length, summary};
}

// A size family of four opcodes starting at op.
constexpr void family(Table& t, int op, const char* name, OperandFormat format,
                      const char* summary) {
    place(t, op, op + 3);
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
    place(t, first, last);
    for (int op = first; op <= last; ++op)
        t.entry[op] = OpcodeInfo{nullptr, FORMAT_UNDEFINED, 0, length, "undefined: one-byte no-op"};
}

constexpr Table build() {
    Table t{};
    t.ordered = true;
#define XC_TABLE_ONE(name, op, mnemonic, format, length, summary) \
    one(t, op, mnemonic, format, length, summary);
#define XC_TABLE_FAMILY(name, op, mnemonic, format, summary) family(t, op, mnemonic, format, summary);
#define XC_TABLE_GAP(first, last, length) undefined(t, first, last, length);
    XC_OPCODE_LIST(XC_TABLE_ONE, XC_TABLE_FAMILY, XC_TABLE_GAP)
#undef XC_TABLE_ONE
#undef XC_TABLE_FAMILY
#undef XC_TABLE_GAP
    return t;
}

inline constexpr Table kTable = build();
static_assert(kTable.ordered && kTable.next == 256, "the opcode list must cover 0-255 once, in order");

}  // namespace opcode_table_detail

inline constexpr const OpcodeInfo* kOpcodes = opcode_table_detail::kTable.entry;

// The framing length of an opcode: how many bytes the stream reader cuts for
// it. 0 for 244-255, which are dropped.
constexpr int frame_length(uint8_t opcode) { return kOpcodes[opcode].length; }

// The byte ack sends: an undefined opcode framed as one byte, so that a peer's
// stream reader takes it as a no-op.
enum { ACK_BYTE = 0xF3 };
static_assert(!kOpcodes[ACK_BYTE].mnemonic && frame_length(ACK_BYTE) == 1);

// The member of a size family for operands of n bytes (1, 2, 4 or 8).
constexpr uint8_t sized_opcode(Opcode family, int n) {
    return (uint8_t)(family + (n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3));
}

// Whether opcode is one of the four members of a size family.
constexpr bool in_family(uint8_t opcode, Opcode family) {
    return opcode >= family && opcode < family + 4;
}
