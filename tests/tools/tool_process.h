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
    bool killed = false;      // stopped by ToolOptions::kill_after_ms
    double cpu_seconds = 0;   // user and system time the program used
    double wall_seconds = 0;  // from start to end
};

struct ToolOptions {
    std::string input;      // standard input (empty: /dev/null)
    int kill_after_ms = 0;  // if not 0: SIGKILL after this long
    bool endless_input = false;  // standard input that never ends nor gives a byte
};

// Runs U3D_BIN_DIR/<tool> with the arguments, in directory when one is
// given; standard input is /dev/null unless the options give some.
ToolResult run_tool(const std::string& tool, const std::vector<std::string>& arguments,
                    const std::string& directory = "", const ToolOptions& options = {});
// The same for a program given by its path (a compiler the tests use).
ToolResult run_program(const std::string& path, const std::vector<std::string>& arguments,
                       const std::string& directory = "", const ToolOptions& options = {});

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

// Reading xcrun's --state JSON: the quoted strings of the array under key
// ("registers", "value_stack"), a number ("error", "flag_equal"), and
// "addr:hex" for each entry of "memory", in order.
std::vector<std::string> json_strings(const std::string& json, const std::string& key);
long json_number(const std::string& json, const std::string& key);
std::vector<std::string> json_memory(const std::string& json);
