// A program of the build run in the background for end-to-end tests: its
// standard input is a pipe the test writes lines to, its standard output
// and error are read line by line as they come, and the test waits for the
// lines it expects, signals it and collects its exit code.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Process {
public:
    // U3D_BIN_DIR/<program> with the arguments, in `directory` if given.
    Process(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& directory = "");
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // True once a line containing `text` has come (at most `seconds`).
    bool wait_for(const std::string& text, double seconds = 10);
    std::vector<std::string> lines();
    // How many lines so far contain `text`.
    int count(const std::string& text);
    void write_line(const std::string& line);
    void close_input();
    void signal(int number);
    // The exit code; -1 if it did not end within `seconds` (it is then killed).
    int wait_exit(double seconds = 10);

private:
    void read_output();
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};
