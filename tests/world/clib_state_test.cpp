// C library states: a server gives each session one, so that no player
// reaches another's streams, quota, random sequence or tmpnam names, and
// what a session leaves open is closed when it ends. The client's runs share
// the process's state.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/client_dir.h"
#include "platform/write_quota.h"
#include "world/clib/clib.h"
#include "world/clib/clib_file_table.h"
#include "world/clib/clib_state.h"
#include "world/client_dir_fixture.h"
#include "world/natives.h"

namespace {

constexpr uint32_t kName = 100, kMode = 400, kText = 700, kBuffer = 1000;

int open_descriptors() {
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    if (!directory) return -1;
    while (readdir(directory)) ++count;
    closedir(directory);
    return count;
}

class ClibStates : public ClientDirFixture {
protected:
    ClibState* a_ = nullptr;
    ClibState* b_ = nullptr;

    void SetUp() override {
        ClientDirFixture::SetUp();
        file_table_close_all();
        a_ = clib_state_create({100, 10, 16});
        b_ = clib_state_create({100, 10, 16});
        ASSERT_NE(a_, nullptr);
        ASSERT_NE(b_, nullptr);
    }
    void TearDown() override {
        clib_state_enter(nullptr);
        clib_state_release(a_);
        clib_state_release(b_);
        file_table_close_all();
        ClientDirFixture::TearDown();
    }

    uint64_t open(const std::string& name, const std::string& mode) {
        put_string(kName, name);
        put_string(kMode, mode);
        return call(native_fopen, {kName, kMode});
    }
    int32_t puts_to(uint64_t handle, const std::string& text) {
        put_string(kText, text);
        return arg_int(call(native_fputs, {kText, handle}));
    }
    std::string contents(const std::string& name) {
        std::ifstream in(directory_ + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(ClibStates, HandlesAreTheStatesOwn) {
    clib_state_enter(a_);
    ASSERT_EQ(open("a.txt", "w+"), 4u);
    EXPECT_GE(puts_to(4, "from a"), 0);

    clib_state_enter(b_);
    EXPECT_EQ(call(native_fgetc, {4}), integer(EOF));
    EXPECT_EQ(puts_to(4, "intruder"), EOF);
    EXPECT_EQ(call(native_fclose, {4}), integer(-1));
    EXPECT_EQ(open("b.txt", "w"), 4u);  // its own first handle
    EXPECT_GE(puts_to(4, "from b"), 0);

    // Another thread with no state entered has the process's table.
    uint64_t other_thread_handle = 0;
    std::thread([&] { other_thread_handle = open("p.txt", "w"); }).join();
    EXPECT_EQ(other_thread_handle, 4u);
    EXPECT_EQ(file_table_count(), 5);  // b's table: only its own stream

    clib_state_enter(a_);
    EXPECT_EQ(call(native_fclose, {4}), 0u);
    clib_state_enter(b_);
    EXPECT_EQ(call(native_fclose, {4}), 0u);
    clib_state_enter(nullptr);
    EXPECT_EQ(call(native_fclose, {4}), 0u);  // p.txt's
    EXPECT_EQ(contents("a.txt"), "from a");
    EXPECT_EQ(contents("b.txt"), "from b");
}

TEST_F(ClibStates, ReleasingAStateClosesWhatItLeftOpen) {
    const int before = open_descriptors();
    ClibState* session = clib_state_create({100, 1000, 16});
    ASSERT_NE(session, nullptr);
    clib_state_enter(session);
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        uint64_t handle = open(name, "w");
        ASSERT_NE(handle, 0u) << name;
        EXPECT_GE(puts_to(handle, name), 0);
    }
    EXPECT_NE(call(native_tmpfile, {}), 0u);
    EXPECT_EQ(call(native_getchar, {}), integer(EOF));  // its own empty input
    clib_state_enter(nullptr);
    EXPECT_GT(open_descriptors(), before);
    clib_state_release(session);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(contents("two.txt"), "two.txt");  // written out by the close
}

TEST_F(ClibStates, EachStateHasItsOwnSlotsAndQuota) {
    const int64_t process_used = write_quota_used();
    clib_state_enter(a_);
    std::vector<uint64_t> handles;
    for (uint64_t handle; (handle = open("slot" + std::to_string(handles.size()), "w")) != 0;)
        handles.push_back(handle);
    EXPECT_EQ(handles.size(), 12u);  // 16 slots, the standard streams' four included
    for (uint64_t handle : handles) call(native_fclose, {handle});

    uint64_t a_file = open("a.bin", "w");
    EXPECT_GE(puts_to(a_file, "12345678"), 0);
    EXPECT_EQ(puts_to(a_file, "123"), EOF);  // 11 bytes would pass a's 10
    clib_state_enter(b_);
    uint64_t b_file = open("b.bin", "w");
    EXPECT_GE(puts_to(b_file, "12345678"), 0);  // b's share is whole
    clib_state_enter(nullptr);
    EXPECT_EQ(write_quota_used(), process_used);  // the process's quota is untouched
    clib_state_release(a_);
    clib_state_release(b_);
    a_ = b_ = nullptr;
    EXPECT_EQ(contents("a.bin"), "12345678");
    EXPECT_EQ(contents("b.bin"), "12345678");
}

TEST_F(ClibStates, RandomSequencesAndTemporaryNamesAreTheStatesOwn) {
    // A state starts from C's seed 1 whatever the others did.
    clib_state_enter(a_);
    call(native_srand, {5});
    const uint64_t a_first = call(native_rand, {});
    clib_state_enter(b_);
    EXPECT_EQ(call(native_rand, {}), 41u);  // the first of seed 1
    clib_state_enter(nullptr);
    clib_seed_random(5);  // the thread's own sequence, as the client keeps it
    EXPECT_EQ(call(native_rand, {}), a_first);
    clib_state_enter(a_);
    const uint64_t a_second = call(native_rand, {});
    clib_state_enter(nullptr);
    EXPECT_EQ(call(native_rand, {}), a_second);  // both went on from seed 5, apart

    std::vector<std::string> names;
    for (ClibState* state : {a_, b_, (ClibState*)nullptr}) {
        clib_state_enter(state);
        ASSERT_EQ(call(native_tmpnam, {kBuffer}), kBuffer);
        names.push_back(string_at(kBuffer));
    }
    clib_state_enter(nullptr);
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[0], names[2]);
    EXPECT_NE(names[1], names[2]);
}

// strtok's position and the exit handlers belong to the instance: two runs
// (two sessions' instances) interleaving their calls do not meet.
TEST_F(ClibStates, StrtokAndExitHandlersStayWithTheirInstance) {
    std::vector<uint8_t> other_memory(kMemorySize);
    Instance other;
    other.memory = other_memory.data();
    other.memory_size = (int32_t)kMemorySize;
    other.module = &module_;
    heap_init(&other, kHeapReserved);
    put_string(kText, "a,b");
    memcpy(&other_memory[kText], "x;y", 4);
    uint64_t comma[] = {kText, put_string(kName, ",")};
    uint64_t semicolon[] = {kText, kName};
    memcpy(&other_memory[kName], ";", 2);

    clib_state_enter(a_);
    EXPECT_EQ(string_at(call(native_strtok, {comma[0], comma[1]})), "a");
    clib_state_enter(b_);
    EXPECT_EQ(native_strtok(&other, 2, semicolon), kText);
    uint64_t next[] = {0, kName};
    EXPECT_EQ(std::string((const char*)&other_memory[native_strtok(&other, 2, next)]), "y");
    clib_state_enter(a_);
    EXPECT_EQ(string_at(call(native_strtok, {0, kName})), "b");  // a's position, not b's

    uint64_t offset[] = {1};
    EXPECT_EQ(native_atexit(&other, 1, offset), 0u);
    EXPECT_EQ(other.exit_offsets.size(), 1u);
    EXPECT_TRUE(instance_.exit_offsets.empty());
}

}  // namespace
