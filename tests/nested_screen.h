// Runs one test of this test program again under its own Xvfb, with a
// screen of the given size: how the window tests meet a screen where the
// full-screen mode (800 x 600) exists. `marker` is set in the nested run's
// environment so that the test can tell which run it is in.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

// The exit status of the nested run as system() gives it; -1 when this
// program can't be found.
inline int run_test_under_screen(const char* marker, const char* screen, int timeout_seconds,
                                 const std::string& test) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = 0;
    std::string command = std::string(marker) + "=1 timeout -k 5 " + std::to_string(timeout_seconds) +
                          " xvfb-run -a -s '-screen 0 " + screen + "' " + self + " --gtest_filter=" + test;
    return system(command.c_str());
}
