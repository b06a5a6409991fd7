// File and stream natives: path confinement to the client directory, the
// handle table's numbering, block checks at the edge of instance memory,
// and the values that cross differently from the host's (positions,
// indicators).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/client_dir.h"
#include "world/console.h"
#include "world/clib/clib.h"
#include "world/clib/clib_file_table.h"
#include "world/client_dir_fixture.h"

namespace {

namespace fs = std::filesystem;

// Scratch addresses in the test's reserved area.
constexpr uint32_t kPath = 100, kPath2 = 400, kMode = 700, kBuffer = 1000, kWord = 3000;

// Each test starts and ends with the table closed down to the standard slots, so handle numbers
// begin at 4 in every test and no stream carries into the next one.
class ClibFiles : public ClientDirFixture {
protected:
    void SetUp() override {
        ClientDirFixture::SetUp();
        file_table_close_all();
    }
    void TearDown() override {
        file_table_close_all();
        ClientDirFixture::TearDown();
    }

    // Writes path and mode into module memory at the fixed scratch addresses and passes those
    // addresses to native_fopen. It returns the module's handle, 0 on refusal. Each call
    // overwrites kPath and kMode, and later calls in a test may rely on what was left there.
    uint64_t open(const std::string& path, const std::string& mode) {
        put_string(kPath, path);
        put_string(kMode, mode);
        return call(native_fopen, {kPath, kMode});
    }
    // Names are joined to directory_ by plain concatenation, as in every helper here, so
    // directory_ must end in a separator.
    void write_file(const std::string& name, const std::string& content) {
        std::ofstream(directory_ + name, std::ios::binary) << content;
    }
    std::string read_file(const std::string& name) {
        std::ifstream in(directory_ + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool exists(const std::string& name) { return fs::exists(directory_ + name); }
    // Counts the top-level entries of the client directory, so a test can show that nothing beyond
    // the expected files was created.
    size_t entries() {
        return (size_t)std::distance(fs::directory_iterator(directory_), fs::directory_iterator());
    }
};

// Each case opens and at once closes, so the table never grows past handle 4. The order matters:
// the "w" case creates new.txt before "rb+" and "r+b", which need the file to exist. The escape
// path carries the process id, so runs side by side never share a name.
TEST_F(ClibFiles, OpenConfinesPathsAndModes) {
    const std::string escape = "../u3d_escape_" + std::to_string(getpid());
    struct Case {
        std::string path, mode;
        bool opens;
    } cases[] = {
        {escape, "w", false},
        {"/tmp/u3d_absolute_" + std::to_string(getpid()), "w", false},
        {"a/../b", "w", false},
        {"a\\..\\b", "w", false},
        {"a\\b", "w", false},
        {"x..y", "w", false},  // any "..", as the check is written
        {"", "w", false},
        {"new.txt", "", false},
        {"new.txt", "rw", false},
        {"new.txt", "wx", false},
        {"new.txt", "w,ccs=UTF-8", false},
        {"new.txt", "wbb", false},
        {"new.txt", "w", true},
        {"new.txt", "rb+", true},
        {"new.txt", "r+b", true},
        {"new.txt", "at", true},
    };
    for (const Case& c : cases) {
        uint64_t handle = open(c.path, c.mode);
        EXPECT_EQ(handle != 0, c.opens) << "'" << c.path << "' '" << c.mode << "'";
        if (handle) {
            EXPECT_EQ(call(native_fclose, {handle}), 0u);
        }
    }
    // The escape target would have been in the parent of the client directory. Its absence shows
    // the refusal happened before anything was created.
    EXPECT_FALSE(fs::exists(directory_ + escape));
    EXPECT_FALSE(fs::exists("/tmp/u3d_absolute_" + std::to_string(getpid())));
    // Only the "w" case of new.txt created a file. The later modes reopened the same one.
    EXPECT_EQ(entries(), 1u);  // only new.txt
}

TEST_F(ClibFiles, OpenFindsTheFileInTheClientDirectoryAsHandleFour) {
    write_file("data.txt", "hello\nworld\n");
    uint64_t handle = open("data.txt", "r");
    // Slots 1 to 3 hold the standard streams and slot 0 is never a handle, so the first opened
    // file gets 4.
    EXPECT_EQ(handle, 4u);
    // With room for 64 bytes, fgets stops after the newline and returns the buffer address.
    EXPECT_EQ(call(native_fgets, {kBuffer, 64, handle}), kBuffer);
    EXPECT_EQ(string_at(kBuffer), "hello\n");
    EXPECT_EQ(open("missing.txt", "r"), 0u);
}

TEST_F(ClibFiles, HandlesReuseTheLowestEmptySlotAndTheTableShrinksFromTheTop) {
    EXPECT_EQ(open("a", "w"), 4u);
    EXPECT_EQ(open("b", "w"), 5u);
    EXPECT_EQ(open("c", "w"), 6u);
    // The count is the number of slots, 0 through 6 here, not the number of open files.
    EXPECT_EQ(file_table_count(), 7);

    EXPECT_EQ(call(native_fclose, {5}), 0u);
    EXPECT_EQ(file_table_count(), 7);   // a middle slot only empties
    EXPECT_EQ(call(native_fclose, {5}), integer(-1));
    EXPECT_EQ(open("d", "w"), 5u);      // the hole is filled first

    EXPECT_EQ(call(native_fclose, {5}), 0u);
    EXPECT_EQ(call(native_fclose, {6}), 0u);
    // Closing 6 drops it together with the empty slot 5 under it, leaving slots 0 to 4.
    EXPECT_EQ(file_table_count(), 5);   // 6 and the empty 5 below it go
    EXPECT_EQ(call(native_fclose, {4}), 0u);
    EXPECT_EQ(file_table_count(), 4);
    EXPECT_EQ(open("e", "w"), 4u);
}

TEST_F(ClibFiles, StandardStreamsCannotBeClosedOrReopened) {
    // 1 to 3 are the standard streams, 0 and -1 are never handles, and 4 and 99 are not open here.
    // Each gives -1.
    for (int64_t handle : {1, 2, 3, 0, -1, 4, 99})
        EXPECT_EQ(call(native_fclose, {integer(handle)}), integer(-1)) << handle;
    put_string(kPath, "x.txt");
    put_string(kMode, "w");
    // Reopening a standard stream is refused before the path is opened, so x.txt is never created.
    EXPECT_EQ(call(native_freopen, {kPath, kMode, 2}), 0u);
    EXPECT_FALSE(exists("x.txt"));
    for (int32_t handle : {1, 2, 3}) {
        // Every file_use is paired with file_release, as the thread test below also does.
        FileUse use = file_use(handle);
        EXPECT_NE(use.stream, nullptr) << handle;
        file_release(&use);
    }
    EXPECT_EQ(call(native_fflush, {2}), 0u);
}

TEST_F(ClibFiles, ReopenKeepsTheHandleOrEmptiesTheSlot) {
    uint64_t handle = open("first.txt", "w");
    ASSERT_EQ(handle, 4u);
    // The handle argument comes back whole, high bits included.
    const uint64_t tagged = 0x1234567800000004ull;
    put_string(kPath, "second.txt");
    // kMode still holds "w" from the open above.
    EXPECT_EQ(call(native_freopen, {kPath, kMode, tagged}), tagged);
    put_string(kBuffer, "text");
    EXPECT_GE(arg_int(call(native_fputs, {kBuffer, handle})), 0);

    put_string(kPath, "../escape.txt");
    // A refused path leaves the old stream in the slot, so the close succeeds and the buffered
    // "text" reaches second.txt.
    EXPECT_EQ(call(native_freopen, {kPath, kMode, handle}), 0u);  // refused: stream untouched
    EXPECT_EQ(call(native_fclose, {handle}), 0u);
    EXPECT_EQ(read_file("second.txt"), "text");

    // Reopening the file being written: what was buffered for it is not
    // written after the new open has truncated it.
    handle = open("same.txt", "w");
    EXPECT_GE(arg_int(call(native_fputs, {kBuffer, handle})), 0);
    put_string(kPath, "same.txt");
    EXPECT_EQ(call(native_freopen, {kPath, kMode, handle}), handle);
    EXPECT_EQ(call(native_fclose, {handle}), 0u);
    EXPECT_EQ(read_file("same.txt"), "");

    handle = open("third.txt", "w");
    put_string(kPath, "no/such/dir.txt");
    // A failed open of a valid path empties the slot, unlike the refused path above.
    EXPECT_EQ(call(native_freopen, {kPath, kMode, handle}), 0u);
    EXPECT_EQ(call(native_fclose, {handle}), integer(-1));  // the slot was emptied
}

TEST_F(ClibFiles, ThreadsOpeningAtOnceGetDistinctHandles) {
    // In-memory streams keep the table operations close together, so that
    // unguarded slots would be handed out twice.
    constexpr int kThreads = 4, kRounds = 100000;
    std::atomic<int> mixed_up{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&mixed_up] {
            // One static byte is shared by every thread. The streams only read it.
            static char unused[1];
            for (int round = 0; round < kRounds; ++round) {
                FILE* stream = fmemopen(unused, sizeof unused, "r");
                int32_t handle = file_table_reserve();
                file_table_fill(handle, stream, "r");
                FileUse use = file_use(handle);
                // A mismatch means another thread was handed the same slot between reserve and
                // use. A failed close means the slot was already closed by someone else.
                if (use.stream != stream) ++mixed_up;
                file_release(&use);
                if (file_table_close(handle) != 0) ++mixed_up;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mixed_up.load(), 0);
    // Every round closed its own slot, so the table shrinks back to the four standard slots.
    EXPECT_EQ(file_table_count(), 4);
}

TEST_F(ClibFiles, RemoveAndRenameAreConfinedLikeOpen) {
    write_file("a.txt", "a");
    const char* bad[] = {"../a.txt", "/tmp/a.txt", "x/../a.txt", "x\\a.txt", ""};
    for (const char* path : bad) {
        put_string(kPath, path);
        put_string(kPath2, "b.txt");
        // A refused path gives 1, kept apart from the host's -1 seen below for a file that is
        // missing.
        EXPECT_EQ(call(native_remove, {kPath}), 1u) << path;
        EXPECT_EQ(call(native_rename, {kPath, kPath2}), 1u) << path;
        put_string(kPath, "a.txt");
        put_string(kPath2, path);
        // The destination is confined as well as the source.
        EXPECT_EQ(call(native_rename, {kPath, kPath2}), 1u) << path;
    }
    EXPECT_TRUE(exists("a.txt"));

    // Relative to the client directory, not to the current one.
    put_string(kPath, "a.txt");
    put_string(kPath2, "b.txt");
    EXPECT_EQ(call(native_rename, {kPath, kPath2}), 0u);
    EXPECT_EQ(read_file("b.txt"), "a");
    EXPECT_EQ(call(native_remove, {kPath2}), 0u);
    EXPECT_FALSE(exists("b.txt"));
    EXPECT_EQ(call(native_remove, {kPath2}), integer(-1));  // the host's result
    // Address 0 is refused like a bad path.
    EXPECT_EQ(call(native_remove, {0}), 1u);
}

// Module code reads the client's own files but never changes them: its
// module, font, settings and the log file in use.
TEST_F(ClibFiles, TheClientsOwnFilesAreReadOnly) {
    // Makes now.log the log file in use, so it joins the client's own files.
    console_enter_line("log now.log");
    const char* own[] = {"client.xc", "arialbd.ttf", "settings.txt", "now.log"};
    for (const char* name : own) write_file(name, "own");
    write_file("spare.txt", "spare");
    for (const char* name : own) {
        SCOPED_TRACE(name);
        // Any mode that could change the file is refused. Plain reading is allowed below.
        for (const char* mode : {"w", "a", "r+"}) EXPECT_EQ(open(name, mode), 0u) << mode;
        put_string(kPath, name);
        put_string(kPath2, "spare.txt");
        EXPECT_NE(call(native_remove, {kPath}), 0u);
        EXPECT_NE(call(native_rename, {kPath, kPath2}), 0u);
        EXPECT_NE(call(native_rename, {kPath2, kPath}), 0u);
        uint64_t handle = open(name, "r");
        EXPECT_NE(handle, 0u);
        if (handle) call(native_fclose, {handle});
        EXPECT_EQ(read_file(name), "own");
    }
    log_close();
    // spare.txt is unchanged, so no rename onto or from an own file took place.
    EXPECT_EQ(read_file("spare.txt"), "spare");
}

TEST_F(ClibFiles, TmpnamFitsFourteenBytesAndOpensInTheClientDirectory) {
    // The 'x' bytes mark how far tmpnam wrote. A name of at most 13 characters plus its terminator
    // fills bytes 0 to 13, and byte 14 must still be 'x'.
    memset(&memory_[kBuffer], 'x', 32);
    EXPECT_EQ(call(native_tmpnam, {kBuffer}), kBuffer);
    std::string first = string_at(kBuffer);
    EXPECT_LE(first.size(), 13u);
    EXPECT_EQ(memory_[kBuffer + 14], 'x');
    EXPECT_EQ(first.find('/'), std::string::npos);

    // put_string's result is used as the mode's address. The bare name opens inside the client
    // directory.
    uint64_t handle = call(native_fopen, {kBuffer, put_string(kMode, "w")});
    EXPECT_EQ(handle, 4u);
    EXPECT_TRUE(exists(first));

    EXPECT_EQ(call(native_tmpnam, {kBuffer}), kBuffer);
    EXPECT_NE(string_at(kBuffer), first);
    // With no argument at all, tmpnam gives 0.
    EXPECT_EQ(call(native_tmpnam, {}), 0u);
}

TEST_F(ClibFiles, TmpnamWithoutBufferKeepsOneHeapBlockInSlotZero) {
    const size_t blocks = instance_.heap_blocks.size();
    // A buffer 13 bytes from the end of memory is too short for 14 bytes, so it is handled like no
    // buffer. The name goes to a 14-byte heap block recorded in user slot 0. The block count stays
    // at blocks + 1 in both rounds, because the second call frees the first block.
    for (uint64_t buffer : {uint64_t{0}, uint64_t{kMemorySize - 13}}) {
        uint64_t address = call(native_tmpnam, {buffer});
        ASSERT_NE(address, 0u);
        EXPECT_EQ(instance_.user_slots[0], address);
        EXPECT_EQ(vm_block_size(&instance_, &memory_[address]), 14);
        EXPECT_LE(string_at(address).size(), 13u);
        EXPECT_EQ(instance_.heap_blocks.size(), blocks + 1);  // the previous one was freed
    }
}

TEST_F(ClibFiles, TmpfileGivesAnAnonymousStream) {
    uint64_t handle = call(native_tmpfile, {});
    ASSERT_GE(handle, 4u);
    // The anonymous stream leaves no entry in the client directory.
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(call(native_fputc, {'z', handle}), integer('z'));
    EXPECT_EQ(call(native_rewind, {handle}), 0u);
    EXPECT_EQ(call(native_fgetc, {handle}), integer('z'));
}

TEST_F(ClibFiles, StreamRoundTrip) {
    uint64_t handle = open("round.bin", "w+b");
    ASSERT_EQ(handle, 4u);
    memcpy(&memory_[kBuffer], "0123456789", 10);
    // Five items of 2 bytes write 10 bytes, so the position is 10.
    EXPECT_EQ(call(native_fwrite, {kBuffer, 2, 5, handle}), 5u);
    EXPECT_EQ(call(native_ftell, {handle}), 10u);

    EXPECT_EQ(call(native_fgetpos, {handle, kWord}), 0u);
    // fgetpos stores the position as a 4-byte value in module memory.
    EXPECT_EQ(u32_at(kWord), 10u);
    // Only the low 4 bytes of the offset count.
    EXPECT_EQ(call(native_fseek, {handle, 0x100000003ull, SEEK_SET}), 0u);
    EXPECT_EQ(call(native_getc, {handle}), integer('3'));
    // The pushed-back 'X' is read before the file continues at '4'.
    EXPECT_EQ(call(native_ungetc, {'X', handle}), integer('X'));
    EXPECT_EQ(call(native_fgetc, {handle}), integer('X'));
    EXPECT_EQ(call(native_fgetc, {handle}), integer('4'));

    put_u32(kWord, 7);
    EXPECT_EQ(call(native_fsetpos, {handle, kWord}), 0u);
    memset(&memory_[kBuffer], 0, 16);
    // From position 7, only "789" remains of the 10 bytes: 3 of the 8 items.
    EXPECT_EQ(call(native_fread, {kBuffer, 1, 8, handle}), 3u);  // short at the end
    EXPECT_EQ(string_at(kBuffer), "789");
    // The module sees the end indicator as 16, not the host's own value.
    EXPECT_EQ(call(native_feof, {handle}), 16u);
    EXPECT_EQ(call(native_ferror, {handle}), 0u);
    EXPECT_EQ(call(native_clearerr, {handle}), 0u);
    EXPECT_EQ(call(native_feof, {handle}), 0u);

    put_u32(kWord, 0xFFFFFFFFu);  // widened as signed: -1, refused by the host
    EXPECT_EQ(call(native_fsetpos, {handle, kWord}), integer(-1));

    EXPECT_EQ(call(native_rewind, {handle}), 0u);
    // fgets with n = 4 reads three characters and a terminator.
    EXPECT_EQ(call(native_fgets, {kBuffer, 4, handle}), kBuffer);
    EXPECT_EQ(string_at(kBuffer), "012");
    EXPECT_EQ(call(native_fflush, {handle}), 0u);
}

// Module code may switch between reading and writing a stream with no flush
// or seek between (which C leaves undefined, and the host's library answers
// by freeing the wrong buffers): the table puts one in. Pushing back onto a
// stream that is not open for reading is refused.
TEST_F(ClibFiles, SwitchingBetweenReadingAndWritingIsSafe) {
    // w+ allows both directions. Each switch below happens with no flush or seek by the module.
    uint64_t handle = open("both.txt", "w+");
    ASSERT_EQ(handle, 4u);
    put_string(kBuffer, "line");
    EXPECT_NE(call(native_fputs, {kBuffer, handle}), integer(EOF));
    EXPECT_EQ(call(native_ungetc, {'x', handle}), integer('x'));  // right after the write
    EXPECT_EQ(call(native_fgetc, {handle}), integer('x'));
    // The stream sits at the end of "line", so after the pushed-back 'x' there is nothing to read.
    EXPECT_EQ(call(native_fgetc, {handle}), integer(EOF));       // at the end of what was written
    put_string(kBuffer, "+more");
    EXPECT_NE(call(native_fputs, {kBuffer, handle}), integer(EOF));  // right after a read
    EXPECT_EQ(call(native_ungetc, {'y', handle}), integer('y'));
    EXPECT_EQ(call(native_fclose, {handle}), 0u);
    // The last pushed-back 'y' is never written, so the file holds only what fputs wrote.
    EXPECT_EQ(read_file("both.txt"), "line+more");

    for (uint64_t output : {2, 3}) {
        // Handles 2 and 3 are output streams: pushing back is refused, but writing works.
        EXPECT_EQ(call(native_ungetc, {'x', output}), integer(-1)) << output;
        EXPECT_EQ(call(native_fputc, {'\n', output}), integer('\n')) << output;
    }
    uint64_t write_only = open("out.txt", "w");
    // The refused push-back leaves the stream usable, and the file ends with only the 'z'.
    EXPECT_EQ(call(native_ungetc, {'x', write_only}), integer(-1));
    EXPECT_EQ(call(native_fputc, {'z', write_only}), integer('z'));
    EXPECT_EQ(call(native_fclose, {write_only}), 0u);
    EXPECT_EQ(read_file("out.txt"), "z");
}

TEST_F(ClibFiles, ErrorIndicatorReadsAsThirtyTwo) {
    write_file("ro.txt", "r");
    uint64_t handle = open("ro.txt", "r");
    // A stream opened only for reading refuses the write and sets its error indicator.
    EXPECT_EQ(call(native_fputc, {'x', handle}), integer(-1));
    // The module sees the error indicator as 32.
    EXPECT_EQ(call(native_ferror, {handle}), 32u);
    EXPECT_EQ(call(native_clearerr, {handle}), 0u);
    EXPECT_EQ(call(native_ferror, {handle}), 0u);
}

TEST_F(ClibFiles, BlocksAreCheckedForTheirFullLength) {
    write_file("long.txt", std::string(100, 'q'));
    uint64_t handle = open("long.txt", "r");
    // Only the last 8 bytes of memory lie under edge. Each case below asks for more than that.
    const uint32_t edge = kMemorySize - 8;
    memset(&memory_[edge], 'x', 8);

    struct Case {
        const char* name;
        Native native;
        std::vector<uint64_t> arguments;
        uint64_t failure;
    } cases[] = {
        {"fread past the end", native_fread, {edge, 3, 3, handle}, integer(-1)},
        {"fread negative size", native_fread, {edge, integer(-1), 1, handle}, integer(-1)},
        {"fwrite past the end", native_fwrite, {edge, 9, 1, handle}, integer(-1)},
        {"fgets past the end", native_fgets, {edge, 9, handle}, 0},
        {"fgetpos past the end", native_fgetpos, {handle, kMemorySize - 3}, 1},
        {"fsetpos past the end", native_fsetpos, {handle, kMemorySize - 3}, 1},
        {"setbuf past the end", native_setbuf, {handle, edge}, 0},
        {"setvbuf past the end", native_setvbuf, {handle, edge, _IOFBF, 9}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.native, c.arguments), c.failure) << c.name;
        // Each refusal also sets the last error to access denied.
        EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED) << c.name;
    }
    // Memory at the edge is unchanged, so each check came before any copy.
    EXPECT_EQ(std::string((const char*)&memory_[edge], 8), "xxxxxxxx");

    // Exactly the block: fgets fills n - 1 characters and the terminator.
    EXPECT_EQ(call(native_fgets, {edge, 8, handle}), integer(edge));
    EXPECT_EQ(std::string((const char*)&memory_[edge]), "qqqqqqq");
    // 2 items of 4 bytes fit the block exactly.
    EXPECT_EQ(call(native_fread, {edge, 4, 2, handle}), 2u);
}

TEST_F(ClibFiles, SetbufNeverHandsModuleMemoryToTheHost) {
    uint64_t handle = open("buffered.txt", "w");
    uint64_t other = open("vbuffered.txt", "w");
    memset(&memory_[kBuffer], 'x', 1024);
    // setbuf and setvbuf report success, yet after the writes the module's 1024 bytes are still
    // all 'x'. The output still reaches both files once they are closed.
    EXPECT_EQ(call(native_setbuf, {handle, kBuffer}), 0u);
    EXPECT_EQ(call(native_setvbuf, {other, kBuffer, _IOFBF, 1024}), 0u);
    put_string(kPath, "abc");
    for (int round = 0; round < 2; ++round) {
        EXPECT_GE(arg_int(call(native_fputs, {kPath, handle})), 0);
        EXPECT_GE(arg_int(call(native_fputs, {kPath, other})), 0);
    }
    EXPECT_EQ(std::string((const char*)&memory_[kBuffer], 1024), std::string(1024, 'x'));
    EXPECT_EQ(call(native_fclose, {handle}), 0u);
    EXPECT_EQ(call(native_fclose, {other}), 0u);
    EXPECT_EQ(read_file("buffered.txt"), "abcabc");
    EXPECT_EQ(read_file("vbuffered.txt"), "abcabc");
}

TEST_F(ClibFiles, InvalidHandlesAndMissingArgumentsGiveTheFailureValue) {
    struct Case {
        const char* name;
        Native native;
        std::vector<uint64_t> arguments;  // a handle argument is the bad handle 99
        uint64_t failure;
    } cases[] = {
        {"fflush", native_fflush, {99}, integer(-1)},
        {"setbuf", native_setbuf, {99, 0}, 0},
        {"setvbuf", native_setvbuf, {99, 0, _IONBF, 0}, 0},
        {"fgetc", native_fgetc, {99}, integer(-1)},
        {"getc", native_getc, {99}, integer(-1)},
        {"fgets", native_fgets, {kBuffer, 8, 99}, 0},
        {"fputc", native_fputc, {'a', 99}, integer(-1)},
        {"putc", native_putc, {'a', 99}, integer(-1)},
        {"fputs", native_fputs, {kPath, 99}, integer(-1)},
        {"ungetc", native_ungetc, {'a', 99}, integer(-1)},
        {"fread", native_fread, {kBuffer, 1, 1, 99}, integer(-1)},
        {"fwrite", native_fwrite, {kBuffer, 1, 1, 99}, integer(-1)},
        {"fgetpos", native_fgetpos, {99, kWord}, 1},
        {"fseek", native_fseek, {99, 0, 0}, integer(-1)},
        {"fsetpos", native_fsetpos, {99, kWord}, 1},
        {"ftell", native_ftell, {99}, integer(-1)},
        {"rewind", native_rewind, {99}, 0},
        {"clearerr", native_clearerr, {99}, 0},
        {"feof", native_feof, {99}, integer(-1)},
        {"ferror", native_ferror, {99}, integer(-1)},
        {"fclose", native_fclose, {99}, integer(-1)},
        {"fopen", native_fopen, {kPath, kMode}, 0},
        {"freopen", native_freopen, {kPath, kMode, 99}, 0},
        {"remove", native_remove, {kPath}, 1},
        {"rename", native_rename, {kPath, kPath2}, 1},
        {"putchar", native_putchar, {'a'}, integer(-1)},
        {"puts", native_puts, {kPath}, integer(-1)},
        {"gets", native_gets, {kBuffer}, 0},
        {"perror", native_perror, {kPath}, 0},
    };
    // A file with these names exists, so only the missing argument can fail.
    put_string(kPath, "exists.txt");
    put_string(kPath2, "other.txt");
    put_string(kMode, "r");
    for (const Case& c : cases) {
        // exists.txt is rewritten before each case, so a remove or rename that wrongly succeeded
        // in an earlier case cannot hide a later one.
        write_file("exists.txt", "e");
        // Dropping the last argument leaves, for example, fopen without a mode or remove without a
        // path. A call with too few arguments must still give the failure value, not read whatever
        // lies beyond the given arguments.
        std::vector<uint64_t> fewer(c.arguments.begin(), c.arguments.end() - 1);
        EXPECT_EQ(call(c.native, fewer), c.failure) << c.name << " with fewer arguments";
        // Only cases that name handle 99 are also run in full. Running the others in full would
        // really open, remove or rename the files.
        if (std::find(c.arguments.begin(), c.arguments.end(), 99u) != c.arguments.end()) {
            EXPECT_EQ(call(c.native, c.arguments), c.failure) << c.name << " with a bad handle";
        }
    }
    EXPECT_TRUE(exists("exists.txt"));
    EXPECT_FALSE(exists("other.txt"));
    // No case left a stream open.
    EXPECT_EQ(file_table_count(), 4);
}

// Points the process's standard input (slot 1) at a file with this text.
void feed_stdin(const std::string& directory, const std::string& text) {
    std::string path = directory + "stdin.txt";
    std::ofstream(path, std::ios::binary) << text;
    // The ASSERT returns only from this helper, not from the calling test.
    ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
    // Lets the natives read the process's own standard input instead of the empty one.
    file_table_use_host_input(true);
}

TEST_F(ClibFiles, GetsStopsAtTheEndOfMemoryAndDropsTheRestOfTheLine) {
    feed_stdin(directory_, "0123456789\nnext\nlast");
    // Five bytes before the end of memory: gets stores "0123" and a terminator, drops "456789" and
    // the newline, and the next character read is 'n'.
    const uint32_t edge = kMemorySize - 5;
    EXPECT_EQ(call(native_gets, {edge}), integer(edge));
    EXPECT_EQ(std::string((const char*)&memory_[edge], 5), std::string("0123\0", 5));
    EXPECT_EQ(call(native_getchar, {}), integer('n'));
    EXPECT_EQ(call(native_gets, {kBuffer}), kBuffer);
    EXPECT_EQ(string_at(kBuffer), "ext");
    EXPECT_EQ(call(native_gets, {kBuffer}), kBuffer);  // a last line without newline
    EXPECT_EQ(string_at(kBuffer), "last");
    put_string(kBuffer, "kept");
    EXPECT_EQ(call(native_gets, {kBuffer}), 0u);       // end of input
    // At the end of input, gets returns 0 and leaves the buffer as it was.
    EXPECT_EQ(string_at(kBuffer), "kept");
    // An address at the very end of memory has no room at all and is refused with access denied.
    EXPECT_EQ(call(native_gets, {kMemorySize}), 0u);
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
}

TEST_F(ClibFiles, PutsAndPutcharWriteToStandardOutput) {
    put_string(kPath, "line");
    // Flushing before the capture keeps earlier buffered output out of the captured text.
    fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_GE(arg_int(call(native_puts, {kPath})), 0);
    EXPECT_EQ(call(native_putchar, {'!'}), integer('!'));
    fflush(stdout);
    // puts adds a newline and putchar does not.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "line\n!");
}

}  // namespace
