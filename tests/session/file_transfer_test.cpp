// The download queue and the file transfer against a scripted server: the
// request, the three answers, lengths split across receives, progress,
// files put in place whole, the requesters told, and names refused.
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "session/downloads.h"
#include "session/session.h"
#include "world/session_state.h"
#include "platform/write_quota.h"
#include "world/events.h"
#include "world/textures.h"
#include "world/world_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> le32(int32_t value) {
    return {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
}

class FileTransfer : public WorldTest {
protected:
    FakeServer server_;
    int fd_ = -1;
    Entity* requester_ = nullptr;

    void SetUp() override {
        WorldTest::SetUp();
        ASSERT_TRUE(server_.listening());
        g_session.port.store(server_.port());
        session_install();
        download_init();
        write_quota_reset();
        session_set_login("127.0.0.1", "alice", "pw");
        g_session.clock_offset.store(0);
        ASSERT_TRUE(install_module("requester.xc", kEchoModule));
        requester_ = create("requester.xc");
        ASSERT_TRUE(console_.wait_for("event=1,0,0"));
        ASSERT_EQ(download_thread_start(), 1);
        fd_ = server_.accept_one();
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        WorldTest::TearDown();
        download_cleanup();
    }
    // The request the client sends: its time and the name.
    std::pair<int32_t, std::string> take_request() {
        std::vector<uint8_t> head = FakeServer::read_bytes(fd_, 5);
        if (head.size() != 5 || head[0] != 4) return {-1, ""};
        int32_t time = (int32_t)((uint32_t)head[1] | (uint32_t)head[2] << 8 | (uint32_t)head[3] << 16 |
                                 (uint32_t)head[4] << 24);
        return {time, FakeServer::read_text(fd_)};
    }
    int queue_file(const char* name, int event = 9) {
        return download_queue_file(name, requester_->id, requester_->serial, nullptr, event, 1, 2);
    }
    std::string read_file(const std::string& name) {
        std::ifstream in(directory_ + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string progress() {
        RecursiveLockGuard gui(gui_lock());
        return downloads_view()->progress;
    }
    std::vector<std::string> temporaries() {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(directory_))
            if (entry.path().filename().string().find(".part") != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }
};

// A 3000-byte file whose length comes in two pieces, in blocks of at most
// 1024 bytes, shown as it comes, then the requester's event.
TEST_F(FileTransfer, AFileArrivesWholeAndTheRequesterIsTold) {
    ASSERT_EQ(queue_file("data.bin"), 0);
    auto [time, name] = take_request();
    EXPECT_EQ(time, 0);  // no local copy
    EXPECT_EQ(name, "data.bin");
    std::string content(3000, 'x');
    for (size_t i = 0; i < content.size(); ++i) content[i] = (char)('a' + i % 26);
    std::vector<uint8_t> length = le32(3000);
    FakeServer::send_bytes(fd_, {4, length[0], length[1]});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    FakeServer::send_bytes(fd_, {length[2], length[3]});
    FakeServer::send_bytes(fd_, std::vector<uint8_t>(content.begin(), content.begin() + 1024));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (progress() != "1024/3000 (34.13%)" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(progress(), "1024/3000 (34.13%)");
    EXPECT_FALSE(fs::exists(directory_ + "data.bin"));  // not in place before it is whole
    FakeServer::send_bytes(fd_, std::vector<uint8_t>(content.begin() + 1024, content.end()));
    ASSERT_TRUE(console_.wait_for("event=9,1,2"));
    EXPECT_EQ(read_file("data.bin"), content);
    EXPECT_EQ(progress(), "-");
    EXPECT_TRUE(temporaries().empty());
    struct stat status;
    ASSERT_EQ(stat((directory_ + "data.bin").c_str(), &status), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0644u & ~mask);
}

// With a local copy the request carries its time in the server's clock;
// 8 keeps the copy and tells the requester, 5 tells nobody.
TEST_F(FileTransfer, CurrentAndMissingFiles) {
    std::ofstream(directory_ + "local.txt") << "mine";
    struct utimbuf times{1000000, 1000000};
    ASSERT_EQ(utime((directory_ + "local.txt").c_str(), &times), 0);
    g_session.clock_offset.store(500);
    ASSERT_EQ(queue_file("local.txt", 11), 0);
    auto [time, name] = take_request();
    EXPECT_EQ(time, 1000500);
    FakeServer::send_bytes(fd_, {8});
    ASSERT_TRUE(console_.wait_for("event=11,1,2"));
    EXPECT_EQ(read_file("local.txt"), "mine");

    ASSERT_EQ(queue_file("gone.txt", 12), 0);
    take_request();
    FakeServer::send_bytes(fd_, {5});
    ASSERT_TRUE(console_.wait_for("Remote file gone.txt not available"));
    ASSERT_EQ(queue_file("odd.txt", 13), 0);
    take_request();
    FakeServer::send_bytes(fd_, {77});
    ASSERT_TRUE(console_.wait_for("Odd transfer request response code from server"));
    // The connection goes on: an empty file is stored as such.
    ASSERT_EQ(queue_file("empty.txt", 14), 0);
    take_request();
    std::vector<uint8_t> zero = le32(0);
    FakeServer::send_bytes(fd_, {4, zero[0], zero[1], zero[2], zero[3]});
    ASSERT_TRUE(console_.wait_for("event=14,1,2"));
    EXPECT_TRUE(fs::exists(directory_ + "empty.txt"));
    EXPECT_EQ(read_file("empty.txt"), "");
    for (const std::string& line : console_.lines()) {
        EXPECT_NE(line, "event=12,1,2");
        EXPECT_NE(line, "event=13,1,2");
    }
}

// Requests for one name before the thread takes it are one transfer.
TEST_F(FileTransfer, OneNameOneTransfer) {
    // The thread is busy with a first file, so the next two requests meet in
    // the queue.
    ASSERT_EQ(queue_file("first.txt", 20), 0);
    EXPECT_EQ(take_request().second, "first.txt");
    ASSERT_EQ(queue_file("shared.txt", 21), 0);
    ASSERT_EQ(queue_file("shared.txt", 22), 0);
    EXPECT_EQ(download_files_needed(), 1);
    FakeServer::send_bytes(fd_, {5});
    EXPECT_EQ(take_request().second, "shared.txt");
    std::vector<uint8_t> two = le32(2);
    FakeServer::send_bytes(fd_, {4, two[0], two[1], two[2], two[3], 'o', 'k'});
    ASSERT_TRUE(console_.wait_for("event=22,1,2"));
    EXPECT_TRUE(console_.wait_for("event=21,1,2"));
    EXPECT_EQ(download_files_needed(), 0);
    // Asked again once taken: a second transfer.
    ASSERT_EQ(queue_file("shared.txt", 23), 0);
    EXPECT_EQ(take_request().second, "shared.txt");
    FakeServer::send_bytes(fd_, {8});
    EXPECT_TRUE(console_.wait_for("event=23,1,2"));
}

// A module arrives, loads, and the entity that waited for it gets event 1;
// the same name is refused as a texture meanwhile.
TEST_F(FileTransfer, AModuleDownloadStartsItsEntity) {
    // The thread is busy with a first file while the module is asked for.
    ASSERT_EQ(queue_file("first.txt"), 0);
    EXPECT_EQ(take_request().second, "first.txt");
    Entity* waiting = create("fetched.xc");
    TextureEntry texture;
    EXPECT_EQ(download_queue_texture("fetched.xc", &texture), 1);
    EXPECT_EQ(download_queue_file("fetched.xc", requester_->id, requester_->serial, nullptr, 1, 0, 0), 1);
    FakeServer::send_bytes(fd_, {5});
    ASSERT_EQ(take_request().second, "fetched.xc");
    std::vector<uint8_t> bytes;
    std::string messages;
    ASSERT_EQ(xc_assemble_text("m.xcs", kEchoModule, {}, &bytes, &messages), 0);
    std::vector<uint8_t> head = le32((int32_t)bytes.size());
    FakeServer::send_bytes(fd_, {4, head[0], head[1], head[2], head[3]});
    FakeServer::send_bytes(fd_, bytes);
    ASSERT_TRUE(console_.wait_for("event=1,0,0", 10, 1));
    EXPECT_NE(waiting->module->module.load(), nullptr);

    // A download that does not load is reported and marked.
    Entity* broken = create("broken.xc");
    EXPECT_EQ(take_request().second, "broken.xc");
    FakeServer::send_bytes(fd_, {4, 2, 0, 0, 0, 9, 9});
    EXPECT_TRUE(console_.wait_for("Unable to load downloaded module broken.xc"));
    EXPECT_TRUE(broken->module->flags.load() & MODULE_ENTRY_FAILED);
}

// Names are refused before anything is asked: outside the directory,
// hidden, through a link, or replacing a program.
TEST_F(FileTransfer, NamesOutsideTheRulesAreRefused) {
    fs::create_directory_symlink("/tmp", directory_ + "door");
    std::ofstream(directory_ + "tool") << "#!/bin/sh\n";
    fs::permissions(directory_ + "tool", fs::perms(0755));
    TextureEntry texture;
    for (const char* name : {"../up.txt", "/etc/passwd", ".hidden", "a\\b", "door/x.txt", "tool", ""}) {
        EXPECT_EQ(queue_file(name), 1) << name;
        EXPECT_EQ(download_queue_texture(name, &texture), 1) << name;
    }
    EXPECT_EQ(download_files_needed(), 0);
    // The thread asks for the next good name only.
    ASSERT_EQ(queue_file("good.txt", 30), 0);
    EXPECT_EQ(take_request().second, "good.txt");
}

// The client's own files are refused as files, textures and modules, and
// so is the log file in use; a name that became the log while its transfer
// was queued is not put in place either.
TEST_F(FileTransfer, TheClientsOwnFilesAreNeverReplaced) {
    console_enter_line("log session.log");
    ASSERT_TRUE(console_.wait_for("Logging to " + directory_ + "session.log"));
    const char* own[] = {"client.xc", "arialbd.ttf", "settings.txt", "session.log"};
    for (const char* name : own) std::ofstream(directory_ + name, std::ios::app) << "own";
    TextureEntry texture;
    for (const char* name : own) {
        EXPECT_EQ(queue_file(name), 1) << name;
        EXPECT_EQ(download_queue_texture(name, &texture), 1) << name;
        EXPECT_EQ(download_queue_module(name, requester_, requester_->module, 1, 0, 0), 1) << name;
    }
    EXPECT_EQ(download_files_needed(), 0);

    ASSERT_EQ(queue_file("first.txt"), 0);
    EXPECT_EQ(take_request().second, "first.txt");
    ASSERT_EQ(queue_file("later.log"), 0);
    console_enter_line("log later.log");
    ASSERT_TRUE(console_.wait_for("Logging to " + directory_ + "later.log"));
    FakeServer::send_bytes(fd_, {5});
    EXPECT_EQ(take_request().second, "later.log");
    std::vector<uint8_t> two = le32(2);
    FakeServer::send_bytes(fd_, {4, two[0], two[1], two[2], two[3], 'x', 'x'});
    EXPECT_TRUE(console_.wait_for("Can't rename " + directory_ + "later.log!"));
    log_close();
    EXPECT_EQ(read_file("later.log"), "");
    for (const char* name : own) EXPECT_EQ(read_file(name), "own") << name;
    EXPECT_TRUE(temporaries().empty());
}

// A server that goes in the middle of a file: the local copy stays as it
// was, nothing half-written remains, and the transfer thread ends.
TEST_F(FileTransfer, AFileCutShortChangesNothing) {
    std::ofstream(directory_ + "keep.txt") << "old";
    ASSERT_EQ(queue_file("keep.txt"), 0);
    take_request();
    std::vector<uint8_t> length = le32(100);
    FakeServer::send_bytes(fd_, {4, length[0], length[1], length[2], length[3], 'n', 'e', 'w'});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(fd_);
    ASSERT_TRUE(console_.wait_for("File transfer receive error"));
    EXPECT_EQ(read_file("keep.txt"), "old");
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(FileTransfer, LengthsOutOfRangeAreReceiveErrors) {
    ASSERT_EQ(queue_file("huge.bin"), 0);
    take_request();
    std::vector<uint8_t> length = le32(DOWNLOAD_LENGTH_LIMIT + 1);
    FakeServer::send_bytes(fd_, {4, length[0], length[1], length[2], length[3]});
    ASSERT_TRUE(console_.wait_for("File transfer receive error"));
    EXPECT_FALSE(fs::exists(directory_ + "huge.bin"));
    EXPECT_TRUE(temporaries().empty());
}

// A second start (native 207 again) ends the running transfer and connects
// anew; the file it was waiting for is asked for first on the new
// connection, and its requester is told once it comes.
TEST_F(FileTransfer, SecondStartReplacesTheTransfer) {
    ASSERT_EQ(queue_file("late.txt"), 0);
    EXPECT_EQ(take_request().second, "late.txt");  // and never answered
    ASSERT_EQ(download_thread_start(), 1);
    EXPECT_TRUE(FakeServer::peer_closed(fd_));
    fd_ = server_.accept_one();
    ASSERT_GE(fd_, 0);
    EXPECT_EQ(take_request().second, "late.txt");
    std::vector<uint8_t> answer = {4};
    for (uint8_t b : le32(2)) answer.push_back(b);
    answer.push_back('o');
    answer.push_back('k');
    FakeServer::send_bytes(fd_, answer);
    ASSERT_TRUE(console_.wait_for("event=9,1,2"));
    EXPECT_EQ(read_file("late.txt"), "ok");
    EXPECT_EQ(download_files_needed(), 0);
    // One transfer connection at a time.
    EXPECT_EQ(server_.accept_one(200), -1);
}

// The shutdown ends a transfer thread waiting for its answer at once.
TEST_F(FileTransfer, ShutdownDoesNotWaitForTheServer) {
    ASSERT_EQ(queue_file("slow.txt"), 0);
    take_request();  // and never answered
    auto started = std::chrono::steady_clock::now();
    request_shutdown();
    world_cleanup();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
