// Response callbacks that record every call the collision test makes, for
// the tests to compare.
#pragma once

#include <vector>

#include "physics/collision.h"

struct Call {
    bool witnessed;
    void* client_data;
    int id1, id2;
    CollisionWitness witness;
};

// Cleared by each test before it runs the collision test.
inline std::vector<Call> calls;

inline void record_simple(void* client_data, int id1, int id2) {
    calls.push_back(Call{false, client_data, id1, id2, {}});
}

inline void record_witnessed(void* client_data, int id1, int id2, const CollisionWitness* witness) {
    calls.push_back(Call{true, client_data, id1, id2, *witness});
}
