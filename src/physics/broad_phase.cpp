#include "physics/broad_phase.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

namespace {

// Cells from about 1e-12 to far beyond any world; a box needing a cell
// larger than the last is kept apart.
const int kMinLevel = -40;
const int kMaxLevel = 900;
// Levels in key bits 54..63; 2^-level a normal double.
static_assert(kMaxLevel - kMinLevel < 1024 && kMinLevel > -1023 && kMaxLevel < 1022);
const int kWrapBits = 18;
// Farther out (in cells) than this a box is kept apart: cell coordinates
// must fit an int64_t.
const double kReach = 1152921504606846976.0;  // 2^60
// A cell at least this many times a box's largest side: a box touches at
// most two cells along each axis, and mostly one.
const double kCellPerSide = 2.0;

const int kApart = kMaxLevel + 1;
const int kFree = kMaxLevel + 2;

// The cells of one level that a box touches, inclusive.
struct CellRange {
    int level;
    int64_t lo[3], hi[3];
};

uint64_t cell_key(int level, int64_t x, int64_t y, int64_t z) {
    const uint64_t mask = (uint64_t{1} << kWrapBits) - 1;
    return static_cast<uint64_t>(level - kMinLevel) << 54 |
           (static_cast<uint64_t>(x) & mask) << (2 * kWrapBits) |
           (static_cast<uint64_t>(y) & mask) << kWrapBits | (static_cast<uint64_t>(z) & mask);
}

int key_level(uint64_t key) { return static_cast<int>(key >> 54) + kMinLevel; }

uint64_t mix(uint64_t k) {
    k ^= k >> 31;
    k *= 0x7fb5d329728ea185u;
    k ^= k >> 27;
    k *= 0x81dadef4bc2dd44du;
    k ^= k >> 33;
    return k;
}

// 2^-level, made from its bits: no call into the maths library.
double cell_scale(int level) {
    return std::bit_cast<double>(static_cast<uint64_t>(1023 - level) << 52);
}

// floor for |x| within reach.
int64_t floor_int(double x) {
    int64_t i = static_cast<int64_t>(x);
    return i - (x < static_cast<double>(i));
}

// False when some of the cells are out of reach (or the box is not finite).
// Monotonic in each coordinate, so a point inside the box lies in one of
// its cells.
bool cell_range(const Bounds& b, int level, CellRange* r) {
    double scale = cell_scale(level);
    r->level = level;
    for (int i = 0; i < 3; ++i) {
        double first = b.min[i] * scale;
        double last = b.max[i] * scale;
        if (!(first >= -kReach && last <= kReach && first <= last)) return false;
        r->lo[i] = floor_int(first);
        r->hi[i] = floor_int(last);
    }
    return true;
}

// Where a box belongs: the level of the smallest cells at least
// kCellPerSide times its largest side, or apart.
int level_for(const Bounds& b) {
    double side = 0.0;
    for (int i = 0; i < 3; ++i) side = std::max(side, b.max[i] - b.min[i]);
    double cell = side * kCellPerSide;
    if (!std::isfinite(cell)) return kApart;  // NaN too: max keeps its first argument
    int level = kMinLevel;
    if (cell > 0.0) {
        int exponent;
        double mantissa = std::frexp(cell, &exponent);
        level = std::max(kMinLevel, mantissa == 0.5 ? exponent - 1 : exponent);
    }
    if (level > kMaxLevel) return kApart;
    CellRange r;
    if (!cell_range(b, level, &r)) return kApart;
    for (int i = 0; i < 3; ++i)
        if (r.hi[i] - r.lo[i] > 1) return kApart;  // not for any rounding
    return level;
}

bool in_grid(int level) { return level != kApart && level != kFree; }

// Calls f(key) for each cell of the range.
template <class F>
void for_each_cell(const CellRange& r, F f) {
    for (int64_t x = r.lo[0]; x <= r.hi[0]; ++x)
        for (int64_t y = r.lo[1]; y <= r.hi[1]; ++y)
            for (int64_t z = r.lo[2]; z <= r.hi[2]; ++z) f(cell_key(r.level, x, y, z));
}

// A pair of boxes that share several cells is reported from one of them:
// the cell holding the lowest corner of their overlap, a point in both boxes.
bool reported_here(uint64_t key, const Bounds& a, const Bounds& b) {
    int level = key_level(key);
    double scale = cell_scale(level);
    int64_t c[3];
    for (int i = 0; i < 3; ++i) c[i] = floor_int(std::max(a.min[i], b.min[i]) * scale);
    return cell_key(level, c[0], c[1], c[2]) == key;
}

// Members of a cell.

template <class F>
void for_each_member(const BroadPhase& g, const GridCell& c, F f) {
    if (c.count <= kCellInline) {
        for (int i = 0; i < c.count; ++i) f(c.members[i]);
        return;
    }
    for (int i = 0; i < kCellInline - 1; ++i) f(c.members[i]);
    for (int p : g.spills[c.members[kCellInline - 1]]) f(p);
}

int member(const BroadPhase& g, const GridCell& c, int i) {
    if (c.count <= kCellInline || i < kCellInline - 1) return c.members[i];
    return g.spills[c.members[kCellInline - 1]][i - (kCellInline - 1)];
}

void add_member(BroadPhase& g, GridCell& c, int proxy) {
    if (c.count < kCellInline) {
        c.members[c.count++] = proxy;
        return;
    }
    if (c.count > kCellInline) {
        g.spills[c.members[kCellInline - 1]].push_back(proxy);
        c.count++;
        return;
    }
    int s;
    if (g.free_spills.empty()) {
        if (g.free_spills.capacity() < g.spills.size() + 1)
            g.free_spills.reserve(std::max<size_t>(8, 2 * g.free_spills.capacity()));
        g.spills.emplace_back();
        s = static_cast<int>(g.spills.size()) - 1;
    } else {
        s = g.free_spills.back();
        g.free_spills.pop_back();
    }
    std::vector<int>& spill = g.spills[s];
    try {
        spill.push_back(c.members[kCellInline - 1]);
        spill.push_back(proxy);
    } catch (const std::bad_alloc&) {
        spill.clear();
        g.free_spills.push_back(s);  // room reserved
        throw;
    }
    c.members[kCellInline - 1] = s;
    c.count++;
}

void remove_member(BroadPhase& g, GridCell& c, int proxy) noexcept {
    if (c.count <= kCellInline) {
        int i = 0;
        while (c.members[i] != proxy) ++i;
        c.members[i] = c.members[--c.count];
        return;
    }
    int s = c.members[kCellInline - 1];
    std::vector<int>& spill = g.spills[s];
    int i = 0;
    while (i < kCellInline - 1 && c.members[i] != proxy) ++i;
    if (i < kCellInline - 1) {
        c.members[i] = spill.back();
    } else {
        *std::find(spill.begin(), spill.end(), proxy) = spill.back();
    }
    spill.pop_back();
    if (--c.count == kCellInline) {
        c.members[kCellInline - 1] = spill[0];
        spill.clear();
        g.free_spills.push_back(s);  // room reserved
    }
}

// The hash table of cells.

size_t home_of(const BroadPhase& g, uint64_t key) { return mix(key) & (g.cells.size() - 1); }

const GridCell* find_cell(const BroadPhase& g, uint64_t key) {
    if (g.cells.empty()) return nullptr;
    size_t mask = g.cells.size() - 1;
    for (size_t i = home_of(g, key);; i = (i + 1) & mask) {
        const GridCell& c = g.cells[i];
        if (c.count == 0) return nullptr;
        if (c.key == key) return &c;
    }
}

size_t find_slot(const BroadPhase& g, uint64_t key) {
    size_t mask = g.cells.size() - 1;
    size_t i = home_of(g, key);
    while (g.cells[i].count != 0 && g.cells[i].key != key) i = (i + 1) & mask;
    return i;
}

// Backward-shift deletion: no tombstones, so lookups stay short however
// many cells come and go.
void erase_slot(BroadPhase& g, size_t i) noexcept {
    size_t mask = g.cells.size() - 1;
    for (size_t j = (i + 1) & mask; g.cells[j].count != 0; j = (j + 1) & mask) {
        size_t home = home_of(g, g.cells[j].key);
        // Move j into the hole at i unless its home lies cyclically in (i, j].
        bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!stays) {
            g.cells[i] = g.cells[j];
            i = j;
        }
    }
    g.cells[i].count = 0;
    g.used_cells--;
}

// Room for `more` new cells, so that making them cannot throw half way.
// A table left far too large by a world that shrank is made smaller: a walk
// of every pair reads all of it.
void reserve_cells(BroadPhase& g, size_t more) {
    size_t size = 64;
    while ((g.used_cells + more) * 2 > size) size *= 2;
    if (size <= g.cells.size() && size * 8 > g.cells.size()) return;
    std::vector<GridCell> cells(size, GridCell{0, 0, {}});
    cells.swap(g.cells);
    for (const GridCell& c : cells)
        if (c.count != 0) g.cells[find_slot(g, c.key)] = c;
}

void add_to_cell(BroadPhase& g, uint64_t key, int proxy) {
    size_t i = find_slot(g, key);
    GridCell& c = g.cells[i];
    bool made = c.count == 0;
    if (made) {
        c.key = key;  // room reserved
        g.used_cells++;
    }
    try {
        add_member(g, c, proxy);
    } catch (const std::bad_alloc&) {
        if (made) erase_slot(g, i);  // count still 0
        throw;
    }
}

// A proxy moving within its level is briefly listed twice in a cell of
// both its ranges: one entry goes.
void remove_from_cell(BroadPhase& g, uint64_t key, int proxy) noexcept {
    size_t i = find_slot(g, key);
    remove_member(g, g.cells[i], proxy);
    if (g.cells[i].count == 0) erase_slot(g, i);
}

// The lists of proxies by level, each proxy knowing its slot.

std::vector<int>* find_list(BroadPhase& g, int level) {
    if (level == kApart) return &g.apart;
    for (GridLevel& l : g.levels)
        if (l.level == level) return &l.members;
    return nullptr;
}

int list_add(BroadPhase& g, int level, int proxy) {
    std::vector<int>* list = find_list(g, level);
    if (list) {
        list->push_back(proxy);
        return static_cast<int>(list->size()) - 1;
    }
    auto at = std::find_if(g.levels.begin(), g.levels.end(),
                           [level](const GridLevel& l) { return l.level > level; });
    at = g.levels.insert(at, GridLevel{level, {}});
    try {
        at->members.push_back(proxy);
    } catch (const std::bad_alloc&) {
        g.levels.erase(at);
        throw;
    }
    return 0;
}

void list_remove(BroadPhase& g, int level, int slot) noexcept {
    std::vector<int>& list = *find_list(g, level);
    int last = list.back();
    list[slot] = last;
    list.pop_back();
    if (static_cast<size_t>(slot) < list.size()) g.proxies[last].slot = slot;
    if (list.empty() && level != kApart) {
        g.levels.erase(std::find_if(g.levels.begin(), g.levels.end(),
                                    [level](const GridLevel& l) { return l.level == level; }));
    }
}

// The proxy's cells at its own level.
CellRange own_cells(const GridProxy& p) {
    CellRange r;
    cell_range(p.bounds, p.level, &r);  // in reach: checked when placed
    return r;
}

bool has_key(const uint64_t* keys, int n, uint64_t key) { return std::find(keys, keys + n, key) != keys + n; }

// Lists the proxy at the level with the bounds' cells before unlisting it
// from the old ones, so that running out of memory leaves it where it was.
// The bounds are the caller's to store. A cell of both ranges is left as it
// is: listing the proxy there again and unlisting its old entry would put
// the new entry where the old one was, and the table holds the cell either way.
void relist(BroadPhase& g, int proxy, int level, const Bounds& bounds) {
    GridProxy& p = g.proxies[proxy];
    CellRange to{};
    uint64_t keys[8], old_keys[8];
    int n = 0, m = 0;
    if (in_grid(level)) {
        cell_range(bounds, level, &to);
        for_each_cell(to, [&](uint64_t key) { keys[n++] = key; });
    }
    if (in_grid(p.level)) for_each_cell(own_cells(p), [&](uint64_t key) { old_keys[m++] = key; });
    // Room for every cell of the range, kept ones too: the table grows at
    // the moments it always did, and with it the order pairs are met in.
    reserve_cells(g, static_cast<size_t>(n));
    bool same_list = p.level == level;
    int slot = same_list ? p.slot : list_add(g, level, proxy);
    int done = 0;
    try {
        for (; done < n; ++done)
            if (!has_key(old_keys, m, keys[done])) add_to_cell(g, keys[done], proxy);
    } catch (const std::bad_alloc&) {
        while (done > 0) {
            --done;
            if (!has_key(old_keys, m, keys[done])) remove_from_cell(g, keys[done], proxy);
        }
        if (!same_list) list_remove(g, level, slot);
        throw;
    }
    for (int i = 0; i < m; ++i)
        if (!has_key(keys, n, old_keys[i])) remove_from_cell(g, old_keys[i], proxy);
    if (!same_list && p.level != kFree) list_remove(g, p.level, p.slot);
    p.level = level;
    p.slot = slot;
}

// Calls emit(b) for each box b of the level, other than the proxy's own,
// that overlaps the proxy's box; once each. Looks through the cells the box
// touches at the level or, where they outnumber the level's boxes (a large
// box among small ones), through the boxes.
template <class Emit>
void scan_level(const BroadPhase& g, int proxy, const GridLevel& level, Emit emit) {
    const Bounds& a = g.proxies[proxy].bounds;
    CellRange r;
    bool by_cells = g.proxies[proxy].level != kApart && cell_range(a, level.level, &r);
    double cells = 1.0;
    for (int i = 0; by_cells && i < 3; ++i) {
        double span = static_cast<double>(r.hi[i] - r.lo[i]) + 1.0;
        by_cells = span < (1 << kWrapBits);  // else wrapped keys repeat
        cells *= span;
    }
    if (by_cells && cells <= static_cast<double>(level.members.size())) {
        for_each_cell(r, [&](uint64_t key) {
            const GridCell* c = find_cell(g, key);
            if (!c) return;
            for_each_member(g, *c, [&](int other) {
                if (other == proxy) return;
                const Bounds& b = g.proxies[other].bounds;
                if (bounds_overlap(a, b) && reported_here(key, a, b)) emit(other);
            });
        });
    } else {
        for (int other : level.members)
            if (other != proxy && bounds_overlap(a, g.proxies[other].bounds)) emit(other);
    }
}

}  // namespace

bool bounds_overlap(const Bounds& a, const Bounds& b) {
    return a.min[0] <= b.max[0] && b.min[0] <= a.max[0] && a.min[1] <= b.max[1] &&
           b.min[1] <= a.max[1] && a.min[2] <= b.max[2] && b.min[2] <= a.max[2];
}

int broad_phase_add(BroadPhase& g, const Bounds& bounds) {
    int level = level_for(bounds);
    bool fresh = g.free_proxies.empty();
    int proxy;
    if (fresh) {
        if (g.proxies.size() == g.proxies.capacity()) {
            size_t capacity = std::max<size_t>(16, g.proxies.capacity() * 2);
            // A removed proxy always finds room in free_proxies.
            g.free_proxies.reserve(capacity);
            g.proxies.reserve(capacity);
        }
        proxy = static_cast<int>(g.proxies.size());
        g.proxies.emplace_back();
        g.proxies.back().level = kFree;
    } else {
        proxy = g.free_proxies.back();
    }
    try {
        relist(g, proxy, level, bounds);
    } catch (const std::bad_alloc&) {
        if (fresh) g.proxies.pop_back();
        throw;
    }
    if (!fresh) g.free_proxies.pop_back();
    g.proxies[proxy].bounds = bounds;
    return proxy;
}

void broad_phase_move(BroadPhase& g, int proxy, const Bounds& bounds) {
    GridProxy& p = g.proxies[proxy];
    int level = level_for(bounds);
    bool same = level == p.level;
    if (same && in_grid(level)) {
        CellRange from = own_cells(p), to;
        cell_range(bounds, level, &to);
        for (int i = 0; i < 3; ++i) same = same && from.lo[i] == to.lo[i] && from.hi[i] == to.hi[i];
    }
    if (!same) relist(g, proxy, level, bounds);
    p.bounds = bounds;
}

void broad_phase_remove(BroadPhase& g, int proxy) noexcept {
    GridProxy& p = g.proxies[proxy];
    if (in_grid(p.level))
        for_each_cell(own_cells(p), [&](uint64_t key) { remove_from_cell(g, key, proxy); });
    if (p.level != kFree) list_remove(g, p.level, p.slot);
    p.level = kFree;
    p.slot = -1;
    g.free_proxies.push_back(proxy);  // room reserved
}

void broad_phase_all_pairs(const BroadPhase& g, std::vector<std::pair<int, int>>* out) {
    // Boxes of one level meet in the cells they share.
    for (const GridCell& c : g.cells) {
        for (int i = 0; i + 1 < c.count; ++i) {
            int p = member(g, c, i);
            const Bounds& a = g.proxies[p].bounds;
            for (int j = i + 1; j < c.count; ++j) {
                int q = member(g, c, j);
                const Bounds& b = g.proxies[q].bounds;
                if (bounds_overlap(a, b) && reported_here(c.key, a, b)) out->emplace_back(p, q);
            }
        }
    }
    // A box meets larger ones in the few cells it touches at their levels.
    for (size_t i = 0; i < g.levels.size(); ++i)
        for (int a : g.levels[i].members)
            for (size_t j = i + 1; j < g.levels.size(); ++j)
                scan_level(g, a, g.levels[j], [&](int b) { out->emplace_back(a, b); });
    for (size_t i = 0; i < g.apart.size(); ++i) {
        int a = g.apart[i];
        const Bounds& ba = g.proxies[a].bounds;
        for (const GridLevel& level : g.levels)
            for (int b : level.members)
                if (bounds_overlap(ba, g.proxies[b].bounds)) out->emplace_back(a, b);
        for (size_t j = i + 1; j < g.apart.size(); ++j)
            if (bounds_overlap(ba, g.proxies[g.apart[j]].bounds)) out->emplace_back(a, g.apart[j]);
    }
}

void broad_phase_query(const BroadPhase& g, int proxy, std::vector<int>* out) {
    auto emit = [out](int b) { out->push_back(b); };
    for (const GridLevel& level : g.levels) scan_level(g, proxy, level, emit);
    const Bounds& a = g.proxies[proxy].bounds;
    for (int b : g.apart)
        if (b != proxy && bounds_overlap(a, g.proxies[b].bounds)) out->push_back(b);
}
