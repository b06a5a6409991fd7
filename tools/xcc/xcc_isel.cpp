// Instruction selection: LLVM IR of one function to machine instructions on
// virtual registers (xcc_machine.h): the function, its values, memory,
// arithmetic, conversions and control flow.
#include "xcc_selector.h"

// Numbers the blocks in function order, records each block's successors and loop depth, reserves
// frame objects and phi registers, emits the prologue and argument pops into block 0, selects
// every block, and finally splices the hoisted constants into the entry block.
void XccSelector::select_function() {
    out.name = fn.getName().str();
    out.label = symbols.names.at(&fn);
    out.is_stream = options.kind == XCC_STREAM;
    int index = 0;
    for (BasicBlock& block : fn) {
        // Positions follow the function's block order, so the entry block is always index 0 and
        // gets the label suffix "_b0".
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
        // This is a second pass because a successor can come later in the function than the block
        // that branches to it, so block_index must be complete first.
        for (BasicBlock* s : successors(&block)) b.successors.push_back(block_index[s]);
        // getLoopDepth gives 0 for a block in no loop, 1 inside one loop, 2 inside a loop nested
        // in another, and so on.
        b.loop_depth = (int)loops.getLoopDepth(&block);
    }
    // Frame objects for the allocas of fixed size; phis get their registers
    // up front, since their copies are made in the predecessors.
    for (BasicBlock& block : fn)
        for (Instruction& instruction : block) {
            at = &instruction;
            if (auto* alloca = dyn_cast<AllocaInst>(&instruction)) {
                auto* count = dyn_cast<ConstantInt>(alloca->getArraySize());
                // Only a constant count placed in the entry block is accepted; an alloca with a
                // constant count in any other block fails too.
                if (!count || &block != &fn.getEntryBlock())
                    fail("variable-length arrays and alloca() of a size known only at run time are not supported");
                allocas.push_back(alloca);
            } else if (isa<PHINode>(&instruction)) {
                // In the main pass, select returns at once for a PHI, so this is the only place a
                // phi gets its register.
                vreg_of[&instruction] = new_vreg();
            }
        }
    // Runs once every fixed-size alloca has been collected.
    place_allocas();
    current = &out.blocks[0];
    XccInstr prologue;
    prologue.pseudo = XCC_PROLOGUE;
    current->instrs.push_back(prologue);
    // Each argument gets its own register in parameter order. Only non-stream functions pop a
    // value into it.
    for (Argument& argument : fn.args()) {
        int v = new_vreg();
        vreg_of[&argument] = v;
        if (!out.is_stream) emit("pop.8 {0}", {v}, {XCC_DEF});
    }
    // The pointer to the variable arguments is popped after the fixed ones. On the calling side,
    // select_call passes the vararg block's register right after the fixed arguments.
    if (fn.isVarArg()) {
        va_pointer = new_vreg();
        emit("pop.8 {0}", {va_pointer}, {XCC_DEF});
    }
    // This marks the point just past the prologue and the argument pops, before anything the main
    // pass adds to block 0.
    size_t constants_at = out.blocks[0].instrs.size();
    // Dominators first, so that every value is selected before its uses.
    ReversePostOrderTraversal<Function*> dominators_first(&fn);
    // Reverse post-order visits each block before the blocks it dominates, so get() finds a
    // register for every operand except a phi, which already has one.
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
    std::vector<XccInstr>& entry = out.blocks[0].instrs;
    // The hoisted constants go in after the argument pops but ahead of all selected code in the
    // entry block. Every block is dominated by the entry block, so a hoisted register is set
    // before any use anywhere.
    entry.insert(entry.begin() + (long)constants_at, hoisted.begin(), hoisted.end());
}

// The new frame object is the last entry of out.frame, and the XCC_FRAME_ADDR pseudo carries its
// index. The address lands in a fresh register at the current point of the current block.
int XccSelector::memory_block(int bytes, int align) {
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

int XccSelector::load(Type* type, int address, unsigned bytes_in_memory) {
    (void)type;
    // Sizes 1, 2, 4 and 8 take a single load; every other size is assembled below.
    int d = new_vreg();
    if (bytes_in_memory == 1 || bytes_in_memory == 2 || bytes_in_memory == 4 || bytes_in_memory == 8) {
        emit("load" + sz(bytes_in_memory) + " {0}, [{1}]", {d, address}, {XCC_DEF, XCC_USE});
        return d;
    }
    // 3, 5, 6 or 7 bytes (a bit field's storage): piece by piece, never
    // reading a byte beyond the object.
    emit("movi.8 {0}, 0", {d}, {XCC_DEF});
    // Each step takes the largest of 4, 2 or 1 bytes that still fits. For 7 bytes that gives 4 at
    // offset 0, 2 at offset 4 and 1 at offset 6, shifted left by 0, 32 and 48 bits and or-ed into
    // d.
    unsigned done = 0;
    while (done < bytes_in_memory) {
        unsigned piece = bytes_in_memory - done >= 4 ? 4 : bytes_in_memory - done >= 2 ? 2 : 1;
        // The offset is added to a copy, so the address register stays unchanged for the next
        // piece.
        int at_piece = copy_of(address);
        if (done) op2("add.4", at_piece, constant(done, 4));
        int value = fresh_constant(0, 8);
        // The piece's register is zeroed just before this load. Marking it as both read and
        // written keeps that zeroing live.
        emit("load" + sz(piece) + " {0}, [{1}]", {value, at_piece}, {XCC_USE | XCC_DEF, XCC_USE});
        // The shift count is in bits (8 per byte already done) and is passed as a one-byte
        // constant.
        if (done) op2("shl.8", value, constant(8 * done, 1));
        op2("or.8", d, value);
        done += piece;
    }
    return d;
}

// This mirrors load: power-of-two sizes take one store. Other sizes are written in 4-, 2- and
// 1-byte pieces, each piece's data being the value shifted right by the bytes already written.
void XccSelector::store(int value, int address, unsigned bytes_in_memory) {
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
            // The shift is applied to a copy, so later pieces still shift the original value. For
            // 6 bytes, this stores value's low 4 bytes at offset 0 and the low 2 bytes of value >>
            // 32 at offset 4.
            part = copy_of(value);
            op2("shr.8", part, constant(8 * done, 1));
        }
        emit("store" + sz(piece) + " [{0}], {1}", {at_piece, part}, {XCC_USE, XCC_USE});
        done += piece;
    }
}

// Struct field offsets and constant indices fold into one byte offset. Variable indices are scaled
// and summed into a register. The base is added last, and then the folded offset.
int XccSelector::address_of(GetElementPtrInst& gep) {
    int address = -1;
    int64_t offset = 0;
    Value* base = gep.getPointerOperand();
    std::string base_text;
    // A constant base with a textual form can be folded into a symbol expression. A null pointer
    // is excluded, so it always goes through a register.
    bool symbolic = isa<Constant>(base) && constant_text(cast<Constant>(base), &base_text) &&
                    !isa<ConstantPointerNull>(base);
    for (gep_type_iterator it = gep_type_begin(gep), end = gep_type_end(gep); it != end; ++it) {
        Value* index = it.getOperand();
        if (StructType* structure = it.getStructTypeOrNull()) {
            // Struct indices in a GEP are always constants, so the cast cannot fail on valid IR.
            unsigned field = (unsigned)cast<ConstantInt>(index)->getZExtValue();
            offset += (int64_t)layout.getStructLayout(structure)->getElementOffset(field);
            continue;
        }
        int64_t scale = (int64_t)layout.getTypeAllocSize(it.getIndexedType());
        if (auto* c = dyn_cast<ConstantInt>(index)) {
            // Constant indices are signed, so a negative index lowers the offset. For example,
            // index -2 on an 8-byte element subtracts 16.
            offset += c->getSExtValue() * scale;
            continue;
        }
        unsigned bits = bits_of(index->getType());
        int term = copy_of(get(index));
        // An index narrower than 32 bits is sign-extended in place before scaling, because GEP
        // indices are signed.
        if (bits < 32)
            emit("bexts {0}, 0, " + std::to_string(bits), {term}, {XCC_USE | XCC_DEF});
        if (scale != 1) op2("mulu.4", term, constant(scale, 4));
        // The first variable term is already a private copy, so it becomes the address register
        // directly.
        if (address < 0) {
            address = term;
        } else {
            op2("add.4", address, term);
        }
    }
    if (address < 0) {
        if (symbolic) {
            // With no variable index, the whole address is a link-time constant, for example
            // "(name + 12)" for a field at offset 12.
            std::string text = offset ? "(" + base_text + " + " + std::to_string(offset) + ")" : base_text;
            return symbol_constant(text);
        }
        // The base is copied, because the offset added below writes to the address register.
        address = copy_of(get(base));
    } else {
        op2("add.4", address, get(base));
    }
    // The offset is cut to 32 bits, like every add here, which all work on 4-byte addresses.
    if (offset) op2("add.4", address, constant((int32_t)offset, 4));
    return address;
}

// ---- conversions -----------------------------------------------------------

int XccSelector::convert(int v, unsigned from_bytes, unsigned from_kind, unsigned to_bytes, unsigned to_kind) {
    // The conversion mode packs four 2-bit fields. Bits 0-1 hold the source kind and bits 2-3 the
    // log2 of the source size. Bits 4-5 are 3 when the target is floating, otherwise 0. Bits 6-7
    // hold the log2 of the target size.
    unsigned mode = from_kind | log2_size(from_bytes) << 2 | (to_kind == CVT_FLOAT ? 3u : 0u) << 4 |
                    log2_size(to_bytes) << 6;
    int d = new_vreg();
    char text[64];
    // The conversion runs on the value stack: push the source, cvt, pop the result into d.
    snprintf(text, sizeof text, "push.8 {0}\ncvt 0x%02x\npop.8 {1}", mode);
    emit(text, {v, d}, {XCC_USE, XCC_DEF});
    return d;
}

// C truncates toward zero; the conversion floors. A negative value that is
// not whole comes out one too low.
int XccSelector::float_to_int(int v, unsigned from_bytes, unsigned to_bytes) {
    // The value is converted down with the flooring cvt, and the integer is converted back to the
    // source float size in r14. If the round trip equals the source, or the source is not
    // negative, the floor is already the truncation. Otherwise d is incremented by one. For
    // example, -2.5 floors to -3, comes back as -3.0, which is not -2.5, and the source is
    // negative, so d becomes -2. For 2.5, the floor 2 stays.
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

void XccSelector::select(Instruction& instruction) {
    Type* type = instruction.getType();
    auto define = [&](int v) { vreg_of[&instruction] = v; };
    // Conditions only decided on are made where they are used.
    if (deferred(&instruction) || select_deferred_use(instruction)) return;
    switch (instruction.getOpcode()) {
    case Instruction::PHI:
    // A phi's register was assigned up front and its copies come from the predecessors. A
    // fixed-size alloca's storage comes from place_allocas.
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
        // Adding or subtracting 1 or -1 becomes inc or dec. up is true for add 1 and sub -1, and
        // false for add -1 and sub 1.
        if (auto* k = dyn_cast<ConstantInt>(instruction.getOperand(1));
            k && (op == Instruction::Add || op == Instruction::Sub) && (k->isOne() || k->isMinusOne())) {
            bool up = (op == Instruction::Add) == k->isOne();
            int d = copy_of(get(instruction.getOperand(0)));
            op1((up ? "inc" : "dec") + sz(bytes), d);
            define(d);
            return;
        }
        int a = get(instruction.getOperand(0)), b = get(instruction.getOperand(1));
        // The operation writes into a copy of the first operand, so the operand's own register
        // keeps its value.
        int d = copy_of(a);
        op2(names.at(instruction.getOpcode()) + sz(bytes), d, b);
        // An i1 and/or of two registers already in clean_bools is recorded as clean too. Xor and
        // the other operations are never added here.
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
        // These operations depend on the bits above the type's width. Since trunc reuses its
        // operand's register, those bits may not be clean, so the dividend or shifted value is
        // normalized, signed or unsigned by opcode.
        int a = normalized(get(instruction.getOperand(0)), bits, is_signed);
        if (op == Instruction::AShr) {
            auto* count = dyn_cast<ConstantInt>(instruction.getOperand(1));
            unsigned width = bytes * 8;
            // A constant count between 1 and width-1 on a type of at most 4 bytes becomes one
            // signed bit-field extract of the top width-s bits. For example, i32 ashr 3 gives
            // "bexts d, 3, 29". Any other count goes through arithmetic_shift_right.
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
        // An LShr count is used as it stands; divisors are normalized like the dividend.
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
        // The fmod native only takes doubles, so a float is widened first and the result narrowed
        // back.
        if (bytes == 4) a = convert(a, 4, CVT_FLOAT, 8, CVT_FLOAT), b = convert(b, 4, CVT_FLOAT, 8, CVT_FLOAT);
        int d = new_vreg();
        call_native_values(NATIVE_FMOD, {{a, 8}, {b, 8}}, d);
        define(bytes == 4 ? convert(d, 8, CVT_FLOAT, 4, CVT_FLOAT) : d);
        return;
    }
    case Instruction::ICmp: case Instruction::FCmp: {
        define(materialize(condition_of(cast<CmpInst>(&instruction))));
        return;
    }
    case Instruction::Select: {
        int c = clean_bool(get(instruction.getOperand(0)));
        int d = copy_of(get(instruction.getOperand(2)));
        int a = get(instruction.getOperand(1));
        // d starts as the false value. testz.1 checks only the condition's low byte, which is why
        // clean_bool is applied first, and the jump skips the move of the true value when that
        // byte is zero.
        emit("testz.1 {1}\njeq {L}\nmov.8 {0}, {2}\n{L}:", {d, c, a}, {XCC_USE | XCC_DEF, XCC_USE, XCC_USE});
        define(d);
        return;
    }
    case Instruction::Trunc: case Instruction::BitCast: case Instruction::IntToPtr:
    case Instruction::Freeze: case Instruction::AddrSpaceCast:
        // These reuse the operand's register with no code. After a trunc, the upper bits are left
        // as they were, and the operations that care normalize them.
        define(get(instruction.getOperand(0)));
        return;
    case Instruction::PtrToInt:
        // Pointers are treated as 32-bit values here, so a wider integer result is extended from
        // 32 bits, unsigned.
        define(bits_of(type) > 32 ? widened(get(instruction.getOperand(0)), 32, false)
                                  : get(instruction.getOperand(0)));
        return;
    case Instruction::ZExt: case Instruction::SExt: {
        bool is_signed = instruction.getOpcode() == Instruction::SExt;
        Type* from = instruction.getOperand(0)->getType();
        unsigned from_bits = bits_of(from), to_bytes = bytes_of(type);
        int v = get(instruction.getOperand(0));
        // An 8-byte target goes through widened. Narrower targets extract the low from_bits bits
        // in place, sign- or zero-extending by opcode.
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
        // Only an unsigned 64-bit source needs this. A value with the top bit clear converts
        // directly as signed. Otherwise it is shifted right once, its lowest bit is or-ed back in
        // so rounding stays correct, the result is converted as signed, and then doubled with
        // fadd. r14 and d act as scratch along the way.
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
        // Every other source fits in a signed 8-byte value once widened by its own signedness, so
        // one signed 8-byte conversion serves both opcodes.
        int wide = widened(v, from_bits, is_signed);
        define(convert(wide, 8, CVT_SIGNED, to, CVT_FLOAT));
        return;
    }
    case Instruction::FPToSI: case Instruction::FPToUI: {
        unsigned from = bytes_of(instruction.getOperand(0)->getType());
        unsigned to = bytes_of(type);
        // Unsigned results come from the 8-byte signed conversion.
        bool is_signed = instruction.getOpcode() == Instruction::FPToSI;
        // For an unsigned target, the low bytes of the 8-byte signed result are what its uses
        // read. Only values below 2^63 convert correctly this way.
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
        // The store size, not the alloc size, picks the access. An i24 is 3 bytes, for example,
        // and takes the piecewise path in load.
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
        // An aggregate's members are expected in consecutive registers from the one in vreg_of, so
        // member i is that register plus i. Only a single index is handled.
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

void XccSelector::select_terminator(Instruction& instruction) {
    if (auto* ret = dyn_cast<ReturnInst>(&instruction)) {
        // The result goes to r13 while the frame is still there: a spilled
        // result is read from the frame, which the epilogue gives back.
        int value = ret->getReturnValue() ? get(ret->getReturnValue()) : -1;
        // Stream functions neither move a result to r13 nor emit a return instruction; they end at
        // the epilogue pseudo.
        if (value >= 0 && !out.is_stream) emit("mov.8 r13, {0}", {value}, {XCC_USE});
        XccInstr epilogue;
        epilogue.pseudo = XCC_EPILOGUE;
        current->instrs.push_back(epilogue);
        if (out.is_stream) return;
        emit(value >= 0 ? "retv.8 r13" : "ret");
        return;
    }
    if (auto* branch = dyn_cast<BranchInst>(&instruction)) {
        // Phi copies for all successors are emitted before any compare or jump, since nothing
        // after the jumps in this block runs.
        phi_copies(instruction.getParent());
        if (branch->isUnconditional()) {
            jump_to(branch->getSuccessor(0));
            return;
        }
        BasicBlock* yes = branch->getSuccessor(0);
        BasicBlock* no = branch->getSuccessor(1);
        Condition c;
        auto* cmp = dyn_cast<CmpInst>(branch->getCondition());
        // A deferred compare is built here from its operands; no register holds it yet.
        if (cmp && deferred(cmp)) {
            c = condition_of(cmp);
        } else if (deferred(branch->getCondition())) {
            // Other deferred conditions emit their own jump to yes when true, and falling through
            // leads to the jump to no.
            branch_on(branch->getCondition(), true, label_of(yes));
            jump_to(no);
            return;
        } else {
            // For a plain i1 in a register, the low byte is tested and jne jumps to yes when it is
            // nonzero.
            c.compare = "testz.1 {0}";
            c.regs = {clean_bool(get(branch->getCondition()))};
            c.jump = "jne";
        }
        // A constant below zero means the condition is unknown. 0 or 1 means it was decided at
        // compile time, so only one unconditional jump is emitted.
        if (c.constant >= 0) {
            jump_to(c.constant ? yes : no);
            return;
        }
        emit(c.compare, c.regs, std::vector<uint8_t>(c.regs.size(), XCC_USE));
        jump(c.jump, yes);
        jump_to(no);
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

void XccSelector::select_switch(SwitchInst& sw) {
    Type* type = sw.getCondition()->getType();
    unsigned bits = bits_of(type), bytes = bytes_of(type);
    // The condition is zero-extended to its width before any compare, since its upper bits may be
    // unclean.
    int v = normalized(get(sw.getCondition()), bits, false);
    size_t cases = sw.getNumCases();
    if (cases == 0) {
        // With no cases, only the jump to the default destination remains.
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
    // A table is used for at least 4 cases whose value span is at most twice the case count plus 8
    // and below 100000. For example, cases 10, 11, 13 and 14 give range 5 (at most 16), so a table
    // of 5 is built with slot 2 going to the default. The unsigned compare sends values below low,
    // which wrap to large numbers, to the default as well.
    if (cases >= 4 && range <= 2 * cases + 8 && range < 100000) {
        // A table of jumps in the code, 5 bytes each, entered at 5 x (v - low).
        std::map<int64_t, const BasicBlock*> target;
        // Keys are offsets from low, which match the table slot numbers below.
        for (auto& c : sw.cases()) target[c.getCaseValue()->getSExtValue() - low] = c.getCaseSuccessor();
        std::string text = "mov.8 {1}, {0}\nmovi" + sz(bytes) + " r14, " + std::to_string(low) + "\nsub" +
                           sz(bytes) + " {1}, r14\nmovi" + sz(bytes) + " r14, " + std::to_string(range) +
                           "\ncmpu" + sz(bytes) + " {1}, r14\njge " + label_of(sw.getDefaultDest()) +
                           "\nmovi.4 r14, 5\nmulu.4 {1}, r14\nmovi.4 r14, {L}\nadd.4 {1}, r14\njmpr {1}\n{L}:";
        for (uint64_t i = 0; i < range; ++i) {
            auto found = target.find((int64_t)i);
            text += "\njmp " + label_of(found == target.end() ? sw.getDefaultDest() : found->second);
        }
        // t is a scratch register holding the index, then the jump address.
        int t = new_vreg();
        emit(text, {v, t}, {XCC_USE, XCC_DEF}, true);
        return;
    }
    // Otherwise, each case is compared in order, with an equal jump per case, ending at the
    // default.
    for (auto& c : sw.cases()) {
        emit("movi" + sz(bytes) + " r14, " + std::to_string(c.getCaseValue()->getSExtValue()) + "\ncmpu" +
                 sz(bytes) + " {0}, r14",
             {v}, {XCC_USE});
        jump("jeq", c.getCaseSuccessor());
    }
    jump_to(sw.getDefaultDest());
}

int xcc_native_index(const llvm::Function& function) {
    StringRef name = function.getName();
    // A leading \x01 byte on the name is dropped before matching.
    if (name.startswith("\x01")) name = name.drop_front();
    if (!name.startswith("__xc_native_")) return -1;
    int index = 0;
    // The digits after the 12-character prefix must form a whole decimal number from 0 to 65534.
    // "__xc_native_17" gives 17. "__xc_native_" with nothing after it, "__xc_native_70000" and
    // "__xc_native_3x" all give -1.
    if (name.drop_front(12).getAsInteger(10, index) || index < 0 || index > 65534) return -1;
    return index;
}

// Every path throws. The instruction's own location is used when it has one. Otherwise, the
// enclosing function's debug file and line are used with column 0 and the function name appended.
// Failing that, only the name is appended. With no instruction, only the message is kept.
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
    XccSelector selector(function, symbols, options);
    selector.select_function();
    // The selector is discarded after this, so its output is moved out rather than copied.
    return std::move(selector.out);
}
