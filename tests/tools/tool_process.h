// Running the built tools as processes from the tool tests, and a scratch
// directory for their files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ToolResult {
    int status;       // exit status; -1 if the program did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs U3D_BIN_DIR/<tool> with the arguments; standard input is /dev/null.
ToolResult run_tool(const std::string& tool, const std::vector<std::string>& arguments);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }
    // Writes a file (creating its directories); returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    // The names of the entries directly in the directory, sorted.
    std::vector<std::string> entries() const;
};

bool file_exists(const std::string& path);
std::string read_file(const std::string& path);
// "2b 12 ff": bytes as spaced lower-case hex, for readable comparisons.
std::string hex_bytes(const std::vector<uint8_t>& bytes);
