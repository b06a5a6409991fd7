// What a hostile module can take of the host through the C library natives
// is bounded: disk (per file and per run), stream slots, pushed-back
// characters, exit handlers, the standard input, and the work and stacks of
// module functions that natives call back into.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/client_dir.h"
#include "platform/write_quota.h"
#include "vm/native.h"
#include "world/assembled_module.h"
#include "world/clib/clib.h"
#include "world/clib/clib_file_table.h"
#include "world/client_dir_fixture.h"
#include "world/natives.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kName = 100, kMode = 400, kText = 700, kBuffer = 1000;

class ClibLimits : public ClientDirFixture {
protected:
    // Module functions that natives call back call natives in turn.
    NativeTable natives_;
    void SetUp() override {
        ClientDirFixture::SetUp();
        file_table_close_all();
        write_quota_reset();
        natives_build_client_table(&natives_);
        instance_.natives = &natives_;
    }
    void TearDown() override {
        file_table_close_all();
        write_quota_reset();
        write_quota_set_limits(WRITE_FILE_LIMIT_DEFAULT, WRITE_TOTAL_LIMIT_DEFAULT);
        file_table_use_host_input(false);
        ClientDirFixture::TearDown();
    }

    uint64_t open(const std::string& name, const std::string& mode) {
        put_string(kName, name);
        put_string(kMode, mode);
        return call(native_fopen, {kName, kMode});
    }
    // fwrite of n bytes of 'x' as one item: 1 when written, 0 when refused.
    int32_t write_bytes(uint64_t handle, uint32_t n) {
        memset(&memory_[kBuffer], 'x', n);
        return arg_int(call(native_fwrite, {kBuffer, n, 1, handle}));
    }
    std::string read_file(const std::string& name) {
        std::ifstream in(directory_ + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    uintmax_t size_of(const std::string& name) { return fs::file_size(directory_ + name); }
};

// With every slot taken, fopen must fail before it creates or truncates.
TEST_F(ClibLimits, FullTableRefusesWithoutTouchingTheFile) {
    std::ofstream(directory_ + "d.txt") << "keep";
    int opened = 0;
    while (call(native_tmpfile, {}) != 0) ++opened;
    EXPECT_EQ(opened, FILE_TABLE_MAX - FILE_HANDLE_FIRST_OPEN);
    EXPECT_EQ(open("d.txt", "w"), 0u);
    EXPECT_EQ(open("new.txt", "w"), 0u);
    EXPECT_EQ(read_file("d.txt"), "keep");
    EXPECT_FALSE(fs::exists(directory_ + "new.txt"));
    // A freed slot makes room again.
    EXPECT_EQ(call(native_fclose, {FILE_HANDLE_FIRST_OPEN}), 0u);
    EXPECT_EQ(open("d.txt", "w"), (uint64_t)FILE_HANDLE_FIRST_OPEN);
}

TEST_F(ClibLimits, OnePushedBackCharacterPerStream) {
    std::ofstream(directory_ + "ab.txt") << "ab";
    uint64_t handle = open("ab.txt", "r");
    ASSERT_EQ(handle, 4u);
    EXPECT_EQ(call(native_ungetc, {'x', handle}), integer('x'));
    EXPECT_EQ(call(native_ungetc, {'y', handle}), integer(-1));
    EXPECT_EQ(call(native_fgetc, {handle}), integer('x'));
    EXPECT_EQ(call(native_ungetc, {'z', handle}), integer('z'));  // read back: room again
    EXPECT_EQ(call(native_fseek, {handle, 1, SEEK_SET}), 0u);       // a seek drops it
    EXPECT_EQ(call(native_ungetc, {'w', handle}), integer('w'));
    EXPECT_EQ(call(native_ungetc, {'v', handle}), integer(-1));
    EXPECT_EQ(call(native_fgetc, {handle}), integer('w'));
    EXPECT_EQ(call(native_fgetc, {handle}), integer('b'));
    EXPECT_EQ(call(native_ungetc, {integer(EOF), handle}), integer(-1));  // EOF pushes nothing

    // A loop on standard input stops at one as well.
    EXPECT_EQ(call(native_ungetc, {'s', 1}), integer('s'));
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(call(native_ungetc, {'t', 1}), integer(-1));
    EXPECT_EQ(call(native_getchar, {}), integer('s'));
}

TEST_F(ClibLimits, WritesAndSeeksStopAtTheFileLimit) {
    write_quota_set_limits(100, 1000);
    uint64_t handle = open("f.bin", "w+");
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(write_bytes(handle, 100), 1);
    EXPECT_EQ(call(native_fputc, {'y', handle}), integer(-1));
    EXPECT_EQ(write_bytes(handle, 1), 0);
    put_string(kText, "more");
    EXPECT_EQ(call(native_fputs, {kText, handle}), integer(-1));
    put_string(kText, "%d");
    EXPECT_EQ(call(native_fprintf, {handle, kText, 7}), integer(-1));

    // Past the limit no seek goes, however it is asked; inside it, writes
    // that only overwrite still work.
    EXPECT_EQ(call(native_fseek, {handle, 101, SEEK_SET}), integer(-1));
    EXPECT_EQ(call(native_fseek, {handle, 1, SEEK_END}), integer(-1));
    EXPECT_EQ(call(native_fseek, {handle, 0x7FFFFFFF, SEEK_CUR}), integer(-1));
    put_u32(kBuffer, 200);
    EXPECT_EQ(call(native_fsetpos, {handle, kBuffer}), integer(-1));
    EXPECT_EQ(call(native_fseek, {handle, 50, SEEK_SET}), 0u);
    EXPECT_EQ(write_bytes(handle, 50), 1);
    EXPECT_EQ(call(native_fclose, {handle}), 0u);
    EXPECT_EQ(size_of("f.bin"), 100u);
    EXPECT_EQ(write_quota_used(), 100);

    // Appending counts from the end of what is already there.
    std::ofstream(directory_ + "log.txt") << std::string(90, 'l');
    handle = open("log.txt", "a");
    EXPECT_EQ(write_bytes(handle, 10), 1);
    EXPECT_EQ(write_bytes(handle, 1), 0);
    EXPECT_EQ(call(native_fclose, {handle}), 0u);
    EXPECT_EQ(size_of("log.txt"), 100u);
}

// All the files of a run, the anonymous ones included, share one total;
// bytes that only overwrite take nothing from it.
TEST_F(ClibLimits, OneTotalForEveryFileOfTheRun) {
    write_quota_set_limits(200, 250);
    uint64_t first = open("one.bin", "w");
    EXPECT_EQ(write_bytes(first, 200), 1);
    uint64_t temporary = call(native_tmpfile, {});
    ASSERT_NE(temporary, 0u);
    EXPECT_EQ(write_bytes(temporary, 60), 0);
    EXPECT_EQ(write_bytes(temporary, 50), 1);
    uint64_t second = open("two.bin", "w");
    EXPECT_EQ(call(native_fputc, {'z', second}), integer(-1));
    EXPECT_EQ(call(native_rewind, {first}), 0u);
    EXPECT_EQ(write_bytes(first, 200), 1);
    EXPECT_EQ(write_quota_used(), 250);
    for (uint64_t handle : {first, temporary, second}) EXPECT_EQ(call(native_fclose, {handle}), 0u);
    EXPECT_EQ(size_of("two.bin"), 0u);

    // Reading takes nothing.
    uint64_t reader = open("one.bin", "r");
    EXPECT_EQ(arg_int(call(native_fread, {kBuffer, 1, 200, reader})), 200);
    EXPECT_EQ(write_quota_used(), 250);
}

// The client's modules never read the terminal: standard input is empty.
// The host's own can be given to them (xcrun does).
TEST_F(ClibLimits, StandardInputIsEmptyUnlessTheHostGivesIt) {
    std::string path = directory_ + "input.txt";
    std::ofstream(path) << "typed line\n";
    FILE* saved = freopen(path.c_str(), "r", stdin);
    ASSERT_NE(saved, nullptr);
    file_table_use_host_input(false);
    EXPECT_EQ(call(native_getchar, {}), integer(-1));
    EXPECT_EQ(call(native_gets, {kBuffer}), 0u);
    put_string(kText, "%s");
    EXPECT_EQ(call(native_scanf, {kText, kBuffer}), integer(-1));
    file_table_use_host_input(true);
    EXPECT_EQ(call(native_getchar, {}), integer('t'));  // nothing was taken from it
}

TEST_F(ClibLimits, ExitHandlersStopAtTheCap) {
    set_code({0xA0, 0xA0});
    for (int i = 0; i < 3 * EXIT_OFFSET_LIMIT; ++i) EXPECT_EQ(call(native_atexit, {1}), 0u);
    EXPECT_EQ(instance_.exit_offsets.size(), (size_t)EXIT_OFFSET_LIMIT);
}

// A comparison that sorts again inside itself: every level sorts three
// numbers, so the work grows as a power of the depth. Memory 0x200 counts
// the levels entered.
const char* const kNestedSort = R"(
    ret
compare:
    movi.4 r1, 0x200
    load.4 r2, [r1]
    inc.4 r2
    store.4 [r1], r2
    arg.4 0x100
    arg.4 3
    arg.4 4
    arg.4 compare
    native qsort
    pop.8 r0
    movi.4 r0, 0
    retv.4 r0
)";

TEST_F(ClibLimits, NestedSortsShareOneBudget) {
    ModulePtr module = assemble_module(kNestedSort);
    ASSERT_TRUE(module);
    instance_.module = module.get();
    instance_.nested_steps_left = 20000;
    EXPECT_EQ(call(native_qsort, {0x100, 3, 4, 1}), 0u);
    EXPECT_EQ(get_last_error(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(instance_.nested_steps_left, 0u);
    // About 20000 / 14 instructions per level, and nothing ran after the end.
    EXPECT_LT(u32_at(0x200), 2000u);
    EXPECT_EQ(instance_.nesting_depth, 0u);
    EXPECT_EQ(instance_.stack_entries_set_aside, 0u);
}

// Stack entries of outer levels count against the one limit: a comparison
// that pushes 40 values and sorts again runs out within a few levels when
// the outer run already holds all but 100 entries.
TEST_F(ClibLimits, NestedCallsShareTheStackLimit) {
    ModulePtr module = assemble_module(R"(
    ret
compare:
    movi.4 r1, 0x200
    load.4 r2, [r1]
    inc.4 r2
    store.4 [r1], r2
    movi.4 r3, 40
push_more:
    push.8 r3
    dec.4 r3
    testz.4 r3
    jne push_more
    arg.4 0x100
    arg.4 2
    arg.4 4
    arg.4 compare
    native qsort
    pop.8 r0
    movi.4 r0, 0
    retv.4 r0
)");
    ASSERT_TRUE(module);
    instance_.module = module.get();
    const uint64_t outer = STACK_LIMIT - 100;
    instance_.stack_entries_set_aside = outer;
    // Each level sorts two numbers: one comparison, one level deeper. Fresh
    // allowances per level would let it reach the nesting limit (64).
    EXPECT_EQ(call(native_qsort, {0x100, 2, 4, 1}), 0u);
    EXPECT_EQ(u32_at(0x200), 3u);
    EXPECT_EQ(instance_.stack_entries_set_aside, outer);
}

}  // namespace
