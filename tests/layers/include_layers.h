// Reading the layer table and checking the direction of includes: a file
// may include headers of its own folder and of folders on lower layers.
#pragma once

#include <map>
#include <string>
#include <vector>

// Folder (as written in the table, e.g. "src/vm" or "tools") -> layer.
typedef std::map<std::string, int> LayerTable;

// The rows "| N | `folder/` | ... |" of the section that starts with
// `heading` in a Markdown text. Empty if the section or its rows are missing.
LayerTable layers_from_markdown(const std::string& text, const std::string& heading);

struct IncludeProblem {
    std::string where;  // "path:line", relative to the root
    std::string what;
};

// Every include "folder/..." in the .h, .cpp and .c files under the table's
// folders (below root) that names a folder of src/ and goes up a layer,
// sideways to another folder of the same layer, or into a folder the table
// lacks; and every folder under root/src that the table lacks.
std::vector<IncludeProblem> find_include_problems(const std::string& root, const LayerTable& table);
