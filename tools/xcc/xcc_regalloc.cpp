// Linear-scan register allocation over r0 to r11, then the function printed
// as assembly.
//
// Every value has one live interval (first definition to last use, widened
// over the blocks where it is live), in positions two per instruction: uses
// read at 2i, definitions write at 2i + 1, so a value whose last use is an
// instruction can give its register to that instruction's result. When
// twelve registers are not enough, the interval that ends last is spilled to
// an 8-byte slot in the frame; its uses load it into r12, r13 (or r14) just
// before the instruction and its definition stores it just after.
//
// Calls keep nothing: a call saves on the value stack the registers whose
// values live past it and restores them after the result is popped.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "xcc_machine.h"

namespace {

struct Interval {
    int vreg;
    int start = 1 << 30;
    int end = -1;
    int reg = -1;   // physical register, or -1 when spilled
    int slot = 0;   // a spilled value's frame object, or -1 - k for static slot k
    // A constant: spilled, it is made again where it is used, not stored.
    std::string remat;
};

void extend(Interval* interval, int position) {
    interval->start = std::min(interval->start, position);
    interval->end = std::max(interval->end, position);
}

std::string reg_name(int reg) { return "r" + std::to_string(reg); }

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
    void reload(int reg, const Interval& interval) {
        if (!interval.remat.empty())
            line(fill_template(interval.remat, {reg_name(reg)}, ""));
        else
            load_slot(reg, interval.slot);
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
    // Linear order of the instructions and each block's range in it.
    std::vector<XccInstr*> order;
    std::vector<int> block_first, block_end;
    for (XccBlock& block : function->blocks) {
        block_first.push_back((int)order.size());
        for (XccInstr& instr : block.instrs) order.push_back(&instr);
        block_end.push_back((int)order.size());
    }
    const int vreg_count = function->vreg_count;
    auto is_vreg = [](int reg) { return reg >= XCC_FIRST_VREG; };

    // Liveness of the blocks.
    size_t block_count = function->blocks.size();
    std::vector<std::set<int>> uses(block_count), defs(block_count), live_in(block_count),
        live_out(block_count);
    for (size_t b = 0; b < block_count; ++b) {
        for (XccInstr& instr : function->blocks[b].instrs) {
            for (size_t k = 0; k < instr.regs.size(); ++k) {
                int reg = instr.regs[k];
                if (!is_vreg(reg)) continue;
                if ((instr.roles[k] & XCC_USE) && !defs[b].count(reg)) uses[b].insert(reg);
            }
            for (size_t k = 0; k < instr.regs.size(); ++k)
                if (is_vreg(instr.regs[k]) && (instr.roles[k] & XCC_DEF)) defs[b].insert(instr.regs[k]);
            if (instr.result >= 0) defs[b].insert(instr.result);
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t b = block_count; b-- > 0;) {
            std::set<int> out;
            for (int s : function->blocks[b].successors)
                out.insert(live_in[(size_t)s].begin(), live_in[(size_t)s].end());
            std::set<int> in = uses[b];
            for (int v : out)
                if (!defs[b].count(v)) in.insert(v);
            if (in != live_in[b] || out != live_out[b]) {
                live_in[b] = std::move(in);
                live_out[b] = std::move(out);
                changed = true;
            }
        }
    }

    // Intervals.
    std::vector<Interval> intervals((size_t)vreg_count);
    for (int v = 0; v < vreg_count; ++v) intervals[(size_t)v].vreg = v;
    for (size_t b = 0; b < block_count; ++b) {
        int first = 2 * block_first[b];
        int last = std::max(first, 2 * block_end[b] - 1);
        for (int v : live_in[b]) extend(&intervals[(size_t)v], first);
        for (int v : live_out[b]) extend(&intervals[(size_t)v], last);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        XccInstr& instr = *order[i];
        for (size_t k = 0; k < instr.regs.size(); ++k) {
            int reg = instr.regs[k];
            if (!is_vreg(reg)) continue;
            if (instr.roles[k] & XCC_USE) extend(&intervals[(size_t)reg], (int)(2 * i));
            if (instr.roles[k] & XCC_DEF)
                extend(&intervals[(size_t)reg], (int)(2 * i) + (instr.early_clobber ? 0 : 1));
        }
        if (instr.result >= 0) extend(&intervals[(size_t)instr.result], (int)(2 * i) + 1);
    }

    // Constants: defined once, by a single movi.
    std::vector<int> definitions((size_t)vreg_count, 0);
    for (XccInstr* instr : order) {
        for (size_t k = 0; k < instr->regs.size(); ++k)
            if (is_vreg(instr->regs[k]) && (instr->roles[k] & XCC_DEF)) ++definitions[(size_t)instr->regs[k]];
        if (instr->result >= 0) ++definitions[(size_t)instr->result];
    }
    for (XccInstr* instr : order)
        if (instr->pseudo == XCC_PLAIN && instr->text.rfind("movi.", 0) == 0 && instr->regs.size() == 1 &&
            instr->roles[0] == XCC_DEF && is_vreg(instr->regs[0]) &&
            instr->text.find('\n') == std::string::npos && definitions[(size_t)instr->regs[0]] == 1)
            intervals[(size_t)instr->regs[0]].remat = instr->text;

    // How much a value would cost in memory: its uses and definitions, ten
    // times more for each loop around them, over the length it holds a register.
    std::vector<double> weight((size_t)vreg_count, 0.0);
    for (size_t b = 0; b < block_count; ++b) {
        double scale = 1;
        for (int d = 0; d < std::min(function->blocks[b].loop_depth, 4); ++d) scale *= 10;
        for (XccInstr& instr : function->blocks[b].instrs) {
            for (int reg : instr.regs)
                if (is_vreg(reg)) weight[(size_t)reg] += scale;
            if (instr.result >= 0) weight[(size_t)instr.result] += scale;
        }
    }
    for (int v = XCC_FIRST_VREG; v < vreg_count; ++v)
        if (intervals[(size_t)v].end >= 0)
            weight[(size_t)v] /= (double)(intervals[(size_t)v].end - intervals[(size_t)v].start + 1);

    // A value made by a plain copy would rather have its source's register:
    // when the source ends at the copy, the copy becomes a no-op and goes.
    std::vector<int> hint((size_t)vreg_count, -1);
    for (XccInstr* instr : order)
        if (instr->pseudo == XCC_PLAIN && instr->text == "mov.8 {0}, {1}" && is_vreg(instr->regs[0]) &&
            is_vreg(instr->regs[1]) && hint[(size_t)instr->regs[0]] < 0)
            hint[(size_t)instr->regs[0]] = instr->regs[1];

    // The scan.
    std::vector<Interval*> sorted;
    for (Interval& interval : intervals)
        if (interval.end >= 0) sorted.push_back(&interval);
    std::sort(sorted.begin(), sorted.end(),
              [](const Interval* a, const Interval* b) { return a->start < b->start; });
    std::vector<Interval*> active;
    bool free_reg[XCC_ALLOCATABLE];
    std::fill(free_reg, free_reg + XCC_ALLOCATABLE, true);
    auto spill = [&](Interval* interval) {
        interval->reg = -1;
        if (!interval->remat.empty()) return;
        if (!function->static_slots.empty()) {
            interval->slot = -1 - (int)(function->static_slot_bytes / 8);
            function->static_slot_bytes += 8;
            return;
        }
        interval->slot = (int)function->frame.size();
        function->frame.push_back(XccFrameObject{8, 4, 0});
    };
    for (Interval* current : sorted) {
        for (auto it = active.begin(); it != active.end();) {
            if ((*it)->end < current->start) {
                free_reg[(*it)->reg] = true;
                it = active.erase(it);
            } else {
                ++it;
            }
        }
        int chosen = -1;
        int source = hint[(size_t)current->vreg];
        if (source >= 0 && intervals[(size_t)source].reg >= 0 && free_reg[intervals[(size_t)source].reg])
            chosen = intervals[(size_t)source].reg;
        for (int r = 0; r < XCC_ALLOCATABLE && chosen < 0; ++r)
            if (free_reg[r]) {
                chosen = r;
                break;
            }
        if (chosen >= 0) {
            current->reg = chosen;
            free_reg[chosen] = false;
            active.push_back(current);
            continue;
        }
        auto cheapest = std::min_element(active.begin(), active.end(), [&](const Interval* a, const Interval* b) {
            return weight[(size_t)a->vreg] < weight[(size_t)b->vreg];
        });
        if (weight[(size_t)(*cheapest)->vreg] < weight[(size_t)current->vreg]) {
            current->reg = (*cheapest)->reg;
            spill(*cheapest);
            active.erase(cheapest);
            active.push_back(current);
        } else {
            spill(current);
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
    std::map<const XccInstr*, std::set<int>> live_after_call;
    for (size_t b = 0; b < block_count; ++b) {
        std::set<int> live = live_out[b];
        std::vector<XccInstr>& instrs = function->blocks[b].instrs;
        for (size_t i = instrs.size(); i-- > 0;) {
            XccInstr& instr = instrs[i];
            if (instr.pseudo == XCC_CALL) live_after_call[&instr] = live;
            if (instr.result >= 0) live.erase(instr.result);
            for (size_t k = 0; k < instr.regs.size(); ++k)
                if (is_vreg(instr.regs[k]) && (instr.roles[k] & XCC_DEF) && !(instr.roles[k] & XCC_USE))
                    live.erase(instr.regs[k]);
            for (size_t k = 0; k < instr.regs.size(); ++k)
                if (is_vreg(instr.regs[k]) && (instr.roles[k] & XCC_USE)) live.insert(instr.regs[k]);
        }
    }

    Printer printer{function, stack_limit_name, "", 0};
    printer.line(function->label + ":");
    for (size_t b = 0; b < block_count; ++b) {
        XccBlock& block = function->blocks[b];
        if (b > 0) printer.line(block.label + ":");
        for (size_t i = 0; i < block.instrs.size(); ++i) {
            XccInstr& instr = block.instrs[i];
            auto where = [&](int reg) -> Interval* {
                return is_vreg(reg) ? &intervals[(size_t)reg] : nullptr;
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
                Interval* d = where(instr.regs[0]);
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
                std::vector<const Interval*> remade;
                for (int v : live_after_call[&instr]) {
                    const Interval& interval = intervals[(size_t)v];
                    if (v == instr.result || interval.reg < 0) continue;
                    if (!interval.remat.empty())
                        remade.push_back(&interval);
                    else
                        saved.push_back(interval.reg);
                }
                std::sort(saved.begin(), saved.end());
                saved.erase(std::unique(saved.begin(), saved.end()), saved.end());
                for (int reg : saved) printer.line("push.8 " + reg_name(reg));
                size_t argument_count = instr.regs.size() - (instr.callee.empty() ? 1 : 0);
                for (size_t k = argument_count; k-- > 0;) {
                    Interval* a = where(instr.regs[k]);
                    if (a && a->reg < 0) {
                        printer.reload(XCC_SCRATCH, *a);
                        printer.line("push.8 r14");
                    } else {
                        printer.line("push.8 " + reg_name(a ? a->reg : instr.regs[k]));
                    }
                }
                if (instr.callee.empty()) {
                    Interval* t = where(instr.regs.back());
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
                for (const Interval* interval : remade) printer.reload(interval->reg, *interval);
                if (instr.result >= 0) {
                    Interval* d = where(instr.result);
                    if (d->reg >= 0)
                        printer.line("mov.8 " + reg_name(d->reg) + ", r14");
                    else
                        printer.store_slot(d->slot, XCC_SCRATCH);
                }
                continue;
            }
            case XCC_PLAIN:
                break;
            }
            // A spilled constant is made where it is used instead.
            if (instr.regs.size() == 1 && instr.roles[0] == XCC_DEF) {
                Interval* d = where(instr.regs[0]);
                if (d && d->reg < 0 && !d->remat.empty()) continue;
            }
            // A copy to or from a spilled value is the store or the load alone.
            if (instr.text == "mov.8 {0}, {1}") {
                Interval* d = where(instr.regs[0]);
                Interval* v = where(instr.regs[1]);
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
                Interval* interval = where(reg);
                if (!interval) {
                    names.push_back(reg_name(reg));
                } else if (interval->reg >= 0) {
                    names.push_back(reg_name(interval->reg));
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
                Interval* interval = where(reg);
                if (interval && interval->reg < 0 && (instr.roles[k] & XCC_USE) && !loaded.count(reg)) {
                    loaded.insert(reg);
                    printer.reload(temp_of[reg], *interval);
                }
            }
            std::string filled = fill_template(instr.text, names,
                                      instr.text.find("{L}") != std::string::npos ? printer.new_label() : "");
            bool no_op = instr.text == "mov.8 {0}, {1}" && names[0] == names[1];
            if (!no_op) printer.line(filled);
            std::set<int> stored;
            for (size_t k = 0; k < instr.regs.size(); ++k) {
                int reg = instr.regs[k];
                Interval* interval = where(reg);
                if (interval && interval->reg < 0 && (instr.roles[k] & XCC_DEF) && !stored.count(reg)) {
                    stored.insert(reg);
                    printer.store_slot(interval->slot, temp_of[reg]);
                }
            }
        }
    }
    return printer.out;
}
