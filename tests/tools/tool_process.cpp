/*
 * Runs built tools and other programs as child processes for the tests and gathers what they did.
 * run_program spawns the program with its standard streams redirected to files in a ScratchDir
 * that lasts only for the call. It waits for the program, killing it once if a time limit passes,
 * and fills a ToolResult with the captured output, exit status and times. The other helpers manage
 * temporary directories, read files, format bytes as hex and pull values out of a tool's JSON text
 * by plain string search.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

ToolResult run_tool(const std::string& tool, const std::vector<std::string>& arguments,
                    const std::string& directory, const ToolOptions& options) {
    return run_program(std::string(U3D_BIN_DIR) + "/" + tool, arguments, directory, options);
}

ToolResult run_program(const std::string& path, const std::vector<std::string>& arguments,
                       const std::string& directory, const ToolOptions& options) {
    // The capture directory and everything in it go when this function returns, so the program's
    // output is read back before then.
    ScratchDir capture;
    std::string out_path = capture.file("stdout"), err_path = capture.file("stderr");
    std::string in_path = options.input.empty() ? "/dev/null" : capture.write("stdin", options.input);
    std::string program = path;
    // posix_spawn takes mutable char pointers, so argv points into local copies of the path and
    // arguments that outlive the spawn; the list must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies(arguments);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A pipe the program holds open itself for writing: reads wait forever.
    if (options.endless_input) {
        in_path = capture.file("endless");
        mkfifo(in_path.c_str(), 0600);
    }
    // Descriptors 0, 1 and 2 are opened in the child before the program starts, with output files
    // truncated; endless_input replaces any input text.
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), options.endless_input ? O_RDWR : O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // status stays -1 unless the program exits normally, which covers both a failed spawn and a
    // kill by signal.
    ToolResult result{-1, "", ""};
    if (spawned != 0) {
        result.err = "cannot start " + program;
        return result;
    }
    int status = 0;
    rusage usage{};
    for (;;) {
        // Without a time limit wait4 blocks; with one it polls without blocking every 5 ms so the
        // elapsed time can be checked between polls.
        int flags = options.kill_after_ms ? WNOHANG : 0;
        pid_t done = wait4(pid, &status, flags, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (done == 0) {
            auto elapsed = std::chrono::steady_clock::now() - started;
            // SIGKILL goes once only; polling continues afterwards so the killed child is reaped
            // and its usage collected.
            if (elapsed >= std::chrono::milliseconds(options.kill_after_ms) && !result.killed) {
                kill(pid, SIGKILL);
                result.killed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    result.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.cpu_seconds = (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
                         (double)usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "u3d-tools-XXXXXX").string();
    // mkdtemp replaces the six X characters in place; on failure path stays empty and the
    // destructor removes nothing.
    char* made = mkdtemp(pattern.data());
    path = made ? made : "";
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::string ScratchDir::write(const std::string& name, const std::string& bytes) const {
    std::string full = file(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
}

std::string ScratchDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return write(name, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char digits[4];
    for (uint8_t b : bytes) {
        snprintf(digits, sizeof digits, "%02x", b);
        if (!text.empty()) text += ' ';
        text += digits;
    }
    return text;
}

// The quoted strings of the array under key.
std::vector<std::string> json_strings(const std::string& json, const std::string& key) {
    std::vector<std::string> values;
    size_t at = json.find("\"" + key + "\": [");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no array " << key << " in " << json;
        return values;
    }
    size_t end = json.find(']', at);
    // at + key.size() + 4 is the position of the '[', so the search starts inside the array, which
    // ends at the first ']'; for ["a", "bc"] this gives a and bc.
    for (size_t open = json.find('"', at + key.size() + 4); open < end; open = json.find('"', open + 1)) {
        size_t close = json.find('"', open + 1);
        values.push_back(json.substr(open + 1, close - open - 1));
        open = close;
    }
    return values;
}

long json_number(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no number " << key << " in " << json;
        return -1;
    }
    // The number starts key.size() + 4 characters after the match, right after the colon and
    // space; strtol stops at the first non-digit.
    return strtol(json.c_str() + at + key.size() + 4, nullptr, 10);
}

// "addr:hex" for each entry of "memory", in order.
std::vector<std::string> json_memory(const std::string& json) {
    std::vector<std::string> entries;
    std::regex entry("\\{\"addr\": (\\d+), \"hex\": \"([0-9a-f]*)\"\\}");
    for (std::sregex_iterator it(json.begin(), json.end(), entry), end; it != end; ++it)
        entries.push_back((*it)[1].str() + ":" + (*it)[2].str());
    return entries;
}
