// The world of the shared-world bench: the demo's modules and pictures, and
// a start-up stream with the demo's room (floor, walls, sky) grown to hold
// N crates on a grid on the floor.
#pragma once

#include <string>
#include <vector>

// Ids: the floor 1, the walls 2-5, the sky 6, the crates from
// SHARED_FIRST_CRATE; the avatars that the demo's server.xc makes for the
// players take the lowest free ids.
enum { SHARED_LAST_FIXED = 6, SHARED_FIRST_CRATE = 100 };

struct SharedLayout {
    double half = 20;  // the room is square, 2 * half wide
    std::vector<std::string> crate_labels;  // "x y z half mass elasticity"
};

SharedLayout shared_layout(int crates);

// Assembler source for the start-up stream.
std::string shared_startup_source(const SharedLayout& layout);

// Fills the directory: the demo world's modules and pictures (built into
// demo_directory) and startup.xcs. False when the demo is not built.
bool shared_world_make(const std::string& directory, const std::string& demo_directory,
                       const SharedLayout& layout);
