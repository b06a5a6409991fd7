// Liveness, the interference graph and copy coalescing over virtual registers.
#include "xcc_interference.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace {

// Registers below XCC_FIRST_VREG are machine registers. Liveness, interference and coalescing all
// ignore them.
bool is_vreg(int reg) { return reg >= XCC_FIRST_VREG; }

}  // namespace

void xcc_instr_uses(const XccInstr& instr, std::vector<int>* uses) {
    uses->clear();
    // Only virtual registers are listed. An operand whose role has both the use and def bits
    // appears in both lists.
    for (size_t k = 0; k < instr.regs.size(); ++k)
        if (is_vreg(instr.regs[k]) && (instr.roles[k] & XCC_USE)) uses->push_back(instr.regs[k]);
}

void xcc_instr_defs(const XccInstr& instr, std::vector<int>* defs) {
    defs->clear();
    for (size_t k = 0; k < instr.regs.size(); ++k)
        if (is_vreg(instr.regs[k]) && (instr.roles[k] & XCC_DEF)) defs->push_back(instr.regs[k]);
    // A result of -1 or less means the instruction has none. Otherwise the result is one more def.
    if (instr.result >= 0) defs->push_back(instr.result);
}

int xcc_copy_source(const XccInstr& instr) {
    // Only a plain "mov.8 {0}, {1}" whose first operand is only written counts as a copy. Any
    // other move keeps its destination apart from its source.
    if (instr.pseudo != XCC_PLAIN || instr.text != "mov.8 {0}, {1}" || instr.regs.size() != 2 ||
        instr.roles[0] != XCC_DEF)
        return -1;
    if (!is_vreg(instr.regs[0]) || !is_vreg(instr.regs[1])) return -1;
    return instr.regs[1];
}

std::vector<XccRegSet> xcc_live_out(const XccFunction& function) {
    size_t block_count = function.blocks.size();
    int count = function.vreg_count;
    // What each block reads before writing it, and what it writes.
    std::vector<XccRegSet> upward(block_count, XccRegSet(count)), written(block_count, XccRegSet(count));
    std::vector<int> uses, defs;
    for (size_t b = 0; b < block_count; ++b)
        for (const XccInstr& instr : function.blocks[b].instrs) {
            xcc_instr_uses(instr, &uses);
            xcc_instr_defs(instr, &defs);
            for (int v : uses)
                if (!written[b].has(v)) upward[b].add(v);
            for (int v : defs) written[b].add(v);
        }
    std::vector<XccRegSet> live_in(block_count, XccRegSet(count)), live_out(block_count, XccRegSet(count));
    for (bool changed = true; changed;) {
        changed = false;
        // Blocks are walked last to first, which usually lets successors settle first. The sets
        // only grow, so the loop ends once no live_in gains a register.
        for (size_t b = block_count; b-- > 0;) {
            for (int s : function.blocks[b].successors) live_out[b].add_all(live_in[(size_t)s]);
            XccRegSet in = live_out[b];
            // live_in is (live_out minus written) plus upward.
            for (size_t i = 0; i < in.bits.size(); ++i) in.bits[i] &= ~written[b].bits[i];
            in.add_all(upward[b]);
            if (live_in[b].add_all(in)) changed = true;
        }
    }
    return live_out;
}

XccInterference xcc_interference(const XccFunction& function, const std::vector<XccRegSet>& live_out) {
    int count = function.vreg_count;
    XccInterference graph;
    graph.neighbours.resize((size_t)count);
    graph.present.assign((size_t)count, false);
    auto edge = [&](int a, int b) {
        if (a == b) return;
        graph.neighbours[(size_t)a].push_back(b);
        graph.neighbours[(size_t)b].push_back(a);
    };
    std::vector<int> uses, defs;
    for (size_t b = 0; b < function.blocks.size(); ++b) {
        XccRegSet live = live_out[b];
        const std::vector<XccInstr>& instrs = function.blocks[b].instrs;
        // Instructions are walked backward, starting from what is live at the block's end.
        for (size_t i = instrs.size(); i-- > 0;) {
            const XccInstr& instr = instrs[i];
            xcc_instr_uses(instr, &uses);
            xcc_instr_defs(instr, &defs);
            int source = xcc_copy_source(instr);
            for (int d : defs) {
                graph.present[(size_t)d] = true;
                // A def interferes with every register live after it, except a copy's source. A
                // copy's source and destination can then share a register.
                live.each([&](int v) {
                    if (v != source) edge(d, v);
                });
                // Two defs of one instruction need different registers.
                for (int other : defs) edge(d, other);
                // Written before every operand is read: a def may not take
                // the register of any use.
                if (instr.early_clobber)
                    for (int u : uses) edge(d, u);
            }
            // What is live before the instruction: the defs are removed and the uses added.
            for (int d : defs) live.remove(d);
            for (int u : uses) {
                graph.present[(size_t)u] = true;
                live.add(u);
            }
        }
    }
    // Edges are added once per meeting, so repeats are removed, leaving each list sorted.
    for (std::vector<int>& n : graph.neighbours) {
        std::sort(n.begin(), n.end());
        n.erase(std::unique(n.begin(), n.end()), n.end());
    }
    return graph;
}

void xcc_coalesce(XccFunction* function) {
    XccInterference graph = xcc_interference(*function, xcc_live_out(*function));
    int count = function->vreg_count;
    std::vector<std::set<int>> adjacent((size_t)count);
    for (int v = 0; v < count; ++v)
        adjacent[(size_t)v].insert(graph.neighbours[(size_t)v].begin(), graph.neighbours[(size_t)v].end());
    std::vector<int> parent((size_t)count);
    std::iota(parent.begin(), parent.end(), 0);
    // Following parents also halves the path: each step links v to its grandparent.
    auto find = [&](int v) {
        while (parent[(size_t)v] != v) v = parent[(size_t)v] = parent[(size_t)parent[(size_t)v]];
        return v;
    };

    // The copies, the most often run first (ten times per loop around them).
    struct Copy {
        int d, s;
        int depth;
    };
    std::vector<Copy> copies;
    for (const XccBlock& block : function->blocks)
        for (const XccInstr& instr : block.instrs) {
            int s = xcc_copy_source(instr);
            // The copy takes the loop depth of its block.
            if (s >= 0) copies.push_back({instr.regs[0], s, block.loop_depth});
        }
    // Deeper copies come first. Copies of equal depth keep their program order.
    std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.depth > b.depth; });

    for (const Copy& copy : copies) {
        int a = find(copy.d), b = find(copy.s);
        // A copy is skipped when its two sides are already one or interfere.
        if (a == b || adjacent[(size_t)a].count(b)) continue;
        // b's neighbours become a's, so a stands for both. A later copy that meets either then
        // sees the interference of both.
        for (int n : adjacent[(size_t)b]) {
            adjacent[(size_t)n].erase(b);
            adjacent[(size_t)n].insert(a);
            adjacent[(size_t)a].insert(n);
        }
        adjacent[(size_t)b].clear();
        parent[(size_t)b] = a;
    }

    for (XccBlock& block : function->blocks) {
        std::vector<XccInstr> kept;
        kept.reserve(block.instrs.size());
        for (XccInstr& instr : block.instrs) {
            for (int& reg : instr.regs)
                if (is_vreg(reg)) reg = find(reg);
            if (instr.result >= 0) instr.result = find(instr.result);
            int s = xcc_copy_source(instr);
            // A copy from a register to itself, left by merging, is dropped.
            if (s >= 0 && s == instr.regs[0]) continue;
            kept.push_back(std::move(instr));
        }
        block.instrs = std::move(kept);
    }
}
