// Which virtual registers are live where, which ones can never share a
// register, and the copies between them that can go: what the register
// allocator (xcc_regalloc.cpp) decides with.
#pragma once

#include <cstdint>
#include <vector>

#include "xcc_machine.h"

// A set of virtual registers, one bit each.
struct XccRegSet {
    std::vector<uint64_t> bits;

    explicit XccRegSet(int count = 0) : bits(((size_t)count + 63) / 64, 0) {}
    bool has(int v) const { return bits[(size_t)v / 64] >> (v % 64) & 1; }
    void add(int v) { bits[(size_t)v / 64] |= (uint64_t)1 << (v % 64); }
    void remove(int v) { bits[(size_t)v / 64] &= ~((uint64_t)1 << (v % 64)); }
    // Adds every member of other; true when that changed this set.
    bool add_all(const XccRegSet& other) {
        bool changed = false;
        for (size_t i = 0; i < bits.size(); ++i) {
            uint64_t merged = bits[i] | other.bits[i];
            changed |= merged != bits[i];
            bits[i] = merged;
        }
        return changed;
    }
    template <class F> void each(F f) const {
        for (size_t i = 0; i < bits.size(); ++i)
            for (uint64_t word = bits[i]; word; word &= word - 1) f((int)(i * 64 + (size_t)__builtin_ctzll(word)));
    }
};

// The registers of an instruction by role: what it reads, what it writes.
void xcc_instr_uses(const XccInstr& instr, std::vector<int>* uses);
void xcc_instr_defs(const XccInstr& instr, std::vector<int>* defs);
// A plain copy of one virtual register to another: its source, else -1.
int xcc_copy_source(const XccInstr& instr);

// The virtual registers live at the end of each block.
std::vector<XccRegSet> xcc_live_out(const XccFunction& function);

// Pairs of virtual registers that are live at once with different values.
// A copy's destination does not clash with its source: they hold the same.
struct XccInterference {
    std::vector<std::vector<int>> neighbours;  // by virtual register, sorted, no repeats
    std::vector<bool> present;                 // the register occurs in the code
};
XccInterference xcc_interference(const XccFunction& function, const std::vector<XccRegSet>& live_out);

// Gives each copy whose two sides never clash one virtual register for both,
// and deletes the copies that have become no-ops. Copies in loops go first.
// Every such copy is merged, even where the merged value then clashes with
// more values than there are registers: a copy left in a loop costs about
// what a spilled value's load there does.
void xcc_coalesce(XccFunction* function);
