// Register allocation over r0 to r11 by colouring the interference graph,
// then the function printed as assembly.
//
// Copies whose two sides never clash are merged first (xcc_interference.h),
// so that a loop's counters are updated in place. Two values clash when one
// is live where the other is written. When twelve registers are not enough,
// the values cheapest to keep in memory for the clashes they remove are
// spilled to 8-byte slots (at fixed addresses, or in the frame); their uses
// load them into r12, r13 (or r14) just before the instruction and their
// definitions store them just after. A spilled constant is made again where
// it is used.
//
// Calls keep nothing: a call saves on the value stack the registers whose
// values live past it and restores them after the result is popped.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "xcc_interference.h"
#include "xcc_machine.h"

namespace {

// Where a virtual register lives.
struct Home {
    int vreg;
    int reg = -1;   // physical register, or -1 when spilled
    int slot = 0;   // a spilled value's frame object, or -1 - k for static slot k
    // A constant: spilled, it is made again where it is used, not stored.
    std::string remat;
};

std::string reg_name(int reg) { return "r" + std::to_string(reg); }

// The jump taken when the given one is not.
std::string inverse_jump(const std::string& jump) {
    return jump == "jeq" ? "jne" : jump == "jne" ? "jeq" : jump == "jlt" ? "jge" : "jlt";
}

// The template with its registers and private label filled in.
std::string fill_template(const std::string& text, const std::vector<std::string>& regs,
                 const std::string& label) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            size_t close = text.find('}', i);
            std::string key = text.substr(i + 1, close - i - 1);
            out += key == "L" ? label : regs.at((size_t)std::stoi(key));
            i = close;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Printer {
    XccFunction* function;
    std::string stack_limit;
    std::string out;
    int private_labels = 0;

    void line(const std::string& text) {
        // A template may hold several instructions, one per line.
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string one = text.substr(start, end - start);
            if (!one.empty()) {
                if (one.back() == ':')
                    out += one + "\n";
                else
                    out += "    " + one + "\n";
            }
            start = end + 1;
        }
    }
    std::string new_label() {
        return function->label + "_L" + std::to_string(private_labels++);
    }
    bool is_static(int slot) const { return slot < 0; }
    // A static slot k is numbered -1 - k.
    std::string static_address(int slot) const {
        return function->static_slots + " + " + std::to_string(8 * (-1 - slot));
    }
    void slot_address(int reg, int slot) {
        line("movi.4 " + reg_name(reg) + ", " +
             std::to_string(function->frame[(size_t)slot].offset) + "\nadd.4 " + reg_name(reg) +
             ", r15");
    }
    // A spilled value into reg: its constant made again, or its slot read.
    void reload(int reg, const Home& home) {
        if (!home.remat.empty())
            line(fill_template(home.remat, {reg_name(reg)}, ""));
        else
            load_slot(reg, home.slot);
    }
    void load_slot(int reg, int slot) {
        if (is_static(slot)) {
            line("load.8 " + reg_name(reg) + ", [" + static_address(slot) + "]");
            return;
        }
        slot_address(reg, slot);
        line("load.8 " + reg_name(reg) + ", [" + reg_name(reg) + "]");
    }
    void store_slot(int slot, int value_reg) {
        if (is_static(slot)) {
            line("store.8 [" + static_address(slot) + "], " + reg_name(value_reg));
            return;
        }
        int address = value_reg == XCC_SCRATCH ? XCC_SPILL_TEMP_A : XCC_SCRATCH;
        slot_address(address, slot);
        line("store.8 [" + reg_name(address) + "], " + reg_name(value_reg));
    }
};

}  // namespace

std::string xcc_allocate_and_print(XccFunction* function, const std::string& stack_limit_name) {
    xcc_coalesce(function);
    const int vreg_count = function->vreg_count;
    auto is_vreg = [](int reg) { return reg >= XCC_FIRST_VREG; };
    size_t block_count = function->blocks.size();
    std::vector<XccRegSet> live_out = xcc_live_out(*function);
    XccInterference graph = xcc_interference(*function, live_out);
    std::vector<Home> homes((size_t)vreg_count);
    for (int v = 0; v < vreg_count; ++v) homes[(size_t)v].vreg = v;

    // Constants: defined once, by a single movi.
    std::vector<int> definitions((size_t)vreg_count, 0);
    std::vector<int> defs;
    for (XccBlock& block : function->blocks)
        for (XccInstr& instr : block.instrs) {
            xcc_instr_defs(instr, &defs);
            for (int d : defs) ++definitions[(size_t)d];
        }
    for (XccBlock& block : function->blocks)
        for (XccInstr& instr : block.instrs)
            if (instr.pseudo == XCC_PLAIN && instr.text.rfind("movi.", 0) == 0 && instr.regs.size() == 1 &&
                instr.roles[0] == XCC_DEF && is_vreg(instr.regs[0]) &&
                instr.text.find('\n') == std::string::npos && definitions[(size_t)instr.regs[0]] == 1)
                homes[(size_t)instr.regs[0]].remat = instr.text;

    // What a value would cost in memory: its uses and definitions, ten
    // times more for each loop around them; a constant made again costs one
    // instruction a use, a value in a slot a load or a store (three
    // instructions each in the frame).
    std::vector<double> cost((size_t)vreg_count, 0.0);
    for (size_t b = 0; b < block_count; ++b) {
        double scale = 1;
        for (int d = 0; d < std::min(function->blocks[b].loop_depth, 4); ++d) scale *= 10;
        for (XccInstr& instr : function->blocks[b].instrs) {
            for (int reg : instr.regs)
                if (is_vreg(reg)) cost[(size_t)reg] += scale;
            if (instr.result >= 0) cost[(size_t)instr.result] += scale;
        }
    }
    for (int v = XCC_FIRST_VREG; v < vreg_count; ++v)
        if (homes[(size_t)v].remat.empty()) cost[(size_t)v] *= function->static_slots.empty() ? 4 : 2;

    // A value copied to or from another would rather share its register:
    // the copy then goes.
    std::vector<std::vector<int>> partners((size_t)vreg_count);
    for (XccBlock& block : function->blocks)
        for (XccInstr& instr : block.instrs) {
            int s = xcc_copy_source(instr);
            if (s < 0) continue;
            partners[(size_t)instr.regs[0]].push_back(s);
            partners[(size_t)s].push_back(instr.regs[0]);
        }

    // Colouring: values with fewer neighbours than registers are set aside
    // first (they always find one); when none is left, the one cheapest to
    // keep in memory for its neighbours goes, hoping it still finds one.
    std::vector<int> degree((size_t)vreg_count, 0);
    std::vector<bool> removed((size_t)vreg_count, true);
    std::vector<int> low, stack;
    int remaining = 0;
    for (int v = XCC_FIRST_VREG; v < vreg_count; ++v) {
        if (!graph.present[(size_t)v]) continue;
        removed[(size_t)v] = false;
        degree[(size_t)v] = (int)graph.neighbours[(size_t)v].size();
        ++remaining;
        if (degree[(size_t)v] < XCC_ALLOCATABLE) low.push_back(v);
    }
    auto take = [&](int v) {
        removed[(size_t)v] = true;
        --remaining;
        stack.push_back(v);
        for (int n : graph.neighbours[(size_t)v])
            if (!removed[(size_t)n] && --degree[(size_t)n] == XCC_ALLOCATABLE - 1) low.push_back(n);
    };
    while (remaining > 0) {
        if (!low.empty()) {
            int v = low.back();
            low.pop_back();
            if (!removed[(size_t)v]) take(v);
            continue;
        }
        int cheapest = -1;
        for (int v = XCC_FIRST_VREG; v < vreg_count; ++v)
            if (!removed[(size_t)v] &&
                (cheapest < 0 || cost[(size_t)v] * degree[(size_t)cheapest] <
                                     cost[(size_t)cheapest] * degree[(size_t)v]))
                cheapest = v;
        take(cheapest);
    }
    for (size_t k = stack.size(); k-- > 0;) {
        int v = stack[k];
        bool taken[XCC_ALLOCATABLE] = {};
        for (int n : graph.neighbours[(size_t)v])
            if (homes[(size_t)n].reg >= 0) taken[homes[(size_t)n].reg] = true;
        int chosen = -1;
        for (int p : partners[(size_t)v]) {
            int r = homes[(size_t)p].reg;
            if (r >= 0 && !taken[r]) {
                chosen = r;
                break;
            }
        }
        for (int r = 0; r < XCC_ALLOCATABLE && chosen < 0; ++r)
            if (!taken[r]) chosen = r;
        homes[(size_t)v].reg = chosen;
    }
    for (int v = XCC_FIRST_VREG; v < vreg_count; ++v) {
        Home& home = homes[(size_t)v];
        if (!graph.present[(size_t)v] || home.reg >= 0 || !home.remat.empty()) continue;
        if (!function->static_slots.empty()) {
            home.slot = -1 - (int)(function->static_slot_bytes / 8);
            function->static_slot_bytes += 8;
        } else {
            home.slot = (int)function->frame.size();
            function->frame.push_back(XccFrameObject{8, 4, 0});
        }
    }

    // The frame: objects in order, each at its alignment.
    uint32_t offset = 0;
    for (XccFrameObject& object : function->frame) {
        uint32_t align = std::max<uint32_t>(object.align, 1);
        offset = (offset + align - 1) / align * align;
        object.offset = offset;
        offset += object.size;
    }
    function->frame_size = (offset + 3) / 4 * 4;

    // What lives past each call: the values it must keep.
    std::map<const XccInstr*, std::vector<int>> live_after_call;
    std::vector<int> uses;
    for (size_t b = 0; b < block_count; ++b) {
        XccRegSet live = live_out[b];
        std::vector<XccInstr>& instrs = function->blocks[b].instrs;
        for (size_t i = instrs.size(); i-- > 0;) {
            XccInstr& instr = instrs[i];
            if (instr.pseudo == XCC_CALL) {
                std::vector<int>& kept = live_after_call[&instr];
                live.each([&](int v) { kept.push_back(v); });
            }
            xcc_instr_uses(instr, &uses);
            xcc_instr_defs(instr, &defs);
            for (int d : defs) live.remove(d);
            for (int u : uses) live.add(u);
        }
    }

    // Jumps go straight to where a chain of blocks that only jump leads,
    // and a jump to the block that follows is left out.
    auto only_jumps = [&](size_t b) {
        const std::vector<XccInstr>& instrs = function->blocks[b].instrs;
        return instrs.size() == 1 && instrs[0].pseudo == XCC_JUMP && instrs[0].text == "jmp";
    };
    auto destination = [&](size_t b) {
        for (size_t steps = 0; steps < block_count; ++steps) {
            if (function->blocks[b].instrs.empty() && b + 1 < block_count)
                ++b;
            else if (only_jumps(b))
                b = (size_t)function->blocks[b].instrs[0].value;
            else
                break;
        }
        return b;
    };
    // A block that only jumps is left out when no text names it (a switch's
    // table does): every jump goes past it, and no block falls into it.
    std::set<std::string> named;
    for (XccBlock& block : function->blocks)
        for (XccInstr& instr : block.instrs) {
            if (instr.pseudo != XCC_PLAIN) continue;
            size_t at = 0;
            while ((at = instr.text.find(function->label + "_b", at)) != std::string::npos) {
                size_t end = at;
                while (end < instr.text.size() && instr.text[end] != '\n' && instr.text[end] != ' ') ++end;
                named.insert(instr.text.substr(at, end - at));
                at = end;
            }
        }
    std::vector<bool> left_out(block_count, false);
    for (size_t b = 1; b < block_count; ++b)
        left_out[b] = (only_jumps(b) || function->blocks[b].instrs.empty()) &&
                      !named.count(function->blocks[b].label);
    auto falls_to = [&](size_t b) {
        size_t next = b + 1;
        while (next < block_count && left_out[next]) ++next;
        return next;
    };

    Printer printer{function, stack_limit_name, "", 0};
    printer.line(function->label + ":");
    for (size_t b = 0; b < block_count; ++b) {
        XccBlock& block = function->blocks[b];
        if (left_out[b]) continue;
        if (b > 0) printer.line(block.label + ":");
        for (size_t i = 0; i < block.instrs.size(); ++i) {
            XccInstr& instr = block.instrs[i];
            auto where = [&](int reg) -> Home* {
                return is_vreg(reg) ? &homes[(size_t)reg] : nullptr;
            };
            switch (instr.pseudo) {
            case XCC_PROLOGUE:
                if (function->frame_size && !function->is_stream) {
                    std::string l = printer.new_label();
                    printer.line("movi.4 r14, " + std::to_string(function->frame_size) +
                                 "\nsub.4 r15, r14\nmovi.4 r14, " + stack_limit_name +
                                 "\ncmps.4 r15, r14\njge " + l +
                                 "\nload.1 r14, [0xffffffff]   ; the C stack is full\n" + l + ":");
                }
                continue;
            case XCC_EPILOGUE:
                if (function->frame_size && !function->is_stream)
                    printer.line("movi.4 r14, " + std::to_string(function->frame_size) +
                                 "\nadd.4 r15, r14");
                continue;
            case XCC_FRAME_ADDR: {
                Home* d = where(instr.regs[0]);
                uint32_t object_offset = function->frame[(size_t)instr.value].offset + (uint32_t)instr.extra;
                int reg = d && d->reg < 0 ? XCC_SPILL_TEMP_A : (d ? d->reg : instr.regs[0]);
                printer.line("movi.4 " + reg_name(reg) + ", " + std::to_string(object_offset) +
                             "\nadd.4 " + reg_name(reg) + ", r15");
                if (d && d->reg < 0) printer.store_slot(d->slot, reg);
                continue;
            }
            case XCC_CALL: {
                // Registers whose values live past the call.
                // Constants are made again after the call, cheaper than a
                // push and a pop.
                std::vector<int> saved;
                std::vector<const Home*> remade;
                for (int v : live_after_call[&instr]) {
                    const Home& home = homes[(size_t)v];
                    if (v == instr.result || home.reg < 0) continue;
                    if (!home.remat.empty())
                        remade.push_back(&home);
                    else
                        saved.push_back(home.reg);
                }
                std::sort(saved.begin(), saved.end());
                saved.erase(std::unique(saved.begin(), saved.end()), saved.end());
                for (int reg : saved) printer.line("push.8 " + reg_name(reg));
                size_t argument_count = instr.regs.size() - (instr.callee.empty() ? 1 : 0);
                for (size_t k = argument_count; k-- > 0;) {
                    Home* a = where(instr.regs[k]);
                    if (a && a->reg < 0) {
                        printer.reload(XCC_SCRATCH, *a);
                        printer.line("push.8 r14");
                    } else {
                        printer.line("push.8 " + reg_name(a ? a->reg : instr.regs[k]));
                    }
                }
                if (instr.callee.empty()) {
                    Home* t = where(instr.regs.back());
                    if (t && t->reg < 0) {
                        printer.reload(XCC_SCRATCH, *t);
                        printer.line("callr r14");
                    } else {
                        printer.line("callr " + reg_name(t ? t->reg : instr.regs.back()));
                    }
                } else {
                    printer.line("call " + instr.callee);
                }
                if (instr.returns_value) printer.line("pop.8 r14");
                for (size_t k = saved.size(); k-- > 0;) printer.line("pop.8 " + reg_name(saved[k]));
                for (const Home* home : remade) printer.reload(home->reg, *home);
                if (instr.result >= 0) {
                    Home* d = where(instr.result);
                    if (d->reg >= 0)
                        printer.line("mov.8 " + reg_name(d->reg) + ", r14");
                    else
                        printer.store_slot(d->slot, XCC_SCRATCH);
                }
                continue;
            }
            case XCC_JUMP: {
                size_t target = destination((size_t)instr.value);
                size_t fall = falls_to(b);
                auto jump = [&](const std::string& mnemonic, size_t to) {
                    printer.line(mnemonic + " " + function->blocks[to].label);
                };
                bool paired = instr.text != "jmp" && i + 1 < block.instrs.size() &&
                              block.instrs[i + 1].pseudo == XCC_JUMP && block.instrs[i + 1].text == "jmp";
                if (!paired) {
                    if (instr.text != "jmp" || target != fall) jump(instr.text, target);
                    continue;
                }
                // A conditional jump and the jump after it: the one that
                // falls through is left out; else the one that stays in
                // more loops (a loop's way round, against its exit), or a
                // jump back, is the conditional one, so the loop runs one
                // jump.
                size_t other = destination((size_t)block.instrs[++i].value);
                int target_depth = function->blocks[target].loop_depth;
                int other_depth = function->blocks[other].loop_depth;
                if (target == other) {
                    if (target != fall) jump("jmp", target);
                } else if (other == fall) {
                    jump(instr.text, target);
                } else if (target == fall) {
                    jump(inverse_jump(instr.text), other);
                } else if (target_depth != other_depth) {
                    bool stay = target_depth > other_depth;
                    jump(stay ? instr.text : inverse_jump(instr.text), stay ? target : other);
                    jump("jmp", stay ? other : target);
                } else if (other <= b && target > b) {
                    jump(inverse_jump(instr.text), other);
                    jump("jmp", target);
                } else {
                    jump(instr.text, target);
                    jump("jmp", other);
                }
                continue;
            }
            case XCC_PLAIN:
                break;
            }
            // A spilled constant is made where it is used instead.
            if (instr.regs.size() == 1 && instr.roles[0] == XCC_DEF) {
                Home* d = where(instr.regs[0]);
                if (d && d->reg < 0 && !d->remat.empty()) continue;
            }
            // A copy to or from a spilled value is the store or the load alone.
            if (instr.text == "mov.8 {0}, {1}") {
                Home* d = where(instr.regs[0]);
                Home* v = where(instr.regs[1]);
                int d_reg = d ? d->reg : instr.regs[0], v_reg = v ? v->reg : instr.regs[1];
                if (d && d->reg < 0 && v_reg >= 0) {
                    printer.store_slot(d->slot, v_reg);
                    continue;
                }
                if (v && v->reg < 0 && d_reg >= 0) {
                    printer.reload(d_reg, *v);
                    continue;
                }
            }
            // Spilled operands go through the temporaries.
            std::map<int, int> temp_of;  // vreg -> temporary register
            const int temps[3] = {XCC_SPILL_TEMP_A, XCC_SPILL_TEMP_B, XCC_SCRATCH};
            int temps_used = 0;
            std::vector<std::string> names;
            for (size_t k = 0; k < instr.regs.size(); ++k) {
                int reg = instr.regs[k];
                Home* home = where(reg);
                if (!home) {
                    names.push_back(reg_name(reg));
                } else if (home->reg >= 0) {
                    names.push_back(reg_name(home->reg));
                } else {
                    auto found = temp_of.find(reg);
                    if (found == temp_of.end()) {
                        if (temps_used == 3)
                            throw std::runtime_error("too many spilled operands in one instruction");
                        found = temp_of.emplace(reg, temps[temps_used++]).first;
                    }
                    names.push_back(reg_name(found->second));
                }
            }
            // Loads of spilled uses, then the instruction, then stores of
            // spilled definitions.
            std::set<int> loaded;
            for (size_t k = 0; k < instr.regs.size(); ++k) {
                int reg = instr.regs[k];
                Home* home = where(reg);
                if (home && home->reg < 0 && (instr.roles[k] & XCC_USE) && !loaded.count(reg)) {
                    loaded.insert(reg);
                    printer.reload(temp_of[reg], *home);
                }
            }
            std::string filled = fill_template(instr.text, names,
                                      instr.text.find("{L}") != std::string::npos ? printer.new_label() : "");
            bool no_op = instr.text == "mov.8 {0}, {1}" && names[0] == names[1];
            if (!no_op) printer.line(filled);
            std::set<int> stored;
            for (size_t k = 0; k < instr.regs.size(); ++k) {
                int reg = instr.regs[k];
                Home* home = where(reg);
                if (home && home->reg < 0 && (instr.roles[k] & XCC_DEF) && !stored.count(reg)) {
                    stored.insert(reg);
                    printer.store_slot(home->slot, temp_of[reg]);
                }
            }
        }
    }
    return xcc_reuse_flags(printer.out);
}
