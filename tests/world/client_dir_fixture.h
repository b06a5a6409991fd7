// NativeFixture with a client directory of its own: a fresh temporary
// directory for the test's files, the previous one set back and the
// temporary removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/client_dir.h"
#include "world/native_fixture.h"

class ClientDirFixture : public NativeFixture {
protected:
    std::string directory_, saved_directory_;

    void SetUp() override {
        NativeFixture::SetUp();
        saved_directory_ = client_directory();
        char pattern[] = "/tmp/u3d_natives_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = std::string(pattern) + "/";
        client_directory_set(directory_.c_str());
    }
    void TearDown() override {
        client_directory_set(saved_directory_.c_str());
        std::filesystem::remove_all(directory_);
    }
};
