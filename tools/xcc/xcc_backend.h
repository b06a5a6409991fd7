// The back end: an LLVM module (already linked and optimised) to xcasm
// assembly for one module kind.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace llvm {
class Module;
class Function;
class GlobalValue;
class Instruction;
class DataLayout;
class Constant;
class Type;
}  // namespace llvm

enum XccKind { XCC_PROGRAM, XCC_ENTITY, XCC_CLIENT, XCC_SERVER, XCC_STREAM };

// What each kind is called on the command line, the macro the C sees, and
// the function its start code calls.
struct XccKindInfo {
    XccKind kind;
    const char* name;
    const char* macro;
    const char* entry;
};
inline constexpr XccKindInfo kXccKinds[] = {
    {XCC_PROGRAM, "program", "__XCC_KIND_PROGRAM__", "main"},
    {XCC_ENTITY, "entity", "__XCC_KIND_ENTITY__", "on_event"},
    {XCC_CLIENT, "client", "__XCC_KIND_CLIENT__", "on_client_event"},
    {XCC_SERVER, "server", "__XCC_KIND_SERVER__", "on_message"},
    {XCC_STREAM, "stream", "__XCC_KIND_STREAM__", "startup"},
};
inline const XccKindInfo& xcc_kind_info(XccKind kind) { return kXccKinds[kind]; }

struct XccOptions {
    XccKind kind = XCC_PROGRAM;
    uint32_t memory_size = 10240;
    uint32_t stack_size = 4096;
};

// A refusal or failure tied to a place in the C source when one is known.
struct XccError : std::runtime_error {
    std::string file;
    unsigned line = 0, column = 0;
    XccError(const std::string& message, std::string file_name = "", unsigned line_number = 0,
             unsigned column_number = 0)
        : std::runtime_error(message), file(std::move(file_name)), line(line_number),
          column(column_number) {}
};
// The error at the instruction's source position.
[[noreturn]] void xcc_fail(const llvm::Instruction* at, const std::string& message);

// Names and addresses the functions' code refers to.
struct XccSymbols {
    std::map<const llvm::GlobalValue*, std::string> names;  // label or constant name
    std::map<const llvm::GlobalValue*, uint32_t> addresses; // globals' addresses
    // Natives whose address the code takes: each gets a small function.
    mutable std::map<int, const llvm::Function*> stubs;
};
// A constant as assembler text (a number, or a symbol plus an offset);
// false when it has no such form.
bool xcc_constant_text(const llvm::Constant* c, const XccSymbols& symbols, const llvm::DataLayout& layout,
                       std::string* text);

struct XccStats {
    uint32_t data_bytes = 0;        // initialised and zero-initialised data
    uint32_t deepest_stack = 0;     // when known
    bool stack_known = false;
};

struct XccFunction;
// Instruction selection for one function.
XccFunction xcc_select(llvm::Function& function, const XccSymbols& symbols, const XccOptions& options);

// Loops that index arrays step pointers instead (xcc_strength.cpp); run
// after the optimisation pipeline.
void xcc_reduce_strength(llvm::Module& module);

// The whole module as assembly text.
std::string xcc_generate(llvm::Module& module, const XccOptions& options, XccStats* stats);

// Native calls: a declaration named __xc_native_N is native N; -1 otherwise.
int xcc_native_index(const llvm::Function& function);
// The bytes a native argument of this type takes: 8 for double and 64-bit
// integers, else 4.
unsigned xcc_native_argument_bytes(const llvm::Type* type);
