/*
 * Checks the platform layer's per-thread and process-wide services. These are the thread-local
 * last error, the client directory cut from a program path, the auto-reset event, the worker
 * threads with their counts, and the millisecond clock. The worker tests block each worker on an
 * event until released, so counts can be read while it is known to be running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/client_dir.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/sync.h"
#include "platform/threads.h"

TEST(LastError, IsPerThread) {
    set_last_error(5);
    int other = -1;
    // The new thread starts with its own value of 0. Its set to 9 must not reach the main thread's
    // 5.
    std::thread([&] {
        other = get_last_error();
        set_last_error(9);
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(get_last_error(), 5);
}

TEST(ClientDirectory, CutsAfterTheLastSeparator) {
    struct Case {
        const char* path;
        const char* directory;
    } cases[] = {
        {"/opt/u3d/bin/u3d", "/opt/u3d/bin/"},
        {"/u3d", "/"},
        {"relative/dir/u3d", "relative/dir/"},
        {"u3d", "u3d"},  // no separator: kept whole
        {"", ""},
        {"/dir/", "/dir/"},
    };
    // Each path is cut just after its last '/'. A path with no '/' is kept whole, and a path that
    // ends in '/' is kept as it is.
    for (const Case& c : cases) {
        char out[CLIENT_DIRECTORY_SIZE];
        client_directory_from_path(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.directory) << c.path;
    }
}

TEST(ClientDirectory, LongPathIsCutToTheBuffer) {
    std::string path(3000, 'a');
    // The only separator is at index 10, so the directory is the first 11 characters. These fit
    // the 16-byte buffer, which the 3000-character path would not.
    path[10] = '/';
    char out[16];
    client_directory_from_path(path.c_str(), out, sizeof out);
    EXPECT_STREQ(out, "aaaaaaaaaa/");
}

TEST(ClientDirectory, InitUsesTheProgramFile) {
    // Given null, the directory comes from the running program's own file, so it is absolute and
    // ends in '/'.
    ASSERT_EQ(client_directory_init(nullptr), 1);
    std::string directory = client_directory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    EXPECT_EQ(directory.front(), '/');
}

TEST(AutoResetEvent, SetBeforeWaitReleasesExactlyOneWait) {
    AutoResetEvent event;
    event_set(&event);
    // Sets do not add up: after two sets, the first wait succeeds at once and the next one times
    // out after 20 ms.
    event_set(&event);  // several sets before a wait release it once
    EXPECT_EQ(event_wait_ms(&event, 0), 1);
    EXPECT_EQ(event_wait_ms(&event, 20), 0);
}

TEST(AutoResetEvent, SetWakesOneWaiter) {
    AutoResetEvent event;
    std::atomic<int> woken{0};
    std::thread a([&] { woken += event_wait_ms(&event, 2000); });
    // b gives up after 300 ms and a after 2000 ms. Whichever one the single set at 50 ms wakes
    // returns 1 and the other times out, so the sum is 1.
    std::thread b([&] { woken += event_wait_ms(&event, 300); });
    sleep_ms(50);
    event_set(&event);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_EQ(event_wait_ms(&event, 0), 0);  // the release reset it
}

static void worker_body(void* argument) {
    auto* event = static_cast<AutoResetEvent*>(argument);
    event_wait(event);
    worker_exit();
}

TEST(Workers, CountIsRaisedBeforeStartAndLoweredAtExit) {
    AutoResetEvent release;
    int before = worker_count();
    ASSERT_EQ(worker_start(worker_body, &release), 1);
    // The count is checked right after worker_start returns, while the worker is still blocked, so
    // it must already include the worker.
    EXPECT_EQ(worker_count(), before + 1);
    event_set(&release);
    // The test polls for up to 200 × 5 ms, since the worker lowers the count on its own thread.
    for (int i = 0; i < 200 && worker_count() != before; ++i) sleep_ms(5);
    EXPECT_EQ(worker_count(), before);
}

// The count says a worker is done a moment before its thread is gone; what
// must run alone waits for the thread itself.
TEST(Workers, TheProcessIsAloneAgainOnceTheThreadsAreGone) {
    AutoResetEvent release;
    ASSERT_EQ(worker_start(worker_body, &release), 1);
    // Counted with the worker running: a sanitizer's runtime may start a
    // thread of its own along with the process's first one.
    int alone = process_thread_count() - 1;
    ASSERT_GT(alone, 0);
    // While the worker is blocked, the thread count cannot fall to alone. Once it is released, the
    // count must reach alone within 5 s.
    EXPECT_FALSE(wait_for_thread_count(alone, 50));
    event_set(&release);
    EXPECT_TRUE(wait_for_thread_count(alone, 5000));
    EXPECT_EQ(process_thread_count(), alone);
}

TEST(Clock, AdvancesInMilliseconds) {
    uint32_t start = clock_ms();
    sleep_ms(30);
    // Unsigned subtraction keeps the elapsed time right even if the 32-bit clock wraps between the
    // two reads.
    uint32_t elapsed = clock_ms() - start;
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 5000u);
}
