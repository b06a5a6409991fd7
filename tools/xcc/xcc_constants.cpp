// Constants as assembler text: numbers, and addresses of globals and
// functions (with a constant offset), which the assembler resolves.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Operator.h>

#include "xcc_backend.h"

using namespace llvm;

// Tries each form of constant in turn and writes text only on success. Aggregates and any other
// expression answer false.
bool xcc_constant_text(const Constant* c, const XccSymbols& symbols, const DataLayout& layout,
                       std::string* text) {
    if (auto* i = dyn_cast<ConstantInt>(c)) {
        *text = std::to_string(i->getBitWidth() == 1 ? (int64_t)i->getZExtValue() : i->getSExtValue());
        return true;
    }
    if (auto* f = dyn_cast<ConstantFP>(c)) {
        // A real becomes its IEEE bit pattern as an integer: a double 1.0 prints as
        // 4607182418800017408.
        APInt bits = f->getValueAPF().bitcastToAPInt();
        *text = std::to_string((int64_t)bits.getZExtValue());
        return true;
    }
    if (isa<ConstantPointerNull>(c) || isa<UndefValue>(c)) {
        *text = "0";
        return true;
    }
    if (auto* f = dyn_cast<Function>(c)) {
        int native = xcc_native_index(*f);
        if (native >= 0) {
            // A variadic native gets no stub, so its address has no text. Any other native is
            // recorded in the mutable stubs map so a stub function is emitted under this name.
            if (f->isVarArg()) return false;
            symbols.stubs[native] = f;
            *text = "__xc_stub_" + std::to_string(native);
            return true;
        }
    }
    if (auto* g = dyn_cast<GlobalValue>(c)) {
        auto found = symbols.names.find(g);
        // Natives were handled above. Any other global must have a label.
        if (found == symbols.names.end()) return false;
        *text = found->second;
        return true;
    }
    if (auto* e = dyn_cast<ConstantExpr>(c)) {
        switch (e->getOpcode()) {
        case Instruction::BitCast:
        case Instruction::IntToPtr:
        case Instruction::PtrToInt:
            return xcc_constant_text(e->getOperand(0), symbols, layout, text);
        case Instruction::GetElementPtr: {
            auto* gep = cast<GEPOperator>(e);
            // The offset is summed in 32 bits. Base "buf" with offset -4 gives "(buf - 4)", and
            // offset 0 gives the bare base.
            APInt offset(32, 0);
            if (!gep->accumulateConstantOffset(layout, offset)) return false;
            std::string base;
            if (!xcc_constant_text(cast<Constant>(gep->getPointerOperand()), symbols, layout, &base))
                return false;
            int64_t o = offset.getSExtValue();
            *text = o ? "(" + base + (o < 0 ? " - " : " + ") + std::to_string(o < 0 ? -o : o) + ")" : base;
            return true;
        }
        default:
            return false;
        }
    }
    return false;
}
