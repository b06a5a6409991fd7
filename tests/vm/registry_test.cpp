// The module registry: tree order, load flags, download requests, messages
// and lookups from several threads at once.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/client_dir.h"
#include "platform/last_error.h"
#include "vm/module.h"

namespace {

struct DownloadRequest {
    Entity* entity;
    ModuleEntry* entry;
    std::string name;
};

std::mutex g_record_mutex;
std::vector<std::string> g_messages;
std::vector<DownloadRequest> g_requests;
int g_download_answer = 0;

void record_message(const char* text) {
    std::lock_guard<std::mutex> lock(g_record_mutex);
    g_messages.push_back(text);
}

int record_request(Entity* entity, ModuleEntry* entry, const char* name) {
    std::lock_guard<std::mutex> lock(g_record_mutex);
    g_requests.push_back({entity, entry, name});
    return g_download_answer;
}

Entity* some_entity() {
    static int storage;
    return reinterpret_cast<Entity*>(&storage);
}

class Registry : public ::testing::Test {
protected:
    std::string directory_;
    std::string saved_client_directory_ = client_directory();

    void SetUp() override {
        char pattern[] = "/tmp/u3d_registry_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        client_directory_set((directory_ + "/").c_str());
        g_messages.clear();
        g_requests.clear();
        g_download_answer = 0;
        module_registry_set_message_sink(record_message);
        module_registry_set_download_request(record_request);
    }
    void TearDown() override {
        free_module_registry();
        module_registry_set_message_sink(nullptr);
        module_registry_set_download_request(nullptr);
        client_directory_set(saved_client_directory_.c_str());
        std::string command = "rm -rf '" + directory_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // A module file with one section holding `tag`.
    void write_module(const std::string& name, uint8_t tag) {
        const uint8_t bytes[] = {1, 0, 0, 0, tag, 0, 0, 0, 0, 0xA0};
        FILE* file = fopen((directory_ + "/" + name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(bytes, 1, sizeof bytes, file);
        fclose(file);
    }
};

TEST_F(Registry, BuildsAnOrderedTree) {
    ModuleEntry* b = lookup_module("b.xc", nullptr, false);
    ModuleEntry* a = lookup_module("a.xc", nullptr, false);
    ModuleEntry* c = lookup_module("c.xc", nullptr, false);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->name, "b.xc");
    EXPECT_EQ(b->left, a);
    EXPECT_EQ(b->right, c);
    EXPECT_EQ(lookup_module("a.xc", nullptr, false), a);
    EXPECT_EQ(a->left, nullptr);
    EXPECT_EQ(a->right, nullptr);
}

TEST_F(Registry, ComparesBytesAsUnsigned) {
    struct Case {
        const char* first;
        const char* second;
        bool second_left;
    } cases[] = {
        {"a.xc", "A.xc", true},      // case-sensitive: 'A' < 'a'
        {"ab.xc", "ab", true},       // a prefix sorts first
        {"ab", "ab.xc", false},
        {"z.xc", "\xE9.xc", false},  // 0xE9 is above 'z', not negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        ModuleEntry* root = lookup_module(c.first, nullptr, false);
        ModuleEntry* child = lookup_module(c.second, nullptr, false);
        ASSERT_NE(child, root);
        EXPECT_EQ(c.second_left ? root->left : root->right, child);
        free_module_registry();
    }
}

TEST_F(Registry, LoadsFromDiskOnce) {
    write_module("m.xc", 0x42);
    ModuleEntry* entry = lookup_module("m.xc", some_entity(), true);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->module, nullptr);
    EXPECT_EQ(entry->module.load()->sections, std::vector<std::vector<uint8_t>>{{0x42}});
    EXPECT_TRUE(g_requests.empty());  // present: nothing to download
    // A known name never goes back to the disk.
    write_module("m.xc", 0x43);
    EXPECT_EQ(lookup_module("m.xc", nullptr, true), entry);
    EXPECT_EQ(entry->module.load()->sections[0][0], 0x42);
}

TEST_F(Registry, MissingFileAddsNothingAndIsRetried) {
    EXPECT_EQ(lookup_module("late.xc", nullptr, true), nullptr);
    EXPECT_EQ(get_last_error(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(g_messages, std::vector<std::string>{"Can't load module late.xc!"});
    write_module("late.xc", 7);
    ModuleEntry* entry = lookup_module("late.xc", nullptr, true);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->module, nullptr);
}

TEST_F(Registry, NamedModuleWithoutFileAsksForItsDownload) {
    write_module("absent.xc", 1);  // on disk, but load false must not read it
    ModuleEntry* entry = lookup_module("absent.xc", some_entity(), false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->module, nullptr);
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(g_requests[0].entity, some_entity());
    EXPECT_EQ(g_requests[0].entry, entry);
    EXPECT_EQ(g_requests[0].name, "absent.xc");

    // Every lookup with an entity asks again; load true doesn't read a known name.
    EXPECT_EQ(lookup_module("absent.xc", some_entity(), true), entry);
    EXPECT_EQ(entry->module, nullptr);
    EXPECT_EQ(g_requests.size(), 2u);
    // Without an entity there is no one to download for.
    EXPECT_EQ(lookup_module("absent.xc", nullptr, false), entry);
    EXPECT_NE(lookup_module("other.xc", nullptr, false), nullptr);
    EXPECT_EQ(g_requests.size(), 2u);
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Registry, RefusedDownloadIsReported) {
    g_download_answer = 1;
    ModuleEntry* entry = lookup_module("busy.xc", some_entity(), false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(g_messages, std::vector<std::string>{"Can't queue download of module busy.xc"});
}

TEST_F(Registry, WithoutDownloadHookTheEntryStaysEmpty) {
    module_registry_set_download_request(nullptr);
    ModuleEntry* entry = lookup_module("quiet.xc", some_entity(), false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->module, nullptr);
    EXPECT_TRUE(g_messages.empty());
}

// Counts the entries under `node` and checks the search order on the way.
size_t check_subtree(const ModuleEntry* node, const std::string* low, const std::string* high) {
    if (!node) return 0;
    std::string name = node->name;
    if (low) {
        EXPECT_LT(*low, name);
    }
    if (high) {
        EXPECT_LT(name, *high);
    }
    return 1 + check_subtree(node->left, low, &name) + check_subtree(node->right, &name, high);
}

TEST_F(Registry, ConcurrentLookupsAddEachNameOnce) {
    const int kNames = 2000;
    const int kThreads = 8;
    const int kRounds = 10;
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) names.push_back("m" + std::to_string(i * 7919 % 10000) + ".xc");
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::vector<ModuleEntry*>> found(kThreads, std::vector<ModuleEntry*>(kNames));
        // All threads start together and add the same names in the same
        // order, so that they race for every insertion.
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                for (int i = 0; i < kNames; ++i)
                    found[t][i] = lookup_module(names[i].c_str(), nullptr, false);
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int i = 0; i < kNames; ++i) {
            ASSERT_NE(found[0][i], nullptr);
            for (int t = 1; t < kThreads; ++t) ASSERT_EQ(found[t][i], found[0][i]) << names[i];
        }
        // Every thread's first lookup was names[0], so it is the root.
        ASSERT_EQ(check_subtree(found[0][0], nullptr, nullptr), (size_t)kNames);
        free_module_registry();
    }
}

// Module names follow the rules of every file name a module or server
// gives: nothing outside the client directory, hidden or reached through a
// link is loaded, registered or asked for.
TEST_F(Registry, NamesOutsideTheRulesAreRefused) {
    std::string outside = directory_ + "-outside";
    ASSERT_EQ(system(("mkdir -p '" + outside + "'").c_str()), 0);
    const uint8_t bytes[] = {0, 0, 0, 0, 0xA0};
    for (const std::string& path : {outside + "/evil.xc", directory_ + "/.hidden.xc"}) {
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(bytes, 1, sizeof bytes, file);
        fclose(file);
    }
    ASSERT_EQ(symlink((outside + "/evil.xc").c_str(), (directory_ + "/linked.xc").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (directory_ + "/door").c_str()), 0);

    const std::string escape = "../" + outside.substr(outside.rfind('/') + 1) + "/evil.xc";
    for (const std::string& name : {escape, outside + "/evil.xc", std::string(".hidden.xc")}) {
        SCOPED_TRACE(name);
        for (bool load : {true, false}) {
            EXPECT_EQ(lookup_module(name.c_str(), some_entity(), load), nullptr);
            EXPECT_TRUE(g_requests.empty());
        }
    }
    // Names through a link follow the rules, but the file behind the link is
    // never read (a download of them is the file transfer's to refuse).
    EXPECT_EQ(lookup_module("linked.xc", nullptr, true), nullptr);
    EXPECT_EQ(lookup_module("door/evil.xc", nullptr, true), nullptr);
    ASSERT_EQ(system(("rm -rf '" + outside + "'").c_str()), 0);
}

}  // namespace
