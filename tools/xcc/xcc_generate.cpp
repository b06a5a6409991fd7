// The whole module as assembly: the memory layout, the data section, the
// start code of the module's kind, every function, and the small functions
// that stand for natives whose address is taken.
#include <llvm/IR/Constants.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <set>

#include "xcc_backend.h"
#include "xcc_machine.h"
#include "xcrun_natives.h"

using namespace llvm;

namespace {

// Addresses below this are never given to data: 0 is the null pointer.
enum { DATA_BASE = 16 };
// The least heap a module keeps for malloc and the natives that return text.
enum { MINIMUM_HEAP = 256 };

// A 4-byte data word whose value is only known as assembler text. The non-stream path writes it as
// an .int4 line; the stream path writes it with a movi and store after the plain bytes.
struct Relocation {
    uint32_t offset;   // in the data image
    std::string text;  // the 4-byte value, as assembler text
};

// A name the assembler accepts: letters, digits and '_'.
std::string clean_name(StringRef name) {
    // Each character other than a letter, digit or '_' becomes '_', so "a.b" and "a-b" both give
    // "a_b". The unique lambda in xcc_generate then tells such names apart.
    std::string out;
    for (char c : name) out += isalnum((unsigned char)c) || c == '_' ? c : '_';
    return out;
}

// The initial bytes of the initialised globals. Index 0 is address DATA_BASE, so a global at
// address 24 starts at bytes[8]. The vector is sized and zero-filled by the caller before any put.
struct Image {
    const DataLayout& layout;
    const XccSymbols& symbols;
    std::vector<uint8_t> bytes;
    std::vector<Relocation> relocations;

    void put(const Constant* c, uint32_t offset, const GlobalVariable* owner) {
        Type* type = c->getType();
        // Zero, null and undef write nothing, because the bytes are already zero.
        if (isa<ConstantAggregateZero>(c) || isa<ConstantPointerNull>(c) || isa<UndefValue>(c)) return;
        if (auto* i = dyn_cast<ConstantInt>(c)) {
            uint64_t value = i->getValue().getZExtValue();
            // The low byte comes first: an i16 of 0x1234 writes 0x34 and then 0x12.
            for (uint64_t k = 0; k < layout.getTypeStoreSize(type); ++k) bytes[offset + k] = (uint8_t)(value >> (8 * k));
            return;
        }
        if (auto* f = dyn_cast<ConstantFP>(c)) {
            uint64_t value = f->getValueAPF().bitcastToAPInt().getZExtValue();
            for (uint64_t k = 0; k < layout.getTypeStoreSize(type); ++k) bytes[offset + k] = (uint8_t)(value >> (8 * k));
            return;
        }
        if (auto* data = dyn_cast<ConstantDataSequential>(c)) {
            StringRef raw = data->getRawDataValues();
            // The elements' bytes are copied as they are, with no per-element loop.
            memcpy(&bytes[offset], raw.data(), raw.size());
            return;
        }
        if (auto* s = dyn_cast<ConstantStruct>(c)) {
            // Each field goes at its layout offset. Padding between fields stays zero.
            const StructLayout* sl = layout.getStructLayout(s->getType());
            for (unsigned k = 0; k < s->getNumOperands(); ++k)
                put(s->getOperand(k), offset + (uint32_t)sl->getElementOffset(k), owner);
            return;
        }
        if (isa<ConstantArray>(c) || isa<ConstantVector>(c)) {
            Type* element = isa<ConstantArray>(c) ? cast<ArrayType>(type)->getElementType()
                                                  : cast<VectorType>(type)->getElementType();
            // Element k starts k times the element's alloc size past offset: i32 element 3 goes at
            // offset + 12.
            uint64_t size = layout.getTypeAllocSize(element);
            for (unsigned k = 0; k < c->getNumOperands(); ++k)
                put(cast<Constant>(c->getOperand(k)), offset + (uint32_t)(k * size), owner);
            return;
        }
        std::string text;
        // Any other constant, such as an address, must be 4 bytes and have a text from
        // xcc_constant_text. Its bytes stay zero and a relocation records its offset.
        if (layout.getTypeStoreSize(type) == 4 && xcc_constant_text(c, symbols, layout, &text)) {
            relocations.push_back({offset, text});
            return;
        }
        throw XccError("the initial value of " + owner->getName().str() + " cannot be placed in data");
    }
};

// The source position of a global, for messages.
XccError global_error(const GlobalVariable& g, const std::string& message) {
    // The file and line come from the first debug record, with column 0. A global without debug
    // info gives a message with no position.
    SmallVector<DIGlobalVariableExpression*, 1> debug;
    g.getDebugInfo(debug);
    if (!debug.empty()) {
        DIGlobalVariable* v = debug[0]->getVariable();
        return XccError(message, v->getFilename().str(), v->getLine(), 0);
    }
    return XccError(message);
}

std::string hex(uint64_t value) {
    char text[32];
    // Lowercase hex with a 0x prefix: 255 gives "0xff".
    snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
    return text;
}

// The largest C stack any call chain from `label` can use; false when a
// chain is recursive or calls through a pointer.
// `known` keeps each function's answer, so a callee shared by many call
// sites is walked once.
bool deepest(const std::string& label, const std::map<std::string, const XccFunction*>& functions,
             std::set<std::string>* path, std::map<std::string, uint32_t>* known, uint32_t* depth) {
    auto found = functions.find(label);
    // A callee with no entry in the map is counted as using no C stack. Natives and stubs are such
    // callees.
    if (found == functions.end()) {
        *depth = 0;
        return true;
    }
    // A function already answered is not walked again.
    auto done = known->find(label);
    if (done != known->end()) {
        *depth = done->second;
        return true;
    }
    const XccFunction* f = found->second;
    // path holds the labels on the chain being walked, so meeting one again means recursion.
    if (f->calls_indirectly || path->count(label)) return false;
    path->insert(label);
    uint32_t below = 0;
    for (const std::string& callee : f->callees) {
        uint32_t d = 0;
        if (!deepest(callee, functions, path, known, &d)) return false;
        below = std::max(below, d);
    }
    path->erase(label);
    *depth = f->frame_size + below;
    (*known)[label] = *depth;
    return true;
}

// A function that can never be running twice at once: not on a cycle of
// calls, where a call through a pointer, or to a native that calls back
// (qsort, bsearch), may reach every function whose address is taken. Such
// a function keeps its spilled values at fixed addresses.
void mark_static_slots(Module& module, const XccSymbols& symbols, std::map<std::string, XccFunction>* functions) {
    std::set<std::string> address_taken;
    for (Function& f : module)
        if (!f.isDeclaration() && f.hasAddressTaken()) address_taken.insert(symbols.names.at(&f));
    std::map<std::string, std::set<std::string>> edges;
    for (auto& [label, f] : *functions) {
        edges[label].insert(f.callees.begin(), f.callees.end());
        // A call through a pointer or to a calling-back native is treated as a call to every
        // address-taken function.
        if (f.calls_indirectly || f.calls_back) edges[label].insert(address_taken.begin(), address_taken.end());
    }
    for (auto& [label, f] : *functions) {
        // Stream functions never get static slots.
        if (f.is_stream) continue;
        // Can label reach itself?
        std::set<std::string> seen;
        // A depth-first search from the function's callees. The function is on a cycle exactly
        // when the search reaches its own label.
        std::vector<std::string> work(edges[label].begin(), edges[label].end());
        bool cycle = false;
        while (!work.empty() && !cycle) {
            std::string next = work.back();
            work.pop_back();
            if (next == label) cycle = true;
            // A label already explored is not expanded again, so the search ends even on cycles
            // that do not pass through this function.
            if (!seen.insert(next).second) continue;
            auto found = edges.find(next);
            if (found != edges.end()) work.insert(work.end(), found->second.begin(), found->second.end());
        }
        // Only the name is set here. Its address is given later as a .const, once the slot sizes
        // are known.
        if (!cycle) f.static_slots = label + "_slots";
    }
}

}  // namespace

std::string xcc_generate(Module& module, const XccOptions& options, XccStats* stats) {
    const DataLayout& layout = module.getDataLayout();
    XccSymbols symbols;
    std::set<std::string> taken;
    // The first request for a name returns it unchanged. Later ones add _1, _2 and so on: a second
    // "f_x" becomes "f_x_1".
    auto unique = [&](std::string name) {
        std::string candidate = name;
        for (int n = 1; taken.count(candidate); ++n) candidate = name + "_" + std::to_string(n);
        taken.insert(candidate);
        return candidate;
    };
    for (Function& f : module)
        if (!f.isDeclaration()) symbols.names[&f] = unique("f_" + clean_name(f.getName()));

    // Data: initialised globals, then the zero ones.
    std::vector<GlobalVariable*> initialised, zeroed;
    for (GlobalVariable& g : module.globals()) {
        // Globals named "llvm." are skipped and get no address.
        if (g.getName().startswith("llvm.")) continue;
        if (g.isThreadLocal()) throw global_error(g, "thread-local storage is not supported: " + g.getName().str());
        if (g.isDeclaration()) throw global_error(g, "undefined reference to '" + g.getName().str() + "'");
        // An unused global with local linkage gets no address and no bytes.
        if (g.use_empty() && g.hasLocalLinkage()) continue;
        (g.getInitializer()->isNullValue() ? zeroed : initialised).push_back(&g);
    }
    uint32_t address = DATA_BASE;
    auto place = [&](GlobalVariable* g) {
        // Alignment is held to 1..8. At address 21 with alignment 8, the global goes at 24.
        uint32_t align = (uint32_t)std::max<uint64_t>(1, layout.getPreferredAlign(g).value());
        if (align > 8) align = 8;
        address = (address + align - 1) / align * align;
        symbols.addresses[g] = address;
        symbols.names[g] = unique("g_" + clean_name(g->getName()));
        address += (uint32_t)layout.getTypeAllocSize(g->getValueType());
    };
    for (GlobalVariable* g : initialised) place(g);
    // The initialised globals come first, so the image only needs to cover DATA_BASE up to
    // data_end. The zeroed ones follow and are cleared at start.
    uint32_t data_end = address;
    for (GlobalVariable* g : zeroed) place(g);
    // Rounded up to 8: an end of 37 gives 40.
    uint32_t zero_end = (address + 7) / 8 * 8;
    Image image{layout, symbols, std::vector<uint8_t>(data_end - DATA_BASE), {}};
    for (GlobalVariable* g : initialised)
        image.put(g->getInitializer(), symbols.addresses[g] - DATA_BASE, g);

    bool stream = options.kind == XCC_STREAM;
    // The entry's name depends on the module kind, and that function must be defined.
    Function* entry = module.getFunction(xcc_kind_info(options.kind).entry);
    if (!entry || entry->isDeclaration())
        throw XccError(std::string("a module of this kind must define ") + xcc_kind_info(options.kind).entry + "()");

    // Every function selected first: which can run twice at once decides
    // where their spilled values go.
    std::vector<Function*> order;
    // The entry comes first in order, and so first in the code. A stream selects only its entry.
    order.push_back(entry);
    for (Function& f : module)
        if (!f.isDeclaration() && &f != entry && !stream) order.push_back(&f);
    std::map<std::string, XccFunction> functions;
    std::vector<std::string> labels;
    for (Function* f : order) {
        XccFunction selected = xcc_select(*f, symbols, options);
        // A stream may have several blocks but no branches. The first block whose terminator has a
        // successor is reported.
        if (stream && selected.blocks.size() > 1) {
            for (BasicBlock& block : *f)
                if (block.getTerminator()->getNumSuccessors() > 0)
                    xcc_fail(block.getTerminator(),
                             "a stream cannot branch or loop (its code has no fixed positions to jump to): "
                             "make every condition known at compile time");
        }
        labels.push_back(selected.label);
        functions[selected.label] = std::move(selected);
    }
    // This needs every function's callees and call flags, so it runs only after all are selected
    // and before any is allocated.
    mark_static_slots(module, symbols, &functions);

    std::string code;
    for (size_t k = 0; k < order.size(); ++k) {
        XccFunction& selected = functions[labels[k]];
        code += "\n; " + order[k]->getName().str() + "\n";
        // Each function is printed in the same order it was selected, using the labels vector
        // rather than the map's order.
        code += xcc_allocate_and_print(&selected, "__xc_stack_limit");
    }
    // The static slots after the zeroed data; the stack above them.
    std::string slot_constants;
    // Each function with static slots gets its own run of bytes after the zeroed data. If zero_end
    // is 40 and two functions need 24 and 16 bytes, they start at 40 and 64, and slots_end is 80.
    uint32_t slots_end = zero_end;
    for (const std::string& label : labels) {
        XccFunction& f = functions[label];
        if (f.static_slots.empty() || !f.static_slot_bytes) continue;
        slot_constants += ".const " + f.static_slots + " = " + std::to_string(slots_end) + "\n";
        slots_end += f.static_slot_bytes;
    }
    // The stack takes stack_size bytes above the slots, with the top rounded up to 16: 80 + 1000 =
    // 1080 becomes 1088.
    uint32_t stack_top = slots_end + options.stack_size;
    stack_top = (stack_top + 15) / 16 * 16;
    // A non-stream module must also leave MINIMUM_HEAP bytes between the stack top and
    // memory_size.
    if (!stream && stack_top + MINIMUM_HEAP > options.memory_size)
        throw XccError("the module's data (" + std::to_string(slots_end - DATA_BASE) + " bytes) and C stack (" +
                       std::to_string(options.stack_size) + " bytes) do not fit in " +
                       std::to_string(options.memory_size) + " bytes of memory");

    std::string out;
    out += "; generated by xcc\n";
    out += ".const __xc_data = " + std::to_string(DATA_BASE) + "\n";
    out += ".const __xc_stack_limit = " + std::to_string(slots_end) + "\n";
    out += ".const __xc_stack_top = " + std::to_string(stack_top) + "\n";
    std::vector<std::pair<uint32_t, std::string>> constants;
    // Each global's address becomes a named constant, listed in address order.
    for (auto& [g, a] : symbols.addresses) constants.push_back({a, symbols.names[g]});
    std::sort(constants.begin(), constants.end());
    for (auto& [a, name] : constants) out += ".const " + name + " = " + std::to_string(a) + "\n";
    out += slot_constants;

    // One stub per native whose address is taken. It pops the parameters into r0, r1 and so on,
    // passes each as a native argument of its own size, and calls the native. It then pops the
    // result into r0 and returns it with retv.8, or returns with a plain ret for void.
    for (auto& [index, f] : symbols.stubs) {
        // Pops the parameters, passes them on, returns the result.
        FunctionType* type = f->getFunctionType();
        // One register per parameter, r0 to r11, so at most 12 parameters.
        if (type->getNumParams() > 12) throw XccError("too many parameters for a native's address");
        code += "\n__xc_stub_" + std::to_string(index) + ":\n";
        for (unsigned k = 0; k < type->getNumParams(); ++k) code += "    pop.8 r" + std::to_string(k) + "\n";
        for (unsigned k = 0; k < type->getNumParams(); ++k) {
            unsigned bytes = xcc_native_argument_bytes(type->getParamType(k));
            code += "    argr." + std::to_string(bytes) + " r" + std::to_string(k) + "\n";
        }
        code += "    native " + std::to_string(index) + "\n    pop.8 r0\n";
        code += type->getReturnType()->isVoidTy() ? "    ret\n" : "    retv.8 r0\n";
    }

    if (stream) {
        // No sections: the data is stored by instructions.
        out += "\n; the stream's data, stored\n";
        out += "    movi.4 r15, __xc_stack_limit\n";
        for (uint32_t done = 0; done < image.bytes.size();) {
            uint32_t left = (uint32_t)image.bytes.size() - done;
            // The largest piece that fits is used each time: 13 bytes go as 8, 4 and 1.
            unsigned piece = left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
            uint64_t value = 0;
            // The piece is assembled with its first byte lowest, matching how put wrote it.
            for (unsigned k = 0; k < piece; ++k) value |= (uint64_t)image.bytes[done + k] << (8 * k);
            out += "    movi." + std::to_string(piece) + " r14, " + hex(value) + "\n";
            out += "    store." + std::to_string(piece) + " [" + std::to_string(DATA_BASE + done) + "], r14\n";
            done += piece;
        }
        // The relocations are stored after the plain bytes, over the zeros left at their offsets.
        for (const Relocation& r : image.relocations) {
            out += "    movi.4 r14, " + r.text + "\n";
            out += "    store.4 [" + std::to_string(DATA_BASE + r.offset) + "], r14\n";
        }
        // The zeroed globals are cleared by one zero instruction, from data_end for zero_end -
        // data_end bytes.
        if (zero_end > data_end) {
            out += "    movi.4 r14, " + std::to_string(data_end) + "\n    movi.4 r13, " +
                   std::to_string(zero_end - data_end) + "\n    zero r14, r13\n";
        }
        out += code;
    } else {
        if (!image.bytes.empty()) {
            out += "\n.section data\n";
            uint32_t position = 0;
            // The relocations are sorted by offset so the walk below can meet them in order.
            std::sort(image.relocations.begin(), image.relocations.end(),
                      [](const Relocation& a, const Relocation& b) { return a.offset < b.offset; });
            size_t next = 0;
            while (position < image.bytes.size()) {
                // At a relocation's offset, its text is written as one .int4, and the walk moves
                // past its 4 bytes.
                if (next < image.relocations.size() && image.relocations[next].offset == position) {
                    out += "    .int4 " + image.relocations[next].text + "\n";
                    position += 4;
                    ++next;
                    continue;
                }
                // Otherwise bytes are written up to the next relocation or the end, at most 16 per
                // line. With a relocation at 20, position 0 gives lines for 0–15 and 16–19, then
                // the .int4.
                uint32_t stop = next < image.relocations.size() ? image.relocations[next].offset
                                                                 : (uint32_t)image.bytes.size();
                stop = std::min(stop, position + 16);
                out += "    .byte ";
                for (uint32_t k = position; k < stop; ++k)
                    out += (k > position ? ", " : "") + std::to_string(image.bytes[k]);
                out += "\n";
                position = stop;
            }
        }
        out += "\n.code\n; start: the heap above the stack, the data, then the entry point\n";
        out += "__xc_start:\n";
        // The heap is started at __xc_stack_top.
        out += "    heapinit __xc_stack_top\n";
        if (!image.bytes.empty())
            out += "    movi.4 r0, __xc_data\n    movi.4 r1, data\n    section r0, r1\n";
        if (zero_end > data_end)
            out += "    movi.4 r0, " + std::to_string(data_end) + "\n    movi.4 r1, " +
                   std::to_string(zero_end - data_end) + "\n    zero r0, r1\n";
        // r15 is set to the stack top before any call.
        out += "    movi.4 r15, __xc_stack_top\n";
        const std::string& label = symbols.names.at(entry);
        if (options.kind == XCC_PROGRAM) {
            // The two program_args results are popped into r0 and r1. r1 is pushed first, so the
            // result for argument 0 is the one pushed last.
            out += "    arg.4 0\n    native " + std::to_string(XCRUN_NATIVE_program_args) + "\n    pop.8 r0\n";
            out += "    arg.4 1\n    native " + std::to_string(XCRUN_NATIVE_program_args) + "\n    pop.8 r1\n";
            out += "    push.8 r1\n    push.8 r0\n    call " + label + "\n";
            // A void entry gives exit code 0.
            if (!entry->getReturnType()->isVoidTy()) out += "    pop.8 r0\n";
            else out += "    movi.8 r0, 0\n";
            Function* at_exit = module.getFunction("__xc_run_atexit");
            // When __xc_run_atexit is defined, it runs after the entry. The exit code is pushed
            // around the call and popped back into r0.
            if (at_exit && !at_exit->isDeclaration())
                out += "    push.8 r0\n    call " + symbols.names.at(at_exit) + "\n    pop.8 r0\n";
            out += "    argr.4 r0\n    native " + std::to_string(XCRUN_NATIVE_program_exit) + "\n    pop.8 r14\n";
        } else {
            // For other kinds, the entry's result, if any, is popped into r14 and not used.
            out += "    call " + label + "\n";
            if (!entry->getReturnType()->isVoidTy()) out += "    pop.8 r14\n";
        }
        out += "    ret\n";
        out += code;
    }

    std::map<std::string, const XccFunction*> by_label;
    for (auto& [label, f] : functions) by_label[label] = &f;
    std::set<std::string> path;
    uint32_t deepest_stack = 0;
    std::map<std::string, uint32_t> known;
    // The search starts at the entry, so functions it never calls do not count. stack_known is
    // false when a chain recurses or calls through a pointer.
    bool stack_known = deepest(symbols.names.at(entry), by_label, &path, &known, &deepest_stack);
    // The stack is checked only when its depth is known, and never for a stream.
    if (!stream && stack_known && deepest_stack > options.stack_size)
        throw XccError("the module's C stack needs " + std::to_string(deepest_stack) +
                       " bytes, more than the " + std::to_string(options.stack_size) +
                       " it has (--stack; locals whose address is taken and arrays live there)");
    if (stats) {
        // data_bytes includes the static slots as well as the globals.
        stats->data_bytes = slots_end - DATA_BASE;
        stats->stack_known = stack_known;
        stats->deepest_stack = deepest_stack;
    }
    return out;
}
