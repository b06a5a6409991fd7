// A set of 64-bit keys that answers "seen before?" and is emptied once per
// tick: the collision step records each pair and entity once, up to one for
// every box in the world, and a node-based set allocated and freed one node
// per contact, every tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SeenSet {
    struct Slot {
        uint64_t key;
        uint64_t stamp;  // the set's stamp when filled; any other: empty
    };
    // Open addressing, linear probing; a power of two, at most half used.
    std::vector<Slot> slots;
    uint64_t stamp = 1;
    size_t count = 0;
};

// Adds the key; true when it was not there. Throws std::bad_alloc, changing
// nothing.
bool seen_set_insert(SeenSet* set, uint64_t key);
// Empties the set in constant time, keeping its room.
void seen_set_clear(SeenSet* set);
