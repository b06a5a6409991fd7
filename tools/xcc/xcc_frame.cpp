// Where a function's allocas go in its frame.
#include "xcc_selector.h"

// The allocas share one region of the frame: two whose lifetimes (between
// their lifetime markers) never meet may take the same bytes, so the
// buffers of functions inlined into different branches cost only the
// largest. An alloca without markers meets every other.
void XccSelector::place_allocas() {
    size_t n = allocas.size();
    std::map<const Value*, size_t> index;
    for (size_t i = 0; i < n; ++i) index[allocas[i]] = i;
    std::vector<bool> marked(n, false);
    auto marker_of = [&](const Instruction& instruction, bool* starts) -> long {
        auto* intrinsic = dyn_cast<IntrinsicInst>(&instruction);
        if (!intrinsic) return -1;
        Intrinsic::ID id = intrinsic->getIntrinsicID();
        if (id != Intrinsic::lifetime_start && id != Intrinsic::lifetime_end) return -1;
        auto found = index.find(intrinsic->getArgOperand(1)->stripPointerCasts());
        if (found == index.end()) return -1;
        *starts = id == Intrinsic::lifetime_start;
        return (long)found->second;
    };
    for (BasicBlock& block : fn)
        for (Instruction& instruction : block) {
            bool starts;
            long a = marker_of(instruction, &starts);
            if (a >= 0) marked[(size_t)a] = true;
        }
    std::vector<std::vector<bool>> meets(n, std::vector<bool>(n, false));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (!marked[i] || !marked[j]) meets[i][j] = true;
    // Which marked allocas may be live where: forward over the blocks.
    std::map<const BasicBlock*, std::vector<bool>> live_out;
    for (BasicBlock& block : fn) live_out[&block] = std::vector<bool>(n, false);
    auto walk = [&](BasicBlock& block, bool record) {
        std::vector<bool> live(n, false);
        for (BasicBlock* p : predecessors(&block))
            for (size_t i = 0; i < n; ++i)
                if (live_out[p][i]) live[i] = true;
        if (record)
            for (size_t i = 0; i < n; ++i)
                for (size_t j = 0; j < n; ++j)
                    if (live[i] && live[j]) meets[i][j] = true;
        for (Instruction& instruction : block) {
            bool starts;
            long a = marker_of(instruction, &starts);
            if (a < 0) continue;
            if (starts) {
                if (record)
                    for (size_t j = 0; j < n; ++j)
                        if (live[j]) meets[(size_t)a][j] = meets[j][(size_t)a] = true;
                live[(size_t)a] = true;
            } else {
                live[(size_t)a] = false;
            }
        }
        return live;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (BasicBlock& block : fn) {
            std::vector<bool> out_now = walk(block, false);
            if (out_now != live_out[&block]) {
                live_out[&block] = out_now;
                changed = true;
            }
        }
    }
    for (BasicBlock& block : fn) walk(block, true);

    // Largest first, each at the lowest offset clear of those it meets.
    std::vector<size_t> order(n);
    std::vector<uint32_t> size(n), align(n), offset(n, 0);
    for (size_t i = 0; i < n; ++i) {
        order[i] = i;
        auto* count = cast<ConstantInt>(allocas[i]->getArraySize());
        size[i] = (uint32_t)(layout.getTypeAllocSize(allocas[i]->getAllocatedType()) * count->getZExtValue());
        align[i] = std::min<uint32_t>(8, std::max<uint32_t>(4, (uint32_t)allocas[i]->getAlign().value()));
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
    std::vector<size_t> placed;
    uint32_t extent = 0;
    for (size_t i : order) {
        uint32_t at = 0;
        for (bool moved = true; moved;) {
            moved = false;
            at = (at + align[i] - 1) / align[i] * align[i];
            for (size_t j : placed)
                if (meets[i][j] && at < offset[j] + size[j] && offset[j] < at + std::max<uint32_t>(size[i], 1)) {
                    at = offset[j] + size[j];
                    moved = true;
                }
        }
        offset[i] = at;
        placed.push_back(i);
        extent = std::max(extent, at + size[i]);
        frame_object[allocas[i]] = (int)at;
    }
    // Object 0 is the region, even when empty, so that indices stay put.
    out.frame.insert(out.frame.begin(), XccFrameObject{extent, 8, 0});
}
