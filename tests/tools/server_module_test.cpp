// The runs of the world's server.xc (tools/server/server_module.cpp) are
// bounded as a session's own code is: held to the CPU share in the thread's
// processor time, costly natives included, and ended past the steps; and
// without a module every message answers 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/client_dir.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "server.h"
#include "server_module.h"
#include "vm/native.h"

namespace {

namespace fs = std::filesystem;

// 50 microseconds of this thread's processor time.
uint64_t native_burn(Instance*, int32_t, const uint64_t*) {
    int64_t until = thread_cpu_ns() + 50000;
    while (thread_cpu_ns() < until) {
    }
    return 0;
}

class ServerModuleRuns : public ::testing::Test {
protected:
    std::string world_;
    NativeTable natives_;
    void SetUp() override {
        char pattern[] = "/tmp/u3d_server_module_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        world_ = std::string(pattern) + "/";
        client_directory_set(world_.c_str());
        ASSERT_EQ(native_table_add(&natives_, native_burn), 0);
    }
    void TearDown() override { fs::remove_all(world_); }
    void write_module(const std::vector<uint8_t>& code) {
        std::vector<uint8_t> file = {0, 0, 0, 0};  // no sections
        file.insert(file.end(), code.begin(), code.end());
        std::ofstream(world_ + "server.xc", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), (std::streamsize)file.size());
    }
};

TEST_F(ServerModuleRuns, WithoutAModuleEveryMessageAnswersOne) {
    testing::internal::CaptureStdout();
    server_module_load(world_, &natives_, {0.25, 1000});
    ServerRun session{1, "tester"};
    EXPECT_EQ(server_module_message(session, 1, 2, 3, 4), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no server.xc, no word
}

// loop: native 0 (the burn); pop.8 r0; jmp loop. 30,000 steps are 10,000
// burns, half a second of processor time: at a quarter of a core the run
// must take about four times that, however busy the machine is.
TEST_F(ServerModuleRuns, AMessageIsHeldToTheShareAndEndsPastItsSteps) {
    write_module({165, 0, 0, 182, 0, 153, 0, 0, 0, 0});
    struct Case {
        const char* name;
        double share;
    } cases[] = {{"no share", 0}, {"a quarter", 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        server_module_load(world_, &natives_, {c.share, 30000});
        ServerRun session{7, "tester"};
        int64_t cpu = thread_cpu_ns(), wall = monotonic_ns();
        int code = server_module_message(session, 9, 0, 0, 0);
        double cpu_s = (double)(thread_cpu_ns() - cpu) * 1e-9,
               wall_s = (double)(monotonic_ns() - wall) * 1e-9;
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_NE(log.find("server.xc: message 9 from session 7 of tester stopped with error 8"),
                  std::string::npos)
            << log;
        EXPECT_GE(cpu_s, 0.45);
        if (c.share > 0) {
            // The burst of 50 ms is free; the rest is paid at the share.
            EXPECT_GE(wall_s, (cpu_s - 0.05) / c.share * 0.9) << "cpu " << cpu_s;
        }
    }
}

}  // namespace
