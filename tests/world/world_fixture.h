// A started world for tests: a scratch client directory, init_world with its
// queued-event thread, and the collision-request thread. The teardown asks
// for the shutdown, cleans up, and clears the process-wide flags so that the
// next test can start a world of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/client_dir.h"
#include "platform/threads.h"
#include "vm/instance.h"
#include "world/collision_queue.h"
#include "world/console.h"
#include "world/world.h"

class WorldFixture : public ::testing::Test {
protected:
    std::string directory_;  // the client directory, with its '/'
    std::string saved_directory_;

    void SetUp() override {
        saved_directory_ = client_directory();
        char pattern[] = "/tmp/u3d_world_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = std::string(pattern) + "/";
        client_directory_set(directory_.c_str());
        ASSERT_EQ(init_world(), 0);
        ASSERT_EQ(start_collision_thread(), 1);
    }
    void TearDown() override {
        request_shutdown();
        world_cleanup();
        console_set_sink(nullptr, nullptr);
        shutdown_flag_clear();
        vm_stop_clear();
        client_directory_set(saved_directory_.c_str());
        std::filesystem::remove_all(directory_);
    }
};
