// Loop strength reduction for the VM: LLVM's pass (a code generator pass,
// which the -O2 pipeline does not run) told what the VM's memory operands
// are. A load or store takes one register holding the address, or an
// absolute address; anything else, base + index included, costs
// instructions each time. So a loop that indexes an array steps a pointer
// instead, and compares it with an end pointer when the index is not needed.
//
// Only loops whose loads or stores step through memory are given to it:
// elsewhere it has no address to gain and rewrites counters that were
// already right (a count up to n into a count of what is left, an i | 1 of
// an unrolled loop into an add). The pass gets its own analyses, so the
// description reaches it and nothing else in the pipeline.
#include <llvm/Analysis/ScalarEvolutionExpressions.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/Analysis/TargetTransformInfoImpl.h>
#include <llvm/IR/Module.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>
#include <llvm/Transforms/Scalar/LoopStrengthReduce.h>

#include <tuple>

#include "xcc_backend.h"
#include "xcc_passes.h"

using namespace llvm;

namespace {

struct XccTargetInfo : TargetTransformInfoImplCRTPBase<XccTargetInfo> {
    explicit XccTargetInfo(const DataLayout& layout) : TargetTransformInfoImplCRTPBase(layout) {}

    // [register] or [address]: no offset beside a register, no index.
    bool isLegalAddressingMode(Type*, GlobalValue* base_global, int64_t base_offset, bool has_base_register,
                               int64_t scale, unsigned, Instruction* = nullptr) const {
        int registers = (has_base_register ? 1 : 0) + (scale != 0 ? 1 : 0);
        if (registers == 0) return true;
        return registers == 1 && (scale == 0 || scale == 1) && !base_global && base_offset == 0;
    }
    // Every instruction counts the same, registers after.
    bool isLSRCostLess(const TargetTransformInfo::LSRCost& a, const TargetTransformInfo::LSRCost& b) const {
        return std::tie(a.Insns, a.NumRegs, a.AddRecCost, a.NumIVMuls, a.NumBaseAdds, a.ScaleCost, a.ImmCost,
                        a.SetupCost) < std::tie(b.Insns, b.NumRegs, b.AddRecCost, b.NumIVMuls, b.NumBaseAdds,
                                                b.ScaleCost, b.ImmCost, b.SetupCost);
    }
    bool isNumRegsMajorCostOfLSR() const { return false; }
    unsigned getNumberOfRegisters(unsigned) const { return 12; }
};

// A loop with a load or store whose address moves with each round of it.
bool steps_through_memory(Loop& loop, ScalarEvolution& evolution) {
    for (BasicBlock* block : loop.blocks())
        for (Instruction& instruction : *block) {
            Value* address = nullptr;
            if (auto* load = dyn_cast<LoadInst>(&instruction)) address = load->getPointerOperand();
            if (auto* store = dyn_cast<StoreInst>(&instruction)) address = store->getPointerOperand();
            if (!address || !evolution.isSCEVable(address->getType())) continue;
            auto* moving = dyn_cast<SCEVAddRecExpr>(evolution.getSCEV(address));
            if (moving && moving->getLoop() == &loop) return true;
        }
    return false;
}

struct ArrayLoopStrengthReduce : PassInfoMixin<ArrayLoopStrengthReduce> {
    PreservedAnalyses run(Loop& loop, LoopAnalysisManager& analyses, LoopStandardAnalysisResults& results,
                          LPMUpdater& updater) {
        if (!steps_through_memory(loop, results.SE)) return PreservedAnalyses::all();
        return LoopStrengthReducePass().run(loop, analyses, results, updater);
    }
};

}  // namespace

void xcc_reduce_strength(Module& module) {
    XccAnalyses analyses;
    analyses.functions.registerPass([] {
        return TargetIRAnalysis(
            [](const Function& f) { return TargetTransformInfo(XccTargetInfo(f.getParent()->getDataLayout())); });
    });
    PassBuilder builder;
    analyses.register_with(builder);
    ModulePassManager passes;
    passes.addPass(createModuleToFunctionPassAdaptor(createFunctionToLoopPassAdaptor(ArrayLoopStrengthReduce())));
    passes.run(module, analyses.modules);
    // The pass puts the values that leave a loop through phis of one
    // incoming value each (closed form); the back end would copy them.
    for (Function& f : module)
        for (BasicBlock& block : f)
            for (PHINode& phi : make_early_inc_range(block.phis()))
                if (phi.getNumIncomingValues() == 1 && phi.getIncomingValue(0) != &phi) {
                    phi.replaceAllUsesWith(phi.getIncomingValue(0));
                    phi.eraseFromParent();
                }
}
