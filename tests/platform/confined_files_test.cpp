// Confinement of module-named files: the naming rules, links anywhere in a
// name, executables and things that are not regular files, and the limits
// on what may be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/client_dir.h"
#include "platform/confined_files.h"
#include "platform/write_quota.h"

namespace {

namespace fs = std::filesystem;

// A client directory and, beside it, a directory the client must never
// reach, holding a file whose content and presence the tests watch.
class Confined : public ::testing::Test {
protected:
    std::string root_, client_, outside_, saved_;

    void SetUp() override {
        char pattern[] = "/tmp/u3d_confined_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        client_ = root_ + "/client/";
        outside_ = root_ + "/outside/";
        fs::create_directories(client_);
        fs::create_directories(outside_);
        write(outside_ + "secret.txt", "secret");
        saved_ = client_directory();
        client_directory_set(client_.c_str());
    }
    void TearDown() override {
        client_directory_set(saved_.c_str());
        fs::remove_all(root_);
    }
    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void link(const std::string& target, const std::string& name) {
        ASSERT_EQ(symlink(target.c_str(), (client_ + name).c_str()), 0);
    }
    // The outside file is still there, unchanged, and nothing was added.
    void expect_outside_untouched() {
        EXPECT_EQ(read(outside_ + "secret.txt"), "secret");
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(outside_)) {
            (void)entry;
            ++entries;
        }
        EXPECT_EQ(entries, 1u);
    }
};

TEST(ConfinedNames, FollowTheNamingRules) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"data.txt", true},
        {"textures/wall.jpg", true},
        {"a/b/c.xc", true},
        {"x.y.z", true},
        {"", false},
        {"/etc/passwd", false},
        {"../up.txt", false},
        {"a/../b", false},
        {"x..y", false},  // any "..", as the C library's rule always had it
        {"a\\b", false},
        {"a//b", false},
        {"a/", false},
        {".bashrc", false},
        {".ssh/authorized_keys", false},
        {"config/.hidden", false},
        {"./data.txt", false},
        {".", false},
    };
    for (const Case& c : cases) EXPECT_EQ(confined_name_valid(c.name), c.valid) << c.name;
    EXPECT_FALSE(confined_name_valid(nullptr));
    EXPECT_TRUE(confined_name_valid(std::string(CONFINED_NAME_MAX, 'n').c_str()));
    EXPECT_FALSE(confined_name_valid(std::string(CONFINED_NAME_MAX + 1, 'n').c_str()));
}

TEST_F(Confined, OpensCreatesAndRemovesInsideTheClientDirectory) {
    FILE* stream = confined_fopen("notes.txt", "w");
    ASSERT_NE(stream, nullptr);
    fputs("kept", stream);
    fclose(stream);
    EXPECT_EQ(read(client_ + "notes.txt"), "kept");
    struct stat status;
    ASSERT_EQ(confined_stat("notes.txt", &status), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0644u & ~mask);

    fs::create_directories(client_ + "sub");
    ASSERT_EQ(confined_rename("notes.txt", "sub/moved.txt"), 0);
    EXPECT_EQ(read(client_ + "sub/moved.txt"), "kept");
    EXPECT_EQ(confined_remove("sub/moved.txt"), 0);
    EXPECT_FALSE(fs::exists(client_ + "sub/moved.txt"));
}

// A link already in the client directory, pointing out of it, must lead
// nowhere, whether it is the file itself or a directory on the way.
TEST_F(Confined, LinksAreNeverFollowed) {
    link(outside_ + "secret.txt", "peek");
    link(outside_, "door");
    link("/proc/self/environ", "environ");
    write(client_ + "mine.txt", "mine");

    const char* names[] = {"peek", "door/secret.txt", "environ"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        for (const char* mode : {"r", "r+", "w", "a", "w+"}) {
            errno = 0;
            EXPECT_EQ(confined_fopen(name, mode), nullptr) << mode;
            EXPECT_NE(errno, 0);
        }
        struct stat status;
        EXPECT_NE(confined_stat(name, &status), 0);
        EXPECT_NE(confined_remove(name), 0);
        EXPECT_NE(confined_rename(name, "taken.txt"), 0);
        EXPECT_NE(confined_rename("mine.txt", name), 0);
    }
    EXPECT_EQ(confined_fopen("door/new.txt", "w"), nullptr);
    EXPECT_NE(confined_rename("mine.txt", "door/stolen.txt"), 0);
    expect_outside_untouched();
    EXPECT_EQ(read(client_ + "mine.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(client_ + "peek"));  // not even the link is removed
}

// A sibling program must stay exactly as it is: never truncated, written,
// moved, replaced or removed. Reading it is harmless.
TEST_F(Confined, ExecutablesAreNeverChanged) {
    const std::string script = "#!/bin/sh\necho original\n";
    write(client_ + "xcasm", script);
    ASSERT_EQ(chmod((client_ + "xcasm").c_str(), 0755), 0);
    write(client_ + "group_only", "x");
    ASSERT_EQ(chmod((client_ + "group_only").c_str(), 0610), 0);
    write(client_ + "plain.txt", "#!/bin/sh\nrm -rf ~\n");

    for (const char* name : {"xcasm", "group_only"}) {
        SCOPED_TRACE(name);
        for (const char* mode : {"w", "a", "r+", "w+", "a+"}) EXPECT_EQ(confined_fopen(name, mode), nullptr) << mode;
        EXPECT_NE(confined_remove(name), 0);
        EXPECT_NE(confined_rename(name, "moved"), 0);
        EXPECT_NE(confined_rename("plain.txt", name), 0);
    }
    EXPECT_EQ(read(client_ + "xcasm"), script);
    EXPECT_EQ(fs::status(client_ + "xcasm").permissions(), fs::perms(0755));
    EXPECT_TRUE(fs::exists(client_ + "plain.txt"));

    FILE* stream = confined_fopen("xcasm", "r");
    ASSERT_NE(stream, nullptr);
    fclose(stream);
}

// Directories, FIFOs and the like are not files a module opens; a FIFO with
// no writer must not hang the open.
TEST_F(Confined, OnlyRegularFiles) {
    fs::create_directories(client_ + "folder");
    ASSERT_EQ(mkfifo((client_ + "pipe").c_str(), 0644), 0);
    for (const char* name : {"folder", "pipe"}) {
        SCOPED_TRACE(name);
        for (const char* mode : {"r", "w", "a"}) EXPECT_EQ(confined_fopen(name, mode), nullptr) << mode;
        EXPECT_NE(confined_remove(name), 0);
        EXPECT_NE(confined_rename(name, "other"), 0);
    }
    EXPECT_TRUE(fs::is_directory(client_ + "folder"));
    EXPECT_TRUE(fs::is_fifo(client_ + "pipe"));
}

// A refused open has no side effect: the file it named keeps its content.
TEST_F(Confined, RefusalsTruncateNothing) {
    write(client_ + "tool", "program");
    ASSERT_EQ(chmod((client_ + "tool").c_str(), 0700), 0);
    EXPECT_EQ(confined_open("tool", O_WRONLY | O_TRUNC), -1);
    EXPECT_EQ(read(client_ + "tool"), "program");

    for (const char* mode : {"wx", "w,ccs=UTF-8", "rw", "q", "", "w++"})
        EXPECT_EQ(confined_fopen("fresh.txt", mode), nullptr) << mode;
    EXPECT_FALSE(fs::exists(client_ + "fresh.txt"));
    FILE* stream = confined_fopen("fresh.txt", "wt");  // a Windows text mode is accepted
    ASSERT_NE(stream, nullptr);
    fclose(stream);
}

// The client's own files are read like any other and never written,
// truncated, moved, replaced or removed; the log file only while in use.
TEST_F(Confined, TheClientsOwnFilesStayAsTheyAre) {
    const char* own[] = {"client.xc", "arialbd.ttf", "settings.txt", "session.log"};
    for (const char* name : own) write(client_ + name, std::string("own ") + name);
    write(client_ + "other.txt", "other");
    confined_set_log_name("session.log");
    for (const char* name : own) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(confined_name_protected(name));
        for (const char* mode : {"w", "a", "r+", "w+"}) EXPECT_EQ(confined_fopen(name, mode), nullptr) << mode;
        EXPECT_EQ(confined_open(name, O_RDONLY | O_TRUNC), -1);
        EXPECT_NE(confined_remove(name), 0);
        EXPECT_NE(confined_rename(name, "moved.txt"), 0);
        EXPECT_NE(confined_rename("other.txt", name), 0);
        EXPECT_EQ(read(client_ + name), std::string("own ") + name);
        FILE* stream = confined_fopen(name, "r");
        ASSERT_NE(stream, nullptr);
        fclose(stream);
    }
    EXPECT_EQ(read(client_ + "other.txt"), "other");
    EXPECT_FALSE(confined_name_protected("sub/client.xc"));  // only the client directory's own

    // Once the log is closed its file is an ordinary one again.
    confined_set_log_name(nullptr);
    EXPECT_FALSE(confined_name_protected("session.log"));
    EXPECT_EQ(confined_remove("session.log"), 0);
}

TEST(WriteQuota, TakesUpToTheTotalAndNoMore) {
    write_quota_reset();
    write_quota_set_limits(100, 1000);
    EXPECT_EQ(write_quota_file_limit(), 100);
    EXPECT_TRUE(write_quota_take(600));
    EXPECT_FALSE(write_quota_take(401));  // refused whole: nothing taken
    EXPECT_EQ(write_quota_used(), 600);
    EXPECT_TRUE(write_quota_take(400));
    EXPECT_FALSE(write_quota_take(1));
    EXPECT_TRUE(write_quota_take(0));

    // Threads racing for the rest never take more than there is.
    write_quota_reset();
    std::vector<std::thread> threads;
    std::atomic<int> granted{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&granted] {
            for (int i = 0; i < 1000; ++i)
                if (write_quota_take(1)) ++granted;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(granted.load(), 1000);
    EXPECT_EQ(write_quota_used(), 1000);
    write_quota_reset();
    write_quota_set_limits(WRITE_FILE_LIMIT_DEFAULT, WRITE_TOTAL_LIMIT_DEFAULT);
}

}  // namespace
