// The demo world played headless against the development server, as the
// build makes it: a fresh copy of the built world, client directories with
// the demo's client module and settings, the server on a free port, and
// `info ID`, the client's own line about one entity of its world.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "server_port.h"

namespace demo_world {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBuiltWorld = std::string(U3D_BIN_DIR) + "/../demo/world";
const std::string kClientModule = std::string(U3D_BIN_DIR) + "/client.xc";

struct Vec {
    float x, y, z;
};

// What an `info ID` line says about an entity.
struct Seen {
    std::string module;
    Vec at, moving;
};

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline bool any_line_has(Process* process, const std::string& text) { return process->count(text) > 0; }

class DemoWorld : public ::testing::Test {
protected:
    std::string root_, world_;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(kBuiltWorld + "/startup.xcs")) << "build the demo target first";
        char pattern[] = "/tmp/u3d_demo_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        world_ = root_ + "/world/";
        fs::copy(kBuiltWorld, world_, fs::copy_options::recursive);
        add_user("tester", "a long secret");
    }
    void TearDown() override { fs::remove_all(root_); }

    void add_user(const std::string& name, const std::string& password) {
        Process add("u3d-server", {"--add-user", name, world_});
        add.write_line(password);
        add.close_input();
        ASSERT_EQ(add.wait_exit(10), 0);
    }
    // A client directory with the demo's client module and these settings
    // (none: no settings.txt).
    std::string client_dir(const std::string& name, const std::optional<std::string>& settings) {
        std::string dir = root_ + "/" + name + "/";
        fs::create_directories(dir);
        fs::copy_file(kClientModule, dir + "client.xc", fs::copy_options::overwrite_existing);
        fs::remove(dir + "settings.txt");
        if (settings) write_text(dir + "settings.txt", *settings);
        return dir;
    }
    std::string tester_dir() {
        return client_dir("tester", "host=127.0.0.1\nuser=tester\npassword=a long secret\n");
    }
    int port_ = 0;  // the server's
    // On any free port unless the test names one.
    std::unique_ptr<Process> start_server(int port = 0, std::vector<std::string> options = {}) {
        options.insert(options.end(), {"--port", std::to_string(port), world_});
        auto server = std::make_unique<Process>("u3d-server", options);
        port_ = server_port(server.get());
        EXPECT_NE(port_, 0) << "the server did not start";
        return server;
    }
    std::unique_ptr<Process> start_client(const std::string& dir) {
        return std::make_unique<Process>(
            "u3d", std::vector<std::string>{"--headless", "--dir", dir, "--port", std::to_string(port_)});
    }
    // The avatar the server made for the user when they joined (its log
    // says which); 0 before.
    static int avatar_of(Process* server, const std::string& user) {
        int id = 0;
        const std::string joined = "[" + user + "] joined: avatar #";
        for (const std::string& line : server->lines()) {
            size_t at = line.find(joined);
            if (at != std::string::npos) id = atoi(line.c_str() + at + joined.size());
        }
        return id;
    }
    // A client that is in the world: logged in, the server hearing it, its
    // avatar built and standing in the row at z = 14.
    std::unique_ptr<Process> enter(const std::string& dir, Process* server, const std::string& user) {
        auto client = start_client(dir);
        EXPECT_TRUE(client->wait_for("The server hears you now."));
        EXPECT_TRUE(server->wait_for("[" + user + "] joined the demo world"));
        int avatar = avatar_of(server, user);
        EXPECT_GT(avatar, 0) << "the server made no avatar for " << user;
        EXPECT_TRUE(info_until(client.get(), avatar, [](const Seen& s) { return s.at.z > 13; }));
        return client;
    }

    // Asks `info ID` and waits for its answer; none when there is no such
    // entity (or no answer came).
    static std::optional<Seen> info(Process* client, int id) {
        std::string mine = "#" + std::to_string(id) + " ";
        std::string missing = "There is no entity #" + std::to_string(id) + ".";
        auto answers = [&] {
            std::vector<std::string> found;
            for (const std::string& line : client->lines())
                if (line.rfind(mine, 0) == 0 || line == missing) found.push_back(line);
            return found;
        };
        size_t before = answers().size();
        client->write_line("info " + std::to_string(id));
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<std::string> found = answers();
            if (found.size() > before) {
                Seen seen;
                char module[80];
                int got = 0;
                if (sscanf(found.back().c_str(), "#%*d %79s at (%f, %f, %f), moving (%f, %f, %f)", module,
                           &seen.at.x, &seen.at.y, &seen.at.z, &seen.moving.x, &seen.moving.y,
                           &seen.moving.z) == 7) {
                    seen.module = module;
                    got = 1;
                }
                if (!got) return std::nullopt;
                return seen;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no answer to info " << id;
        return std::nullopt;
    }
    // Asks `info ID` until `done` holds for what it says (at most `seconds`).
    template <typename Done>
    static std::optional<Seen> info_until(Process* client, int id, Done done, double seconds = 10) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::optional<Seen> seen;
        do {
            seen = info(client, id);
            if (seen && done(*seen)) return seen;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return seen;
    }
};

}  // namespace demo_world
