// The analysis managers an LLVM pass pipeline runs with, shared by the
// optimisation pipeline and the strength reduction that follows it.
#pragma once

#include <llvm/Passes/PassBuilder.h>

struct XccAnalyses {
    llvm::LoopAnalysisManager loops;
    llvm::FunctionAnalysisManager functions;
    llvm::CGSCCAnalysisManager cgscc;
    llvm::ModuleAnalysisManager modules;

    // The builder's default analyses, after any registered before (those
    // stay), and the proxies between the four levels.
    void register_with(llvm::PassBuilder& builder) {
        builder.registerModuleAnalyses(modules);
        builder.registerCGSCCAnalyses(cgscc);
        builder.registerFunctionAnalyses(functions);
        builder.registerLoopAnalyses(loops);
        builder.crossRegisterProxies(loops, functions, cgscc, modules);
    }
};
