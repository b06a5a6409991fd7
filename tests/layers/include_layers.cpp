/*
 * Reads a folder-to-layer table from one section of a Markdown text and walks the listed folders
 * to report includes that break it. layers_from_markdown cuts the text from the heading to the
 * next level-two heading. It keeps each row whose first cells are a number and a backquoted
 * folder. find_include_problems first reports folders directly under src that the table lacks. It
 * then scans the .h, .cpp and .c files under each table folder, gives each file to the longest
 * table folder holding it, and compares the layer of each quoted include's first path part, taken
 * as a folder of src, with the file's own layer.
 */
#include "include_layers.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

LayerTable layers_from_markdown(const std::string& text, const std::string& heading) {
    LayerTable table;
    // The heading must fill a whole line that follows a newline. The section runs to the next
    // "\n## " or to the end of the text.
    size_t start = text.find("\n" + heading + "\n");
    if (start == std::string::npos) return table;
    size_t end = text.find("\n## ", start + 1);
    std::istringstream section(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // The lazy folder group with an optional slash drops a trailing slash, so `src/vm/` gives
    // src/vm. Rows without a number in the first cell, or with other characters in the folder, are
    // skipped. A folder listed twice keeps the later layer.
    static const std::regex row(R"(^\|\s*(\d+)\s*\|\s*`([a-z_/]+?)/?`\s*\|)");
    std::string line;
    std::smatch m;
    while (std::getline(section, line))
        if (std::regex_search(line, m, row)) table[m[2]] = std::stoi(m[1]);
    return table;
}

// The table's folder that holds a path relative to the root: the longest
// matching entry, so that "tools/server/x.cpp" belongs to "tools".
static const std::string* folder_of(const LayerTable& table, const std::string& path) {
    const std::string* best = nullptr;
    for (const auto& [folder, layer] : table)
        if (path.compare(0, folder.size() + 1, folder + "/") == 0 && (!best || folder.size() > best->size()))
            best = &folder;
    return best;
}

static bool is_source(const fs::path& path) {
    std::string e = path.extension().string();
    return e == ".h" || e == ".cpp" || e == ".c";
}

std::vector<IncludeProblem> find_include_problems(const std::string& root, const LayerTable& table) {
    std::vector<IncludeProblem> problems;
    fs::path src = fs::path(root) / "src";
    // Each subfolder of src without a row is reported once, whether or not anything includes it.
    if (fs::is_directory(src))
        for (const auto& entry : fs::directory_iterator(src))
            if (entry.is_directory() && !table.count("src/" + entry.path().filename().string()))
                problems.push_back({"src/" + entry.path().filename().string(), "folder missing from the layer table"});

    // Only quoted includes containing a slash match, with the first part made of lowercase letters
    // and underscores; angle-bracket includes and "helper.h" are ignored.
    static const std::regex include(R"(^\s*#\s*include\s*"([a-z_]+)/)");
    for (const auto& [folder, layer] : table) {
        fs::path top = fs::path(root) / folder;
        if (!fs::is_directory(top)) {
            problems.push_back({folder, "folder of the layer table does not exist"});
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            if (!entry.is_regular_file() || !is_source(entry.path())) continue;
            // Relative to root with forward slashes, the same spelling as the table's folders.
            std::string path = fs::relative(entry.path(), root).generic_string();
            const std::string* owner = folder_of(table, path);
            if (!owner || *owner != folder) continue;  // a nested folder of its own row
            std::ifstream in(entry.path());
            std::string line;
            std::smatch m;
            for (int number = 1; std::getline(in, line); ++number) {
                if (!std::regex_search(line, m, include)) continue;
                // The first part is always taken as a folder of src, whichever folder holds the
                // file, so files under tools are checked the same way.
                std::string target = "src/" + m[1].str();
                // Includes within the file's own folder are always allowed; includes into a lower
                // layer fall through every branch below.
                if (target == folder) continue;
                std::string where = path + ":" + std::to_string(number);
                auto found = table.find(target);
                if (found == table.end()) {
                    // Not a library folder (a test's own header, say): only
                    // folders that exist under src/ count.
                    if (fs::is_directory(fs::path(root) / target))
                        problems.push_back({where, target + " is missing from the layer table"});
                } else if (found->second > layer) {
                    // Going up: the included folder has a higher layer number than the including
                    // one.
                    problems.push_back({where, folder + " (layer " + std::to_string(layer) + ") includes " +
                                                   target + " (layer " + std::to_string(found->second) + ")"});
                } else if (found->second == layer) {
                    // Sideways: a different folder on the same layer.
                    problems.push_back({where, folder + " includes " + target + ", another folder of layer " +
                                                   std::to_string(layer)});
                }
            }
        }
    }
    return problems;
}
