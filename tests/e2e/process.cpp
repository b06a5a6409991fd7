/*
 * Runs a program of the build with its standard input on one pipe and its standard output and
 * error merged onto another, which a background thread splits into lines under the mutex, waking
 * waiters through the condition variable. Tests wait for or count lines, write input, send signals
 * and reap the child with a polling wait. Reaping joins the reader, so every line is in before the
 * exit code returns. The destructor kills and reaps an unreaped child, then closes input, joins
 * the reader and closes output.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& directory) {
    int in[2], out[2];
    // On failure pid_ stays -1 and no reader thread is started.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::string path = std::string(U3D_BIN_DIR) + "/" + program;
    // argv needs mutable char pointers, so the arguments are copied into strings that outlive the
    // spawn.
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv{path.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends so the reader sees end of stream once the child exits, and
    // the child sees end of input after close_input.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    reader_ = std::thread(&Process::read_output, this);
}

Process::~Process() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) close(output_);
}

void Process::read_output() {
    std::string partial;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(output_, buffer, sizeof buffer);
        // Zero is end of stream, negative an error; trailing text without a newline is never
        // stored as a line.
        if (n <= 0) break;
        partial.append(buffer, (size_t)n);
        size_t newline;
        while ((newline = partial.find('\n')) != std::string::npos) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                lines_.push_back(partial.substr(0, newline));
            }
            partial.erase(0, newline + 1);
            changed_.notify_all();
        }
    }
}

bool Process::wait_for(const std::string& text, double seconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate scans every line so far, so a line that arrived before the call also counts.
    return changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] {
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    });
}

std::vector<std::string> Process::lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
}

int Process::count(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
    return n;
}

void Process::write_line(const std::string& line) {
    std::string text = line + "\n";
    if (input_ >= 0 && write(input_, text.data(), text.size()) < 0) {
    }
}

void Process::close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

void Process::signal(int number) {
    if (pid_ > 0 && !exited_) kill(pid_, number);
}

int Process::wait_exit(double seconds) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!exited_) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            // A child killed by a signal reports 128 plus its number: SIGTERM (15) gives 143.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Everything it wrote is read once its output reaches its end.
            if (reader_.joinable()) reader_.join();
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            // status_ stays -1, so later calls also return -1.
            exited_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}
