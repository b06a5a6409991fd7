#include "motion/seen_set.h"

namespace {

size_t home(uint64_t key, size_t mask) {
    // Serial pairs differ in their low bits only: mix the high bits down.
    uint64_t h = key * 0x9e3779b97f4a7c15u;
    return static_cast<size_t>(h ^ (h >> 29)) & mask;
}

void place(std::vector<SeenSet::Slot>& slots, uint64_t key, uint64_t stamp) {
    size_t mask = slots.size() - 1;
    size_t i = home(key, mask);
    while (slots[i].stamp == stamp) i = (i + 1) & mask;
    slots[i] = SeenSet::Slot{key, stamp};
}

}  // namespace

bool seen_set_insert(SeenSet* set, uint64_t key) {
    if (!set->slots.empty()) {
        size_t mask = set->slots.size() - 1;
        for (size_t i = home(key, mask); set->slots[i].stamp == set->stamp; i = (i + 1) & mask)
            if (set->slots[i].key == key) return false;
    }
    if (2 * (set->count + 1) > set->slots.size()) {
        // Fresh slots carry stamp 0, which the set never has.
        std::vector<SeenSet::Slot> grown(set->slots.empty() ? 64 : 2 * set->slots.size(), SeenSet::Slot{0, 0});
        for (const SeenSet::Slot& slot : set->slots)
            if (slot.stamp == set->stamp) place(grown, slot.key, set->stamp);
        set->slots.swap(grown);
    }
    place(set->slots, key, set->stamp);
    set->count++;
    return true;
}

void seen_set_clear(SeenSet* set) {
    set->count = 0;
    if (++set->stamp == 0) {
        // Wrapped (after 2^64 ticks): old stamps could come back.
        for (SeenSet::Slot& slot : set->slots) slot.stamp = 0;
        set->stamp = 1;
    }
}
