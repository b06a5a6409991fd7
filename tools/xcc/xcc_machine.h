// The back end's machine code: instructions written as xcasm templates whose
// register operands are still virtual, grouped into blocks, one record per
// function. Instruction selection makes it, the register allocator rewrites
// it and prints it as assembly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Registers the allocator hands out, and the ones it keeps for itself.
enum {
    XCC_ALLOCATABLE = 12,  // r0 to r11
    XCC_SPILL_TEMP_A = 12, // r12, r13: values of spilled operands
    XCC_SPILL_TEMP_B = 13,
    XCC_SCRATCH = 14,      // r14: addresses of spill slots, discarded results
    XCC_SP = 15,           // r15: the C stack pointer
};

// An operand of a template: a virtual register, or (after allocation) a
// physical one. Virtual registers are numbered from XCC_FIRST_VREG.
enum { XCC_FIRST_VREG = 16 };

enum XccOperandRole : uint8_t {
    XCC_USE = 1,
    XCC_DEF = 2,
};

// One machine instruction, or a short fixed sequence of them that must stay
// together (a compare and its branch, a conversion with its fix-up). The
// template is xcasm text in which {0}, {1}... stand for the registers in
// `regs` and {L} for a label private to this instance.
//
// Pseudo instructions the allocator expands once registers and the frame
// are known: see XccPseudo.
enum XccPseudo : uint8_t {
    XCC_PLAIN,
    XCC_CALL,        // a call to a module function: regs are the arguments (and
                     // the target for an indirect call), result in `result`
    XCC_FRAME_ADDR,  // regs[0] <- r15 + the offset of frame object `value`
    XCC_PROLOGUE,    // opens the frame
    XCC_EPILOGUE,    // closes it (before each return)
    XCC_JUMP,        // `text` ("jmp", "jeq", "jne", "jlt", "jge") to block `value`;
                     // the printer picks the jumps that fall through or chain
};

struct XccInstr {
    XccPseudo pseudo = XCC_PLAIN;
    std::string text;             // the template
    std::vector<int> regs;        // operand registers
    std::vector<uint8_t> roles;   // XccOperandRole bits, one per register
    // The template writes a def before it has read every use, so no def may
    // share a register with a use.
    bool early_clobber = false;
    // XCC_CALL: the callee's label ("" for an indirect call through the
    // last register), whether it returns a value, and the register that gets it.
    std::string callee;
    bool returns_value = false;
    int result = -1;
    int64_t value = 0;            // XCC_FRAME_ADDR: the frame object; XCC_JUMP: the block
    int64_t extra = 0;            // XCC_FRAME_ADDR: an offset within it
};

struct XccBlock {
    std::string label;
    std::vector<XccInstr> instrs;
    std::vector<int> successors;  // indices into XccFunction::blocks
    int loop_depth = 0;           // how many loops hold the block
};

// A piece of the frame: an alloca, a byval copy, a block of variable
// arguments, a spill slot.
struct XccFrameObject {
    uint32_t size = 0;
    uint32_t align = 1;
    uint32_t offset = 0;  // from r15, set by the allocator
};

struct XccFunction {
    std::string name;   // the C name
    std::string label;  // its label in the assembly
    std::vector<XccBlock> blocks;
    std::vector<XccFrameObject> frame;
    int vreg_count = XCC_FIRST_VREG;
    bool makes_calls = false;
    // A stream's code: no frame of its own on a stack (its objects live at
    // fixed addresses from r15 as set by the start), no return at the end.
    bool is_stream = false;
    uint32_t frame_size = 0;  // set by the allocator
    std::vector<std::string> callees;  // direct calls, for the stack estimate
    bool calls_indirectly = false;
    // Calls a native that calls back into the module (qsort, bsearch).
    bool calls_back = false;
    // A function that can never be running twice at once keeps its spilled
    // values at fixed addresses from this constant (one instruction to load
    // or store one, against three in the frame); "" for the frame.
    std::string static_slots;
    uint32_t static_slot_bytes = 0;  // set by the allocator
};

// Allocates registers and writes the function as assembly text. The stack's
// lowest allowed address is the constant named by stack_limit_name.
std::string xcc_allocate_and_print(XccFunction* function, const std::string& stack_limit_name);
// The printed function without the compares whose result the flags already
// hold (xcc_flags.cpp).
std::string xcc_reuse_flags(const std::string& code);
