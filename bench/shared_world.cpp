#include "shared_world.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The crates stand in rows 2 apart from z = 10 back: clear of each other,
// of the row at z = 14 where the demo's server.xc puts each player's
// avatar, and of the walls by 2 at least.
constexpr double kSpacing = 2, kFrontRow = 10, kMargin = 2;

// Where the stream stores the texts it passes: clear of the memory the
// server's updates use (from 0x2000).
enum { TEXT_MODULE = 0x100, TEXT_LABEL = 0x200 };

std::string number(double value) {
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

// Stores a text, its 0 and padding at an address of the stream's memory, 8
// bytes at a time.
void put_text(std::string* out, uint32_t address, const std::string& text) {
    std::string bytes = text;
    bytes.push_back('\0');
    while (bytes.size() % 8) bytes.push_back('\0');
    for (size_t i = 0; i < bytes.size(); i += 8) {
        uint64_t value;
        memcpy(&value, bytes.data() + i, 8);
        char line[96];
        snprintf(line, sizeof line, "    movi.8 r1, 0x%llx\n    store.8 [%u], r1\n", (unsigned long long)value,
                 address + (uint32_t)i);
        *out += line;
    }
}

void create(std::string* out, const std::string& module, const std::string& label, int id) {
    put_text(out, TEXT_MODULE, module);
    put_text(out, TEXT_LABEL, label);
    *out += "    arg.4 " + std::to_string(TEXT_MODULE) + "\n    arg.4 0\n    arg.4 " + std::to_string(TEXT_LABEL) +
            "\n    arg.4 " + std::to_string(id) + "\n    native entity_create\n    pop.8 r0\n";
}

}  // namespace

SharedLayout shared_layout(int crates) {
    SharedLayout layout;
    for (;; layout.half += 1) {
        int columns = (int)std::floor((2 * layout.half - 2 * kMargin) / kSpacing) + 1;
        int rows = (int)std::floor((kFrontRow + layout.half - kMargin) / kSpacing) + 1;
        if ((long)columns * rows < crates) continue;
        // As square a block as the room lets it be.
        int used = std::max(std::min(columns, (int)std::ceil(std::sqrt((double)crates))),
                            (int)std::ceil((double)crates / rows));
        for (int i = 0; i < crates; ++i) {
            double x = (i % used - (used - 1) / 2.0) * kSpacing;
            double z = kFrontRow - (i / used) * kSpacing;
            char label[96];
            // 0.05 above the floor: a crate resting on it would touch it tick after tick.
            snprintf(label, sizeof label, "%.2f 0.55 %.2f 0.5 %d 0.5", x, z, 1 + i % 3);
            layout.crate_labels.push_back(label);
        }
        return layout;
    }
}

// The grid as the demo's: the room is its middle cell, so that everything
// is drawn from anywhere in the room.
std::string shared_startup_source(const SharedLayout& layout) {
    const double h = layout.half, room = 2 * h;
    std::string out = "; bench_shared's world: a room of " + number(room) + " by " + number(room) + ", " +
                      std::to_string(layout.crate_labels.size()) + " crates\n";
    for (double extent : {3 * room, 3 * room, 3 * room, room}) out += "    arg.4 f4(" + number(extent) + ")\n";
    out += "    native world_grid\n    pop.8 r0\n";
    create(&out, "floor.xc", "0 -0.25 0 " + number(h) + " 0.25 " + number(h), 1);
    const std::string wall = number(h + 0.25), length = number(h + 0.5);
    create(&out, "wall.xc", "0 2 -" + wall + " " + length + " 2 0.25", 2);
    create(&out, "wall.xc", "0 2 " + wall + " " + length + " 2 0.25", 3);
    create(&out, "wall.xc", "-" + wall + " 2 0 0.25 2 " + number(h), 4);
    create(&out, "wall.xc", wall + " 2 0 0.25 2 " + number(h), 5);
    create(&out, "sky.xc", "0 0 0 1000", SHARED_LAST_FIXED);
    for (size_t i = 0; i < layout.crate_labels.size(); ++i)
        create(&out, "crate.xc", layout.crate_labels[i], SHARED_FIRST_CRATE + (int)i);
    return out;
}

bool shared_world_make(const std::string& directory, const std::string& demo_directory,
                       const SharedLayout& layout) {
    std::error_code error;
    fs::create_directories(directory, error);
    for (const auto& entry : fs::directory_iterator(demo_directory, error)) {
        std::string extension = entry.path().extension().string();
        if (extension != ".xc" && extension != ".jpg") continue;
        fs::copy_file(entry.path(), fs::path(directory) / entry.path().filename(),
                      fs::copy_options::overwrite_existing, error);
        if (error) return false;
    }
    std::ofstream(fs::path(directory) / "startup.xcs") << shared_startup_source(layout);
    for (const char* needed : {"server.xc", "crate.xc", "floor.xc", "wall.xc", "sky.xc", "avatar.xc"})
        if (!fs::exists(fs::path(directory) / needed)) return false;
    return true;
}
