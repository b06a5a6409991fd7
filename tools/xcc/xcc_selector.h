// The instruction selector's state and its parts, shared by the files that
// select: xcc_isel.cpp (the function, values, memory, arithmetic, control
// flow), xcc_isel_calls.cpp (calls, natives, the server), xcc_isel_intrinsics.cpp
// and xcc_frame.cpp (where the allocas go).
//
// Values live in registers with their meaning in the low bytes of an
// integer's container (1, 2, 4 or 8 bytes); the bits above an odd width
// (i1, i24, i48...) are left as they fall and are cleaned only where they
// matter: compares, division, right shifts, extensions, conversions.
#pragma once
// Private to the selector's files, which all speak LLVM: hence the using.

#include <llvm/IR/Constants.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GetElementPtrTypeIterator.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/CFG.h>

#include <map>
#include <set>

#include "xcc_backend.h"
#include "xcc_machine.h"

using namespace llvm;


// The server natives that a client module's u3d_server_call and
// u3d_server_send reach, and where the server's session code receives a
// block sent with the second (in the session instance's memory; the server
// refuses a text longer than 4096 bytes).
enum { SERVER_MESSAGE_NATIVE = 133, SERVER_SEND_NATIVE = 134, SERVER_TEXT_BUFFER = 8192 };
// Native numbers of the C library functions the back end calls itself.
enum { NATIVE_FMOD = 34, NATIVE_SQRT = 30, NATIVE_FLOOR = 33, NATIVE_CEIL = 31, NATIVE_POW = 29,
       NATIVE_MEMMOVE = 97, NATIVE_MEMSET = 114, NATIVE_EXP = 23, NATIVE_LOG = 26,
       NATIVE_LOG10 = 27, NATIVE_SIN = 18, NATIVE_COS = 17, NATIVE_BSEARCH = 90, NATIVE_QSORT = 91 };

inline const char* const kTrap = "load.1 r14, [0xffffffff]";

inline std::string sz(unsigned bytes) { return "." + std::to_string(bytes); }

inline unsigned log2_size(unsigned bytes) { return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3; }

// Kinds of the conversion instruction's mode byte.
enum { CVT_UNSIGNED = 0, CVT_SIGNED = 1, CVT_FLOAT = 3 };

struct XccSelector {
    Function& fn;
    const XccSymbols& symbols;
    const XccOptions& options;
    const DataLayout& layout;
    XccFunction out;
    std::map<const Value*, int> vreg_of;
    std::map<const BasicBlock*, int> block_index;
    std::map<const AllocaInst*, int> frame_object;  // offset in the allocas' region
    std::vector<AllocaInst*> allocas;
    std::set<int> clean_bools;  // i1 values whose low byte is exactly 0 or 1
    int va_pointer = -1;
    std::map<std::string, int> constant_vregs;  // by their instruction
    std::vector<XccInstr> hoisted;              // goes to the entry        // a variadic function's block of extra arguments
    XccBlock* current = nullptr;
    const Instruction* at = nullptr;

    XccSelector(Function& f, const XccSymbols& s, const XccOptions& o)
        : fn(f), symbols(s), options(o), layout(f.getParent()->getDataLayout()) {}

    [[noreturn]] void fail(const std::string& message) { xcc_fail(at, message); }

    int new_vreg() { return out.vreg_count++; }

    void emit(const std::string& text, std::vector<int> regs = {}, std::vector<uint8_t> roles = {},
              bool early_clobber = false) {
        XccInstr instr;
        instr.text = text;
        instr.regs = std::move(regs);
        instr.roles = std::move(roles);
        instr.early_clobber = early_clobber;
        current->instrs.push_back(std::move(instr));
    }
    // "op d, s" with d read and written.
    void op2(const std::string& mnemonic, int d, int s) {
        emit(mnemonic + " {0}, {1}", {d, s}, {XCC_USE | XCC_DEF, XCC_USE});
    }
    void op1(const std::string& mnemonic, int d) { emit(mnemonic + " {0}", {d}, {XCC_USE | XCC_DEF}); }
    int copy_of(int s) {
        int d = new_vreg();
        emit("mov.8 {0}, {1}", {d, s}, {XCC_DEF, XCC_USE});
        return d;
    }
    // Constants are made once, at the function's entry, and only read: a
    // loop then finds its constants in registers. One that has to give its
    // register up is made again where it is used (the allocator
    // rematerialises it), so this costs nothing when registers run out.
    int shared_constant(const std::string& text) {
        auto found = constant_vregs.find(text);
        if (found != constant_vregs.end()) return found->second;
        int d = new_vreg();
        XccInstr instr;
        instr.text = text;
        instr.regs = {d};
        instr.roles = {XCC_DEF};
        hoisted.push_back(instr);
        constant_vregs[text] = d;
        return d;
    }
    int constant(int64_t value, unsigned bytes = 8) {
        return shared_constant("movi" + sz(bytes) + " {0}, " + std::to_string(value));
    }
    int symbol_constant(const std::string& expression) { return shared_constant("movi.4 {0}, " + expression); }
    // A constant the code goes on to change.
    int fresh_constant(int64_t value, unsigned bytes = 8) {
        int d = new_vreg();
        emit("movi" + sz(bytes) + " {0}, " + std::to_string(value), {d}, {XCC_DEF});
        return d;
    }

    // ---- types -------------------------------------------------------------

    unsigned bits_of(Type* type) {
        if (type->isIntegerTy()) {
            unsigned bits = type->getIntegerBitWidth();
            if (bits > 64) fail("integers wider than 64 bits are not supported");
            return bits;
        }
        if (type->isPointerTy()) return 32;
        if (type->isFloatTy()) return 32;
        if (type->isDoubleTy()) return 64;
        std::string name;
        raw_string_ostream stream(name);
        type->print(stream);
        fail("values of type " + stream.str() + " are not supported");
    }
    unsigned bytes_of(Type* type) {
        unsigned bits = bits_of(type);
        return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8;
    }
    static bool exact(unsigned bits) { return bits == 8 || bits == 16 || bits == 32 || bits == 64; }

    // ---- operands ----------------------------------------------------------

    bool constant_text(const Constant* c, std::string* text) {
        return xcc_constant_text(c, symbols, layout, text);
    }
    int get(Value* v) {
        if (auto* alloca = dyn_cast<AllocaInst>(v)) {
            auto found = frame_object.find(alloca);
            if (found != frame_object.end()) {
                int d = new_vreg();
                XccInstr instr;
                instr.pseudo = XCC_FRAME_ADDR;
                instr.regs = {d};
                instr.roles = {XCC_DEF};
                instr.value = 0;  // the allocas' region
                instr.extra = found->second;
                current->instrs.push_back(instr);
                return d;
            }
        }
        auto found = vreg_of.find(v);
        if (found != vreg_of.end()) return found->second;
        if (auto* c = dyn_cast<Constant>(v)) {
            if (auto* f = dyn_cast<Function>(v); f && xcc_native_index(*f) >= 0 && f->isVarArg())
                fail("the address of the variadic library function " + f->getName().str() +
                     " cannot be taken");
            std::string text;
            if (!constant_text(c, &text)) {
                // An expression of constants (a compare of two addresses):
                // computed by instructions like any other value.
                auto* e = dyn_cast<ConstantExpr>(c);
                if (!e || !at) fail("a constant expression the back end cannot place");
                Instruction* computed = e->getAsInstruction(const_cast<Instruction*>(at));
                const Instruction* saved = at;
                select(*computed);
                at = saved;
                auto done = vreg_of.find(computed);
                if (done == vreg_of.end()) fail("a constant expression the back end cannot place");
                return done->second;
            }
            if (isa<GlobalValue>(c) || isa<ConstantExpr>(c)) return symbol_constant(text);
            unsigned bytes = v->getType()->isIntegerTy() || v->getType()->isFloatingPointTy()
                                 ? bytes_of(v->getType())
                                 : 4;
            int d = constant(std::stoll(text), bytes);
            if (v->getType()->isIntegerTy(1)) clean_bools.insert(d);
            return d;
        }
        fail("a value the back end does not know");
    }


    // A copy of v with the bits above `bits` cleared (unsigned) or copies of
    // the sign bit (signed), through the container's bytes.
    int normalized(int v, unsigned bits, bool is_signed) {
        if (exact(bits)) return v;
        int d = copy_of(v);
        if (bits < 32) {
            emit(std::string(is_signed ? "bexts" : "bext") + " {0}, 0, " + std::to_string(bits), {d},
                 {XCC_USE | XCC_DEF});
            return d;
        }
        int count = constant(64 - bits, 1);
        op2("shl.8", d, count);
        return is_signed ? arithmetic_shift_right(d, count, 8, 64) : (op2("shr.8", d, count), d);
    }
    int arithmetic_shift_right(int a, int count, unsigned bytes, unsigned bits) {
        int sign = copy_of(a);
        op2("shr" + sz(bytes), sign, constant(bits - 1, 1));
        op1("neg" + sz(bytes), sign);  // 0 or all ones
        int d = copy_of(a);
        op2("xor" + sz(bytes), d, sign);
        op2("shr" + sz(bytes), d, count);
        op2("xor" + sz(bytes), d, sign);
        return d;
    }
    // v (of `bits` bits) widened to all 8 bytes.
    int widened(int v, unsigned bits, bool is_signed) {
        if (bits == 64) return v;
        if (is_signed) {
            int d = new_vreg();
            if (bits < 32) {
                int t = copy_of(v);
                emit("bexts {0}, 0, " + std::to_string(bits), {t}, {XCC_USE | XCC_DEF});
                v = t;
                bits = 32;
            }
            if (bits == 32) {
                emit("push.4 {0}\ncvt 0xc9\npop.8 {1}", {v, d}, {XCC_USE, XCC_DEF});
                return d;
            }
            return normalized(v, bits, true);
        }
        if (bits > 32) return normalized(v, bits, false);
        int t = v;
        if (bits < 32) {
            t = copy_of(v);
            emit("bext {0}, 0, " + std::to_string(bits), {t}, {XCC_USE | XCC_DEF});
        }
        int d = fresh_constant(0, 8);
        op2("mov.4", d, t);
        return d;
    }
    int clean_bool(int v) {
        if (clean_bools.count(v)) return v;
        int d = copy_of(v);
        emit("bext {0}, 0, 1", {d}, {XCC_USE | XCC_DEF});
        clean_bools.insert(d);
        return d;
    }

    // ---- compares ----------------------------------------------------------

    // The compare instruction and the jump taken when the predicate holds.
    struct Condition {
        std::string compare;  // "cmps.4 {0}, {1}" with the operands in regs
        std::vector<int> regs;
        std::string jump;     // "jeq", "jne", "jlt", "jge"
        int constant = -1;    // 0 or 1 when the predicate does not depend on the operands
    };
    Condition condition_of(CmpInst* cmp) {
        Condition c;
        Type* type = cmp->getOperand(0)->getType();
        if (auto* icmp = dyn_cast<ICmpInst>(cmp)) {
            unsigned bits = bits_of(type), bytes = bytes_of(type);
            bool is_signed = icmp->isSigned();
            int a = normalized(get(cmp->getOperand(0)), bits, is_signed);

            std::string family = (is_signed ? "cmps" : "cmpu") + sz(bytes);
            bool swap = false;
            switch (icmp->getPredicate()) {
            case CmpInst::ICMP_EQ: c.jump = "jeq"; break;
            case CmpInst::ICMP_NE: c.jump = "jne"; break;
            case CmpInst::ICMP_SLT: case CmpInst::ICMP_ULT: c.jump = "jlt"; break;
            case CmpInst::ICMP_SGE: case CmpInst::ICMP_UGE: c.jump = "jge"; break;
            case CmpInst::ICMP_SGT: case CmpInst::ICMP_UGT: c.jump = "jlt"; swap = true; break;
            case CmpInst::ICMP_SLE: case CmpInst::ICMP_ULE: c.jump = "jge"; swap = true; break;
            default: fail("an integer compare the back end does not know");
            }
            // Against zero, a test sets the flags as the compare would.
            if (auto* k = dyn_cast<ConstantInt>(cmp->getOperand(1)); k && k->isZero() && !swap) {
                c.compare = (is_signed ? "tests" : "testz") + sz(bytes) + " {0}";
                c.regs = {a};
                return c;
            }
            int b = normalized(get(cmp->getOperand(1)), bits, is_signed);
            c.compare = family + " {0}, {1}";
            c.regs = swap ? std::vector<int>{b, a} : std::vector<int>{a, b};
            return c;
        }
        auto* fcmp = cast<FCmpInst>(cmp);
        unsigned bytes = bytes_of(type);
        bool swap = false;
        switch (fcmp->getPredicate()) {
        case CmpInst::FCMP_OEQ: case CmpInst::FCMP_UEQ: c.jump = "jeq"; break;
        case CmpInst::FCMP_ONE: case CmpInst::FCMP_UNE: c.jump = "jne"; break;
        case CmpInst::FCMP_OLT: case CmpInst::FCMP_ULT: c.jump = "jlt"; break;
        case CmpInst::FCMP_OGE: case CmpInst::FCMP_UGE: c.jump = "jge"; break;
        case CmpInst::FCMP_OGT: case CmpInst::FCMP_UGT: c.jump = "jlt"; swap = true; break;
        case CmpInst::FCMP_OLE: case CmpInst::FCMP_ULE: c.jump = "jge"; swap = true; break;
        // The VM's floats have no NaN: every pair is ordered.
        case CmpInst::FCMP_ORD: case CmpInst::FCMP_TRUE: c.constant = 1; return c;
        case CmpInst::FCMP_UNO: case CmpInst::FCMP_FALSE: c.constant = 0; return c;
        default: fail("a float compare the back end does not know");
        }
        int a = get(cmp->getOperand(0)), b = get(cmp->getOperand(1));
        c.compare = "fcmp" + sz(bytes) + " {0}, {1}";
        c.regs = swap ? std::vector<int>{b, a} : std::vector<int>{a, b};
        return c;
    }
    static std::string inverse(const std::string& jump) {
        return jump == "jeq" ? "jne" : jump == "jne" ? "jeq" : jump == "jlt" ? "jge" : "jlt";
    }
    // Conditions that are never made into a 0 or 1: their uses, all in
    // their block, compare and jump again (xcc_isel_conditions.cpp).
    std::map<const Value*, bool> deferred_known;
    int labels_made = 0;
    bool deferred(const Value* v);
    std::string new_label() { return out.label + "_c" + std::to_string(labels_made++); }
    void branch_on(Value* condition, bool when, const std::string& label);
    bool select_deferred_use(Instruction& instruction);
    int materialize(const Condition& c) {
        int d = new_vreg();
        if (c.constant >= 0) {
            emit("movi.1 {0}, " + std::to_string(c.constant), {d}, {XCC_DEF});
        } else {
            std::vector<int> regs = c.regs;
            std::vector<uint8_t> roles(regs.size(), XCC_USE);
            std::string result = "{" + std::to_string(regs.size()) + "}";
            regs.push_back(d);
            roles.push_back(XCC_DEF);
            std::string text =
                c.compare + "\nmovi.1 " + result + ", 1\n" + c.jump + " {L}\nmovi.1 " + result + ", 0\n{L}:";
            emit(text, regs, roles);
        }
        clean_bools.insert(d);
        return d;
    }

    // ---- blocks and phis ---------------------------------------------------

    const std::string& label_of(const BasicBlock* block) {
        return out.blocks[(size_t)block_index.at(block)].label;
    }
    void phi_copies(BasicBlock* from) {
        std::vector<std::pair<int, int>> moves;
        for (BasicBlock* successor : successors(from)) {
            for (PHINode& phi : successor->phis()) {
                Value* incoming = phi.getIncomingValueForBlock(from);
                int t = new_vreg();
                int v = get(incoming);
                emit("mov.8 {0}, {1}", {t, v}, {XCC_DEF, XCC_USE});
                if (clean_bools.count(v)) clean_bools.insert(t);
                moves.push_back({vreg_of.at(&phi), t});
            }
        }
        for (auto& [phi, t] : moves) emit("mov.8 {0}, {1}", {phi, t}, {XCC_DEF, XCC_USE});
    }
    void jump(const std::string& mnemonic, const BasicBlock* target) {
        XccInstr instr;
        instr.pseudo = XCC_JUMP;
        instr.text = mnemonic;
        instr.value = block_index.at(target);
        current->instrs.push_back(instr);
    }
    void jump_to(const BasicBlock* target) { jump("jmp", target); }

    // ---- the function ------------------------------------------------------

    void select_function();
    void place_allocas();
    void select(Instruction& instruction);
    void select_terminator(Instruction& instruction);
    void select_call(CallBase& call);
    void select_intrinsic(IntrinsicInst& call);
    void select_native(CallBase& call, int index);
    void select_server_call(CallBase& call);
    void select_server_send(CallBase& call);
    void select_switch(SwitchInst& sw);
    int address_of(GetElementPtrInst& gep);
    int load(Type* type, int address, unsigned bytes_in_memory);
    void store(int value, int address, unsigned bytes_in_memory);
    int convert(int v, unsigned from_bytes, unsigned from_kind, unsigned to_bytes, unsigned to_kind);
    int float_to_int(int v, unsigned from_bytes, unsigned to_bytes);
    int memory_block(int bytes, int align);
    void call_native_values(int index, const std::vector<std::pair<int, unsigned>>& args, int result);
};
