// Instruction selection: LLVM IR of one function to machine instructions on
// virtual registers (xcc_machine.h).
//
// Values live in registers with their meaning in the low bytes of an
// integer's container (1, 2, 4 or 8 bytes); the bits above an odd width
// (i1, i24, i48...) are left as they fall and are cleaned only where they
// matter: compares, division, right shifts, extensions, conversions.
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

namespace {

// The server natives that a client module's u3d_server_call and
// u3d_server_send reach, and where the server's session code receives a
// block sent with the second (in the session instance's memory; the server
// refuses a text longer than 4096 bytes).
enum { SERVER_MESSAGE_NATIVE = 133, SERVER_SEND_NATIVE = 134, SERVER_TEXT_BUFFER = 8192 };
// Native numbers of the C library functions the back end calls itself.
enum { NATIVE_FMOD = 34, NATIVE_SQRT = 30, NATIVE_FLOOR = 33, NATIVE_CEIL = 31, NATIVE_POW = 29,
       NATIVE_MEMMOVE = 97, NATIVE_MEMSET = 114, NATIVE_EXP = 23, NATIVE_LOG = 26,
       NATIVE_LOG10 = 27, NATIVE_SIN = 18, NATIVE_COS = 17, NATIVE_BSEARCH = 90, NATIVE_QSORT = 91 };

const char* const kTrap = "load.1 r14, [0xffffffff]";

std::string sz(unsigned bytes) { return "." + std::to_string(bytes); }

unsigned log2_size(unsigned bytes) { return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3; }

struct Selector {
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
    int va_pointer = -1;        // a variadic function's block of extra arguments
    XccBlock* current = nullptr;
    const Instruction* at = nullptr;

    Selector(Function& f, const XccSymbols& s, const XccOptions& o)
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
    int constant(int64_t value, unsigned bytes = 8) {
        int d = new_vreg();
        emit("movi" + sz(bytes) + " {0}, " + std::to_string(value), {d}, {XCC_DEF});
        return d;
    }
    int symbol_constant(const std::string& expression) {
        int d = new_vreg();
        emit("movi.4 {0}, " + expression, {d}, {XCC_DEF});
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
        int d = constant(0, 8);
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
            int b = normalized(get(cmp->getOperand(1)), bits, is_signed);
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
    int materialize(const Condition& c) {
        int d = new_vreg();
        if (c.constant >= 0) {
            emit("movi.1 {0}, " + std::to_string(c.constant), {d}, {XCC_DEF});
        } else {
            std::vector<int> regs = c.regs;
            regs.push_back(d);
            std::string text = c.compare + "\nmovi.1 {2}, 1\n" + c.jump + " {L}\nmovi.1 {2}, 0\n{L}:";
            emit(text, regs, {XCC_USE, XCC_USE, XCC_DEF});
        }
        clean_bools.insert(d);
        return d;
    }

    // ---- blocks and phis ---------------------------------------------------

    const std::string& label_of(const BasicBlock* block) {
        return out.blocks[(size_t)block_index.at(block)].label;
    }
    bool is_next(const BasicBlock* block) {
        return block_index.at(block) == (int)(current - out.blocks.data()) + 1;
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
    void jump_to(const BasicBlock* target) {
        if (!is_next(target)) emit("jmp " + label_of(target));
    }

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

void Selector::select_function() {
    out.name = fn.getName().str();
    out.label = symbols.names.at(&fn);
    out.is_stream = options.kind == XCC_STREAM;
    int index = 0;
    for (BasicBlock& block : fn) {
        block_index[&block] = index;
        XccBlock b;
        b.label = out.label + "_b" + std::to_string(index);
        out.blocks.push_back(b);
        ++index;
    }
    DominatorTree dominator_tree(fn);
    LoopInfo loops(dominator_tree);
    for (BasicBlock& block : fn) {
        XccBlock& b = out.blocks[(size_t)block_index[&block]];
        for (BasicBlock* s : successors(&block)) b.successors.push_back(block_index[s]);
        b.loop_depth = (int)loops.getLoopDepth(&block);
    }
    // Frame objects for the allocas of fixed size; phis get their registers
    // up front, since their copies are made in the predecessors.
    for (BasicBlock& block : fn)
        for (Instruction& instruction : block) {
            at = &instruction;
            if (auto* alloca = dyn_cast<AllocaInst>(&instruction)) {
                auto* count = dyn_cast<ConstantInt>(alloca->getArraySize());
                if (!count || &block != &fn.getEntryBlock())
                    fail("variable-length arrays and alloca() of a size known only at run time are not supported");
                allocas.push_back(alloca);
            } else if (isa<PHINode>(&instruction)) {
                vreg_of[&instruction] = new_vreg();
            }
        }
    place_allocas();
    current = &out.blocks[0];
    XccInstr prologue;
    prologue.pseudo = XCC_PROLOGUE;
    current->instrs.push_back(prologue);
    for (Argument& argument : fn.args()) {
        int v = new_vreg();
        vreg_of[&argument] = v;
        if (!out.is_stream) emit("pop.8 {0}", {v}, {XCC_DEF});
    }
    if (fn.isVarArg()) {
        va_pointer = new_vreg();
        emit("pop.8 {0}", {va_pointer}, {XCC_DEF});
    }
    // Dominators first, so that every value is selected before its uses.
    ReversePostOrderTraversal<Function*> dominators_first(&fn);
    for (BasicBlock* block_pointer : dominators_first) {
        BasicBlock& block = *block_pointer;
        current = &out.blocks[(size_t)block_index[&block]];
        for (Instruction& instruction : block) {
            at = &instruction;
            if (instruction.isTerminator())
                select_terminator(instruction);
            else
                select(instruction);
        }
    }
}

// The allocas share one region of the frame: two whose lifetimes (between
// their lifetime markers) never meet may take the same bytes, so the
// buffers of functions inlined into different branches cost only the
// largest. An alloca without markers meets every other.
void Selector::place_allocas() {
    size_t n = allocas.size();
    std::map<const Value*, size_t> index;
    for (size_t i = 0; i < n; ++i) index[allocas[i]] = i;
    std::vector<bool> marked(n, false);
    auto marker_of = [&](const Instruction& instruction, bool* starts) -> long {
        auto* intrinsic = dyn_cast<IntrinsicInst>(&instruction);
        if (!intrinsic) return -1;
        Intrinsic::ID id = intrinsic->getIntrinsicID();
        if (id != Intrinsic::lifetime_start && id != Intrinsic::lifetime_end) return -1;
        auto found = index.find(intrinsic->getArgOperand(1)->stripPointerCasts());
        if (found == index.end()) return -1;
        *starts = id == Intrinsic::lifetime_start;
        return (long)found->second;
    };
    for (BasicBlock& block : fn)
        for (Instruction& instruction : block) {
            bool starts;
            long a = marker_of(instruction, &starts);
            if (a >= 0) marked[(size_t)a] = true;
        }
    std::vector<std::vector<bool>> meets(n, std::vector<bool>(n, false));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (!marked[i] || !marked[j]) meets[i][j] = true;
    // Which marked allocas may be live where: forward over the blocks.
    std::map<const BasicBlock*, std::vector<bool>> live_out;
    for (BasicBlock& block : fn) live_out[&block] = std::vector<bool>(n, false);
    auto walk = [&](BasicBlock& block, bool record) {
        std::vector<bool> live(n, false);
        for (BasicBlock* p : predecessors(&block))
            for (size_t i = 0; i < n; ++i)
                if (live_out[p][i]) live[i] = true;
        if (record)
            for (size_t i = 0; i < n; ++i)
                for (size_t j = 0; j < n; ++j)
                    if (live[i] && live[j]) meets[i][j] = true;
        for (Instruction& instruction : block) {
            bool starts;
            long a = marker_of(instruction, &starts);
            if (a < 0) continue;
            if (starts) {
                if (record)
                    for (size_t j = 0; j < n; ++j)
                        if (live[j]) meets[(size_t)a][j] = meets[j][(size_t)a] = true;
                live[(size_t)a] = true;
            } else {
                live[(size_t)a] = false;
            }
        }
        return live;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (BasicBlock& block : fn) {
            std::vector<bool> out_now = walk(block, false);
            if (out_now != live_out[&block]) {
                live_out[&block] = out_now;
                changed = true;
            }
        }
    }
    for (BasicBlock& block : fn) walk(block, true);

    // Largest first, each at the lowest offset clear of those it meets.
    std::vector<size_t> order(n);
    std::vector<uint32_t> size(n), align(n), offset(n, 0);
    for (size_t i = 0; i < n; ++i) {
        order[i] = i;
        auto* count = cast<ConstantInt>(allocas[i]->getArraySize());
        size[i] = (uint32_t)(layout.getTypeAllocSize(allocas[i]->getAllocatedType()) * count->getZExtValue());
        align[i] = std::min<uint32_t>(8, std::max<uint32_t>(4, (uint32_t)allocas[i]->getAlign().value()));
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
    std::vector<size_t> placed;
    uint32_t extent = 0;
    for (size_t i : order) {
        uint32_t at = 0;
        for (bool moved = true; moved;) {
            moved = false;
            at = (at + align[i] - 1) / align[i] * align[i];
            for (size_t j : placed)
                if (meets[i][j] && at < offset[j] + size[j] && offset[j] < at + std::max<uint32_t>(size[i], 1)) {
                    at = offset[j] + size[j];
                    moved = true;
                }
        }
        offset[i] = at;
        placed.push_back(i);
        extent = std::max(extent, at + size[i]);
        frame_object[allocas[i]] = (int)at;
    }
    // Object 0 is the region, even when empty, so that indices stay put.
    out.frame.insert(out.frame.begin(), XccFrameObject{extent, 8, 0});
}

int Selector::memory_block(int bytes, int align) {
    out.frame.push_back(XccFrameObject{(uint32_t)bytes, (uint32_t)align, 0});
    int d = new_vreg();
    XccInstr instr;
    instr.pseudo = XCC_FRAME_ADDR;
    instr.regs = {d};
    instr.roles = {XCC_DEF};
    instr.value = (int64_t)out.frame.size() - 1;
    current->instrs.push_back(instr);
    return d;
}

// ---- memory ----------------------------------------------------------------

int Selector::load(Type* type, int address, unsigned bytes_in_memory) {
    (void)type;
    int d = new_vreg();
    if (bytes_in_memory == 1 || bytes_in_memory == 2 || bytes_in_memory == 4 || bytes_in_memory == 8) {
        emit("load" + sz(bytes_in_memory) + " {0}, [{1}]", {d, address}, {XCC_DEF, XCC_USE});
        return d;
    }
    // 3, 5, 6 or 7 bytes (a bit field's storage): piece by piece, never
    // reading a byte beyond the object.
    emit("movi.8 {0}, 0", {d}, {XCC_DEF});
    unsigned done = 0;
    while (done < bytes_in_memory) {
        unsigned piece = bytes_in_memory - done >= 4 ? 4 : bytes_in_memory - done >= 2 ? 2 : 1;
        int at_piece = copy_of(address);
        if (done) op2("add.4", at_piece, constant(done, 4));
        int value = constant(0, 8);
        emit("load" + sz(piece) + " {0}, [{1}]", {value, at_piece}, {XCC_USE | XCC_DEF, XCC_USE});
        if (done) op2("shl.8", value, constant(8 * done, 1));
        op2("or.8", d, value);
        done += piece;
    }
    return d;
}

void Selector::store(int value, int address, unsigned bytes_in_memory) {
    if (bytes_in_memory == 1 || bytes_in_memory == 2 || bytes_in_memory == 4 || bytes_in_memory == 8) {
        emit("store" + sz(bytes_in_memory) + " [{0}], {1}", {address, value}, {XCC_USE, XCC_USE});
        return;
    }
    unsigned done = 0;
    while (done < bytes_in_memory) {
        unsigned piece = bytes_in_memory - done >= 4 ? 4 : bytes_in_memory - done >= 2 ? 2 : 1;
        int at_piece = copy_of(address);
        int part = value;
        if (done) {
            op2("add.4", at_piece, constant(done, 4));
            part = copy_of(value);
            op2("shr.8", part, constant(8 * done, 1));
        }
        emit("store" + sz(piece) + " [{0}], {1}", {at_piece, part}, {XCC_USE, XCC_USE});
        done += piece;
    }
}

int Selector::address_of(GetElementPtrInst& gep) {
    int address = -1;
    int64_t offset = 0;
    Value* base = gep.getPointerOperand();
    std::string base_text;
    bool symbolic = isa<Constant>(base) && constant_text(cast<Constant>(base), &base_text) &&
                    !isa<ConstantPointerNull>(base);
    for (gep_type_iterator it = gep_type_begin(gep), end = gep_type_end(gep); it != end; ++it) {
        Value* index = it.getOperand();
        if (StructType* structure = it.getStructTypeOrNull()) {
            unsigned field = (unsigned)cast<ConstantInt>(index)->getZExtValue();
            offset += (int64_t)layout.getStructLayout(structure)->getElementOffset(field);
            continue;
        }
        int64_t scale = (int64_t)layout.getTypeAllocSize(it.getIndexedType());
        if (auto* c = dyn_cast<ConstantInt>(index)) {
            offset += c->getSExtValue() * scale;
            continue;
        }
        unsigned bits = bits_of(index->getType());
        int term = copy_of(get(index));
        if (bits < 32)
            emit("bexts {0}, 0, " + std::to_string(bits), {term}, {XCC_USE | XCC_DEF});
        if (scale != 1) op2("mulu.4", term, constant(scale, 4));
        if (address < 0) {
            address = term;
        } else {
            op2("add.4", address, term);
        }
    }
    if (address < 0) {
        if (symbolic) {
            std::string text = offset ? "(" + base_text + " + " + std::to_string(offset) + ")" : base_text;
            return symbol_constant(text);
        }
        address = copy_of(get(base));
    } else {
        op2("add.4", address, get(base));
    }
    if (offset) op2("add.4", address, constant((int32_t)offset, 4));
    return address;
}

// ---- conversions -----------------------------------------------------------

// Kinds of the conversion instruction's mode byte.
enum { CVT_UNSIGNED = 0, CVT_SIGNED = 1, CVT_FLOAT = 3 };

int Selector::convert(int v, unsigned from_bytes, unsigned from_kind, unsigned to_bytes, unsigned to_kind) {
    unsigned mode = from_kind | log2_size(from_bytes) << 2 | (to_kind == CVT_FLOAT ? 3u : 0u) << 4 |
                    log2_size(to_bytes) << 6;
    int d = new_vreg();
    char text[64];
    snprintf(text, sizeof text, "push.8 {0}\ncvt 0x%02x\npop.8 {1}", mode);
    emit(text, {v, d}, {XCC_USE, XCC_DEF});
    return d;
}

// C truncates toward zero; the conversion floors. A negative value that is
// not whole comes out one too low.
int Selector::float_to_int(int v, unsigned from_bytes, unsigned to_bytes) {
    unsigned to_mode = log2_size(to_bytes);
    unsigned mode_down = CVT_FLOAT | log2_size(from_bytes) << 2 | to_mode << 6;
    unsigned mode_back = CVT_SIGNED | to_mode << 2 | 3u << 4 | log2_size(from_bytes) << 6;
    int d = new_vreg();
    char text[256];
    snprintf(text, sizeof text,
             "push.8 {0}\ncvt 0x%02x\npop.8 {1}\npush.8 {1}\ncvt 0x%02x\npop.8 r14\n"
             "fcmp.%u r14, {0}\njeq {L}\ntests.%u {0}\njge {L}\ninc.%u {1}\n{L}:",
             mode_down, mode_back, from_bytes, from_bytes, to_bytes);
    emit(text, {v, d}, {XCC_USE, XCC_DEF}, true);
    return d;
}

// ---- instructions ----------------------------------------------------------

void Selector::select(Instruction& instruction) {
    Type* type = instruction.getType();
    auto define = [&](int v) { vreg_of[&instruction] = v; };
    switch (instruction.getOpcode()) {
    case Instruction::PHI:
    case Instruction::Alloca:
        return;
    case Instruction::Add: case Instruction::Sub: case Instruction::Mul:
    case Instruction::And: case Instruction::Or: case Instruction::Xor:
    case Instruction::Shl: {
        static const std::map<unsigned, std::string> names = {
            {Instruction::Add, "add"}, {Instruction::Sub, "sub"}, {Instruction::Mul, "muls"},
            {Instruction::And, "and"}, {Instruction::Or, "or"},   {Instruction::Xor, "xor"},
            {Instruction::Shl, "shl"}};
        unsigned bytes = bytes_of(type);
        unsigned op = instruction.getOpcode();
        if (auto* k = dyn_cast<ConstantInt>(instruction.getOperand(1));
            k && (op == Instruction::Add || op == Instruction::Sub) && (k->isOne() || k->isMinusOne())) {
            bool up = (op == Instruction::Add) == k->isOne();
            int d = copy_of(get(instruction.getOperand(0)));
            op1((up ? "inc" : "dec") + sz(bytes), d);
            define(d);
            return;
        }
        int a = get(instruction.getOperand(0)), b = get(instruction.getOperand(1));
        int d = copy_of(a);
        op2(names.at(instruction.getOpcode()) + sz(bytes), d, b);
        if (type->isIntegerTy(1) && (op == Instruction::And || op == Instruction::Or) &&
            clean_bools.count(a) && clean_bools.count(b))
            clean_bools.insert(d);
        define(d);
        return;
    }
    case Instruction::LShr: case Instruction::UDiv: case Instruction::URem:
    case Instruction::AShr: case Instruction::SDiv: case Instruction::SRem: {
        unsigned op = instruction.getOpcode();
        bool is_signed = op == Instruction::AShr || op == Instruction::SDiv || op == Instruction::SRem;
        unsigned bits = bits_of(type), bytes = bytes_of(type);
        int a = normalized(get(instruction.getOperand(0)), bits, is_signed);
        if (op == Instruction::AShr) {
            auto* count = dyn_cast<ConstantInt>(instruction.getOperand(1));
            unsigned width = bytes * 8;
            if (count && bytes <= 4 && count->getZExtValue() > 0 && count->getZExtValue() < width) {
                unsigned s = (unsigned)count->getZExtValue();
                int d = copy_of(a);
                emit("bexts {0}, " + std::to_string(s) + ", " + std::to_string(width - s), {d},
                     {XCC_USE | XCC_DEF});
                define(d);
            } else {
                define(arithmetic_shift_right(a, get(instruction.getOperand(1)), bytes, width));
            }
            return;
        }
        int b = get(instruction.getOperand(1));
        if (op != Instruction::LShr) b = normalized(b, bits, is_signed);
        static const std::map<unsigned, std::string> names = {
            {Instruction::LShr, "shr"}, {Instruction::UDiv, "divu"}, {Instruction::URem, "modu"},
            {Instruction::SDiv, "divs"}, {Instruction::SRem, "rems"}};
        int d = copy_of(a);
        op2(names.at(op) + sz(bytes), d, b);
        define(d);
        return;
    }
    case Instruction::FNeg: {
        int d = copy_of(get(instruction.getOperand(0)));
        op1("fneg" + sz(bytes_of(type)), d);
        define(d);
        return;
    }
    case Instruction::FAdd: case Instruction::FSub: case Instruction::FMul: case Instruction::FDiv: {
        static const std::map<unsigned, std::string> names = {
            {Instruction::FAdd, "fadd"}, {Instruction::FSub, "fsub"}, {Instruction::FMul, "fmul"},
            {Instruction::FDiv, "fdiv"}};
        int d = copy_of(get(instruction.getOperand(0)));
        op2(names.at(instruction.getOpcode()) + sz(bytes_of(type)), d, get(instruction.getOperand(1)));
        define(d);
        return;
    }
    case Instruction::FRem: {
        unsigned bytes = bytes_of(type);
        int a = get(instruction.getOperand(0)), b = get(instruction.getOperand(1));
        if (bytes == 4) a = convert(a, 4, CVT_FLOAT, 8, CVT_FLOAT), b = convert(b, 4, CVT_FLOAT, 8, CVT_FLOAT);
        int d = new_vreg();
        call_native_values(NATIVE_FMOD, {{a, 8}, {b, 8}}, d);
        define(bytes == 4 ? convert(d, 8, CVT_FLOAT, 4, CVT_FLOAT) : d);
        return;
    }
    case Instruction::ICmp: case Instruction::FCmp: {
        // A compare whose only use is the branch right after it joins the branch.
        auto* branch = dyn_cast<BranchInst>(instruction.getNextNode());
        if (instruction.hasOneUse() && branch && branch->isConditional() &&
            branch->getCondition() == &instruction)
            return;
        define(materialize(condition_of(cast<CmpInst>(&instruction))));
        return;
    }
    case Instruction::Select: {
        int c = clean_bool(get(instruction.getOperand(0)));
        int d = copy_of(get(instruction.getOperand(2)));
        int a = get(instruction.getOperand(1));
        emit("testz.1 {1}\njeq {L}\nmov.8 {0}, {2}\n{L}:", {d, c, a}, {XCC_USE | XCC_DEF, XCC_USE, XCC_USE});
        define(d);
        return;
    }
    case Instruction::Trunc: case Instruction::BitCast: case Instruction::IntToPtr:
    case Instruction::Freeze: case Instruction::AddrSpaceCast:
        define(get(instruction.getOperand(0)));
        return;
    case Instruction::PtrToInt:
        define(bits_of(type) > 32 ? widened(get(instruction.getOperand(0)), 32, false)
                                  : get(instruction.getOperand(0)));
        return;
    case Instruction::ZExt: case Instruction::SExt: {
        bool is_signed = instruction.getOpcode() == Instruction::SExt;
        Type* from = instruction.getOperand(0)->getType();
        unsigned from_bits = bits_of(from), to_bytes = bytes_of(type);
        int v = get(instruction.getOperand(0));
        if (to_bytes == 8) {
            define(widened(v, from_bits, is_signed));
        } else {
            int d = copy_of(v);
            emit(std::string(is_signed ? "bexts" : "bext") + " {0}, 0, " + std::to_string(from_bits), {d},
                 {XCC_USE | XCC_DEF});
            define(d);
        }
        return;
    }
    case Instruction::SIToFP: case Instruction::UIToFP: {
        Type* from = instruction.getOperand(0)->getType();
        unsigned from_bits = bits_of(from);
        bool is_signed = instruction.getOpcode() == Instruction::SIToFP;
        int v = get(instruction.getOperand(0));
        unsigned to = bytes_of(type);
        if (!is_signed && from_bits == 64) {
            // Above 2^63: halve (keeping the lowest bit), convert, double.
            int d = new_vreg();
            unsigned mode = CVT_SIGNED | 3u << 2 | 3u << 4 | log2_size(to) << 6;
            char text[320];
            snprintf(text, sizeof text,
                     "tests.8 {0}\njlt {L}\npush.8 {0}\ncvt 0x%02x\npop.8 {1}\njmp {L}_done\n{L}:\n"
                     "mov.8 r14, {0}\nshr1.8 r14\npush.8 r14\nmov.8 r14, {0}\nmovi.8 {1}, 1\nand.8 r14, {1}\n"
                     "pop.8 {1}\nor.8 {1}, r14\npush.8 {1}\ncvt 0x%02x\npop.8 {1}\nfadd.%u {1}, {1}\n{L}_done:",
                     mode, mode, to);
            emit(text, {v, d}, {XCC_USE, XCC_DEF}, true);
            define(d);
            return;
        }
        int wide = widened(v, from_bits, is_signed);
        define(convert(wide, 8, CVT_SIGNED, to, CVT_FLOAT));
        return;
    }
    case Instruction::FPToSI: case Instruction::FPToUI: {
        unsigned from = bytes_of(instruction.getOperand(0)->getType());
        unsigned to = bytes_of(type);
        // Unsigned results come from the 8-byte signed conversion.
        bool is_signed = instruction.getOpcode() == Instruction::FPToSI;
        define(float_to_int(get(instruction.getOperand(0)), from, is_signed ? to : 8));
        return;
    }
    case Instruction::FPExt: case Instruction::FPTrunc:
        define(convert(get(instruction.getOperand(0)), bytes_of(instruction.getOperand(0)->getType()),
                       CVT_FLOAT, bytes_of(type), CVT_FLOAT));
        return;
    case Instruction::Load: {
        auto* l = cast<LoadInst>(&instruction);
        if (l->isAtomic()) fail("atomic operations are not supported");
        if (!type->isIntegerTy() && !type->isPointerTy() && !type->isFloatingPointTy())
            fail("a load of an aggregate value is not supported");
        define(load(type, get(l->getPointerOperand()), (unsigned)layout.getTypeStoreSize(type)));
        return;
    }
    case Instruction::Store: {
        auto* s = cast<StoreInst>(&instruction);
        if (s->isAtomic()) fail("atomic operations are not supported");
        Type* value_type = s->getValueOperand()->getType();
        if (!value_type->isIntegerTy() && !value_type->isPointerTy() && !value_type->isFloatingPointTy())
            fail("a store of an aggregate value is not supported");
        int value = get(s->getValueOperand());
        store(value, get(s->getPointerOperand()), (unsigned)layout.getTypeStoreSize(value_type));
        return;
    }
    case Instruction::GetElementPtr:
        define(address_of(*cast<GetElementPtrInst>(&instruction)));
        return;
    case Instruction::Call:
        select_call(*cast<CallBase>(&instruction));
        return;
    case Instruction::ExtractValue: {
        auto* e = cast<ExtractValueInst>(&instruction);
        auto found = vreg_of.find(e->getAggregateOperand());
        if (found == vreg_of.end() || e->getNumIndices() != 1) fail("aggregate values are not supported");
        define(found->second + (int)e->getIndices()[0]);
        return;
    }
    case Instruction::AtomicCmpXchg: case Instruction::AtomicRMW: case Instruction::Fence:
        fail("atomic operations are not supported");
    case Instruction::VAArg:
        fail("va_arg in this form is not supported");
    default:
        fail(std::string("the instruction '") + instruction.getOpcodeName() + "' is not supported");
    }
}

void Selector::select_terminator(Instruction& instruction) {
    if (auto* ret = dyn_cast<ReturnInst>(&instruction)) {
        // The result goes to r13 while the frame is still there: a spilled
        // result is read from the frame, which the epilogue gives back.
        int value = ret->getReturnValue() ? get(ret->getReturnValue()) : -1;
        if (value >= 0 && !out.is_stream) emit("mov.8 r13, {0}", {value}, {XCC_USE});
        XccInstr epilogue;
        epilogue.pseudo = XCC_EPILOGUE;
        current->instrs.push_back(epilogue);
        if (out.is_stream) return;
        emit(value >= 0 ? "retv.8 r13" : "ret");
        return;
    }
    if (auto* branch = dyn_cast<BranchInst>(&instruction)) {
        phi_copies(instruction.getParent());
        if (branch->isUnconditional()) {
            jump_to(branch->getSuccessor(0));
            return;
        }
        BasicBlock* yes = branch->getSuccessor(0);
        BasicBlock* no = branch->getSuccessor(1);
        Condition c;
        auto* cmp = dyn_cast<CmpInst>(branch->getCondition());
        if (cmp && cmp->hasOneUse() && cmp->getNextNode() == branch) {
            c = condition_of(cmp);
        } else {
            c.compare = "testz.1 {0}";
            c.regs = {clean_bool(get(branch->getCondition()))};
            c.jump = "jne";
        }
        if (c.constant >= 0) {
            jump_to(c.constant ? yes : no);
            return;
        }
        std::vector<uint8_t> roles(c.regs.size(), XCC_USE);
        if (is_next(yes)) {
            emit(c.compare + "\n" + inverse(c.jump) + " " + label_of(no), c.regs, roles);
        } else {
            emit(c.compare + "\n" + c.jump + " " + label_of(yes), c.regs, roles);
            jump_to(no);
        }
        return;
    }
    if (auto* sw = dyn_cast<SwitchInst>(&instruction)) {
        phi_copies(instruction.getParent());
        select_switch(*sw);
        return;
    }
    if (isa<UnreachableInst>(&instruction)) {
        emit(std::string(kTrap) + "   ; unreachable");
        return;
    }
    fail(std::string("the instruction '") + instruction.getOpcodeName() + "' is not supported");
}

void Selector::select_switch(SwitchInst& sw) {
    Type* type = sw.getCondition()->getType();
    unsigned bits = bits_of(type), bytes = bytes_of(type);
    int v = normalized(get(sw.getCondition()), bits, false);
    size_t cases = sw.getNumCases();
    if (cases == 0) {
        jump_to(sw.getDefaultDest());
        return;
    }
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (auto& c : sw.cases()) {
        int64_t value = c.getCaseValue()->getSExtValue();
        low = std::min(low, value);
        high = std::max(high, value);
    }
    uint64_t range = (uint64_t)(high - low) + 1;
    if (cases >= 4 && range <= 2 * cases + 8 && range < 100000) {
        // A table of jumps in the code, 5 bytes each, entered at 5 x (v - low).
        std::map<int64_t, const BasicBlock*> target;
        for (auto& c : sw.cases()) target[c.getCaseValue()->getSExtValue() - low] = c.getCaseSuccessor();
        std::string text = "mov.8 {1}, {0}\nmovi" + sz(bytes) + " r14, " + std::to_string(low) + "\nsub" +
                           sz(bytes) + " {1}, r14\nmovi" + sz(bytes) + " r14, " + std::to_string(range) +
                           "\ncmpu" + sz(bytes) + " {1}, r14\njge " + label_of(sw.getDefaultDest()) +
                           "\nmovi.4 r14, 5\nmulu.4 {1}, r14\nmovi.4 r14, {L}\nadd.4 {1}, r14\njmpr {1}\n{L}:";
        for (uint64_t i = 0; i < range; ++i) {
            auto found = target.find((int64_t)i);
            text += "\njmp " + label_of(found == target.end() ? sw.getDefaultDest() : found->second);
        }
        int t = new_vreg();
        emit(text, {v, t}, {XCC_USE, XCC_DEF}, true);
        return;
    }
    for (auto& c : sw.cases()) {
        emit("movi" + sz(bytes) + " r14, " + std::to_string(c.getCaseValue()->getSExtValue()) + "\ncmpu" +
                 sz(bytes) + " {0}, r14\njeq " + label_of(c.getCaseSuccessor()),
             {v}, {XCC_USE});
    }
    jump_to(sw.getDefaultDest());
}

// ---- calls -----------------------------------------------------------------

void Selector::call_native_values(int index, const std::vector<std::pair<int, unsigned>>& args, int result) {
    for (auto& [v, bytes] : args) emit("argr" + sz(bytes) + " {0}", {v}, {XCC_USE});
    emit("native " + std::to_string(index));
    if (result >= 0)
        emit("pop.8 {0}", {result}, {XCC_DEF});
    else
        emit("pop.8 r14");
}

void Selector::select_native(CallBase& call, int index) {
    if (index == NATIVE_QSORT || index == NATIVE_BSEARCH) out.calls_back = true;
    for (Value* argument : call.args()) {
        Type* t = argument->getType();
        unsigned bytes = t->isDoubleTy() || (t->isIntegerTy() && bits_of(t) > 32) ? 8 : 4;
        std::string text;
        if (auto* c = dyn_cast<Constant>(argument); c && !isa<Function>(c) && constant_text(c, &text)) {
            emit("arg" + sz(bytes) + " " + text);
            continue;
        }
        int v = get(argument);
        if (t->isIntegerTy() && bits_of(t) < 32) v = widened(v, bits_of(t), true);
        emit("argr" + sz(bytes) + " {0}", {v}, {XCC_USE});
    }
    emit("native " + std::to_string(index));
    if (!call.getType()->isVoidTy() && !call.use_empty()) {
        int d = new_vreg();
        emit("pop.8 {0}", {d}, {XCC_DEF});
        vreg_of[&call] = d;
    } else {
        emit("pop.8 r14");
    }
}

// Four values forwarded to the server one at a time: each is moved to r14
// here, and a forwarded receive sends it along for the server's r14.
void Selector::select_server_call(CallBase& call) {
    if (options.kind != XCC_CLIENT) fail("u3d_server_call can only be used in a client module");
    for (Value* argument : call.args()) {
        int v = get(argument);
        emit("mov.8 r14, {0}\nfwds\nrecv r14\nargr.4 r14\nleave", {v}, {XCC_USE});
    }
    emit("fwds\nnative " + std::to_string(SERVER_MESSAGE_NATIVE) + "\npop.8 r14\nleave");
}

// A block of memory for the server: its length goes first (received into
// the server's r14), then the forwarded receive sends the bytes at r13 here
// into the server's buffer at SERVER_TEXT_BUFFER.
void Selector::select_server_send(CallBase& call) {
    if (options.kind != XCC_CLIENT) fail("u3d_server_send can only be used in a client module");
    int type = get(call.getArgOperand(0));
    int data = get(call.getArgOperand(1));
    int length = get(call.getArgOperand(2));
    emit("mov.8 r14, {0}\nfwds\nrecv r14\nargr.4 r14\nleave", {type}, {XCC_USE});
    emit("mov.8 r14, {0}\nfwds\nrecv r14\nleave", {length}, {XCC_USE});
    emit("mov.8 r13, {0}\nfwds\nmovi.4 r13, " + std::to_string(SERVER_TEXT_BUFFER) +
             "\nrecvblk r13, r14\nargr.4 r13\nargr.4 r14\nnative " + std::to_string(SERVER_SEND_NATIVE) +
             "\npop.8 r14\nleave",
         {data}, {XCC_USE});
}

void Selector::select_call(CallBase& call) {
    if (call.isInlineAsm()) fail("inline assembly is not supported");
    if (auto* intrinsic = dyn_cast<IntrinsicInst>(&call)) {
        select_intrinsic(*intrinsic);
        return;
    }
    Function* callee = call.getCalledFunction();
    if (callee) {
        int native = xcc_native_index(*callee);
        if (native >= 0) {
            select_native(call, native);
            return;
        }
        if (callee->getName() == "__xc_server_call") {
            select_server_call(call);
            return;
        }
        if (callee->getName() == "__xc_server_send") {
            select_server_send(call);
            return;
        }
        if (callee->isDeclaration()) {
            std::string name = callee->getName().str();
            if (name == "setjmp" || name == "_setjmp" || name == "longjmp" || name == "__builtin_setjmp")
                fail("setjmp and longjmp are not supported");
            fail("undefined reference to '" + name + "'");
        }
    }
    if (out.is_stream) fail("a stream cannot call a function of its own that was not inlined");
    out.makes_calls = true;
    FunctionType* type = call.getFunctionType();
    XccInstr instr;
    instr.pseudo = XCC_CALL;
    unsigned fixed = type->getNumParams();
    for (unsigned i = 0; i < call.arg_size(); ++i) {
        Value* argument = call.getArgOperand(i);
        if (i >= fixed) break;
        int v;
        if (call.isByValArgument(i)) {
            Type* byval = call.getParamByValType(i);
            int size = (int)layout.getTypeAllocSize(byval);
            v = memory_block(size, 4);
            int length = constant(size, 4);
            emit("copy {0}, {1}, {2}", {v, get(argument), length}, {XCC_USE, XCC_USE, XCC_USE});
        } else {
            v = get(argument);
        }
        instr.regs.push_back(v);
        instr.roles.push_back(XCC_USE);
    }
    if (type->isVarArg()) {
        // The variable arguments, one after another at multiples of 4.
        std::vector<std::pair<Value*, unsigned>> extras;
        unsigned size = 0;
        for (unsigned i = fixed; i < call.arg_size(); ++i) {
            Value* argument = call.getArgOperand(i);
            unsigned bytes = (unsigned)layout.getTypeStoreSize(argument->getType());
            if (call.isByValArgument(i)) bytes = (unsigned)layout.getTypeAllocSize(call.getParamByValType(i));
            extras.push_back({argument, size});
            size += (bytes + 3) / 4 * 4;
        }
        int block = memory_block(size ? (int)size : 4, 4);
        for (unsigned i = fixed, k = 0; i < call.arg_size(); ++i, ++k) {
            Value* argument = call.getArgOperand(i);
            int address = copy_of(block);
            if (extras[k].second) op2("add.4", address, constant(extras[k].second, 4));
            if (call.isByValArgument(i)) {
                int length = constant((int)layout.getTypeAllocSize(call.getParamByValType(i)), 4);
                emit("copy {0}, {1}, {2}", {address, get(argument), length}, {XCC_USE, XCC_USE, XCC_USE});
            } else {
                store(get(argument), address, (unsigned)layout.getTypeStoreSize(argument->getType()));
            }
        }
        instr.regs.push_back(block);
        instr.roles.push_back(XCC_USE);
    }
    if (callee) {
        instr.callee = symbols.names.at(callee);
        out.callees.push_back(instr.callee);
    } else {
        instr.regs.push_back(get(call.getCalledOperand()));
        instr.roles.push_back(XCC_USE);
        out.calls_indirectly = true;
    }
    instr.returns_value = !call.getType()->isVoidTy();
    if (instr.returns_value && !call.use_empty()) {
        instr.result = new_vreg();
        vreg_of[&call] = instr.result;
    }
    current->instrs.push_back(instr);
}

void Selector::select_intrinsic(IntrinsicInst& call) {
    Intrinsic::ID id = call.getIntrinsicID();
    auto define = [&](int v) { vreg_of[&call] = v; };
    switch (id) {
    case Intrinsic::dbg_declare: case Intrinsic::dbg_value: case Intrinsic::dbg_label:
    case Intrinsic::lifetime_start: case Intrinsic::lifetime_end: case Intrinsic::assume:
    case Intrinsic::experimental_noalias_scope_decl: case Intrinsic::vaend:
    case Intrinsic::invariant_start: case Intrinsic::invariant_end: case Intrinsic::donothing:
    case Intrinsic::sideeffect:
        return;
    case Intrinsic::expect:
        define(get(call.getArgOperand(0)));
        return;
    case Intrinsic::trap: case Intrinsic::debugtrap: case Intrinsic::ubsantrap:
        emit(std::string(kTrap) + "   ; trap");
        return;
    case Intrinsic::vastart:
        if (va_pointer < 0) fail("va_start outside a variadic function");
        emit("store.4 [{0}], {1}", {get(call.getArgOperand(0)), va_pointer}, {XCC_USE, XCC_USE});
        return;
    case Intrinsic::vacopy: {
        int from = new_vreg();
        emit("load.4 {0}, [{1}]", {from, get(call.getArgOperand(1))}, {XCC_DEF, XCC_USE});
        emit("store.4 [{0}], {1}", {get(call.getArgOperand(0)), from}, {XCC_USE, XCC_USE});
        return;
    }
    case Intrinsic::memcpy: case Intrinsic::memcpy_inline: {
        int length = get(call.getArgOperand(2));
        emit("copy {0}, {1}, {2}", {get(call.getArgOperand(0)), get(call.getArgOperand(1)), length},
             {XCC_USE, XCC_USE, XCC_USE});
        return;
    }
    case Intrinsic::memmove:
        call_native_values(NATIVE_MEMMOVE,
                           {{get(call.getArgOperand(0)), 4}, {get(call.getArgOperand(1)), 4},
                            {get(call.getArgOperand(2)), 4}},
                           -1);
        return;
    case Intrinsic::memset:
        call_native_values(NATIVE_MEMSET,
                           {{get(call.getArgOperand(0)), 4},
                            {widened(get(call.getArgOperand(1)), 8, false), 4},
                            {get(call.getArgOperand(2)), 4}},
                           -1);
        return;
    case Intrinsic::smax: case Intrinsic::smin: case Intrinsic::umax: case Intrinsic::umin: {
        Type* type = call.getType();
        unsigned bits = bits_of(type), bytes = bytes_of(type);
        bool is_signed = id == Intrinsic::smax || id == Intrinsic::smin;
        int a = normalized(get(call.getArgOperand(0)), bits, is_signed);
        int b = normalized(get(call.getArgOperand(1)), bits, is_signed);
        int d = copy_of(a);
        // d = a; if a is not the one wanted, d = b.
        std::string jump = id == Intrinsic::smax || id == Intrinsic::umax ? "jge" : "jlt";
        emit(std::string(is_signed ? "cmps" : "cmpu") + sz(bytes) + " {0}, {1}\n" + jump +
                 " {L}\nmov.8 {2}, {1}\n{L}:",
             {a, b, d}, {XCC_USE, XCC_USE, XCC_USE | XCC_DEF});
        define(d);
        return;
    }
    case Intrinsic::abs: {
        Type* type = call.getType();
        unsigned bits = bits_of(type), bytes = bytes_of(type);
        int d = copy_of(normalized(get(call.getArgOperand(0)), bits, true));
        emit("tests" + sz(bytes) + " {0}\njge {L}\nneg" + sz(bytes) + " {0}\n{L}:", {d}, {XCC_USE | XCC_DEF});
        define(d);
        return;
    }
    case Intrinsic::fshl: case Intrinsic::fshr: {
        // Rotates and funnel shifts by a constant amount.
        Type* type = call.getType();
        unsigned bits = bits_of(type), bytes = bytes_of(type);
        auto* amount = dyn_cast<ConstantInt>(call.getArgOperand(2));
        if (!amount || !exact(bits)) fail("funnel shifts by a variable amount are not supported");
        unsigned s = (unsigned)(amount->getZExtValue() % bits);
        int a = get(call.getArgOperand(0)), b = get(call.getArgOperand(1));
        if (s == 0) {
            define(id == Intrinsic::fshl ? a : b);
            return;
        }
        unsigned left = id == Intrinsic::fshl ? s : bits - s;
        int high = copy_of(a);
        op2("shl" + sz(bytes), high, constant(left, 1));
        int low = copy_of(b);
        op2("shr" + sz(bytes), low, constant(bits - left, 1));
        op2("or" + sz(bytes), high, low);
        define(high);
        return;
    }
    case Intrinsic::fmuladd: case Intrinsic::fma: {
        // a * b + c as two operations: the VM has no fused one.
        unsigned bytes = bytes_of(call.getType());
        int d = copy_of(get(call.getArgOperand(0)));
        op2("fmul" + sz(bytes), d, get(call.getArgOperand(1)));
        op2("fadd" + sz(bytes), d, get(call.getArgOperand(2)));
        define(d);
        return;
    }
    case Intrinsic::fabs: {
        unsigned bytes = bytes_of(call.getType());
        int d = copy_of(get(call.getArgOperand(0)));
        op2("and" + sz(bytes), d, constant(bytes == 8 ? INT64_MAX : 0x7fffffff, bytes));
        define(d);
        return;
    }
    case Intrinsic::sqrt: case Intrinsic::floor: case Intrinsic::ceil: case Intrinsic::pow:
    case Intrinsic::exp: case Intrinsic::log: case Intrinsic::log10: case Intrinsic::sin:
    case Intrinsic::cos: {
        static const std::map<Intrinsic::ID, int> natives = {
            {Intrinsic::sqrt, NATIVE_SQRT}, {Intrinsic::floor, NATIVE_FLOOR}, {Intrinsic::ceil, NATIVE_CEIL},
            {Intrinsic::pow, NATIVE_POW},   {Intrinsic::exp, NATIVE_EXP},     {Intrinsic::log, NATIVE_LOG},
            {Intrinsic::log10, NATIVE_LOG10}, {Intrinsic::sin, NATIVE_SIN},   {Intrinsic::cos, NATIVE_COS}};
        unsigned bytes = bytes_of(call.getType());
        std::vector<std::pair<int, unsigned>> args;
        for (Value* argument : call.args()) {
            int v = get(argument);
            if (bytes == 4) v = convert(v, 4, CVT_FLOAT, 8, CVT_FLOAT);
            args.push_back({v, 8});
        }
        int d = new_vreg();
        call_native_values(natives.at(id), args, d);
        define(bytes == 4 ? convert(d, 8, CVT_FLOAT, 4, CVT_FLOAT) : d);
        return;
    }
    case Intrinsic::uadd_with_overflow: case Intrinsic::usub_with_overflow:
    case Intrinsic::sadd_with_overflow: case Intrinsic::ssub_with_overflow: {
        // Two results in consecutive registers: the value, then the flag.
        Type* type = call.getType()->getStructElementType(0);
        unsigned bits = bits_of(type), bytes = bytes_of(type);
        if (!exact(bits)) fail("overflow checks on odd integer widths are not supported");
        bool add = id == Intrinsic::uadd_with_overflow || id == Intrinsic::sadd_with_overflow;
        bool is_signed = id == Intrinsic::sadd_with_overflow || id == Intrinsic::ssub_with_overflow;
        int a = get(call.getArgOperand(0)), b = get(call.getArgOperand(1));
        int value = new_vreg(), flag = new_vreg();
        emit("mov.8 {0}, {1}", {value, a}, {XCC_DEF, XCC_USE});
        op2((add ? "add" : "sub") + sz(bytes), value, b);
        if (!is_signed) {
            // Carry: the sum below an operand; borrow: a below b.
            std::string text = add ? "cmpu" + sz(bytes) + " {0}, {1}" : "cmpu" + sz(bytes) + " {1}, {2}";
            emit(text + "\nmovi.1 {3}, 1\njlt {L}\nmovi.1 {3}, 0\n{L}:", {value, a, b, flag},
                 {XCC_USE, XCC_USE, XCC_USE, XCC_DEF});
        } else {
            // Overflow: the operands' signs (b's flipped for a subtraction)
            // agree and the result's differs.
            int x = copy_of(value);
            op2("xor" + sz(bytes), x, a);
            int y = copy_of(value);
            op2("xor" + sz(bytes), y, b);
            if (!add) op1("not" + sz(bytes), y);
            op2("and" + sz(bytes), x, y);
            emit("tests" + sz(bytes) + " {0}\nmovi.1 {1}, 1\njlt {L}\nmovi.1 {1}, 0\n{L}:", {x, flag},
                 {XCC_USE, XCC_DEF});
        }
        clean_bools.insert(flag);
        if (flag != value + 1) fail("internal: overflow results out of order");
        define(value);
        return;
    }
    default:
        fail("the intrinsic " + call.getCalledFunction()->getName().str() + " is not supported");
    }
}

}  // namespace

int xcc_native_index(const llvm::Function& function) {
    StringRef name = function.getName();
    if (name.startswith("\x01")) name = name.drop_front();
    if (!name.startswith("__xc_native_")) return -1;
    int index = 0;
    if (name.drop_front(12).getAsInteger(10, index) || index < 0 || index > 65534) return -1;
    return index;
}

void xcc_fail(const llvm::Instruction* at, const std::string& message) {
    if (at) {
        if (const DebugLoc& location = at->getDebugLoc()) {
            auto* scope = cast<DIScope>(location.getScope());
            throw XccError(message, scope->getFilename().str(), location.getLine(), location.getCol());
        }
        const Function* f = at->getFunction();
        if (DISubprogram* sp = f->getSubprogram())
            throw XccError(message + " (in " + f->getName().str() + ")", sp->getFilename().str(), sp->getLine(), 0);
        throw XccError(message + " (in " + f->getName().str() + ")");
    }
    throw XccError(message);
}

XccFunction xcc_select(llvm::Function& function, const XccSymbols& symbols, const XccOptions& options) {
    Selector selector(function, symbols, options);
    selector.select_function();
    return std::move(selector.out);
}
