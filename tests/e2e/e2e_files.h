// Files for the end-to-end tests: modules assembled from source, and files
// written with the folders they need.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xc_assemble.h"

inline std::vector<uint8_t> assemble(const std::string& source, bool stream = false) {
    std::vector<uint8_t> bytes;
    std::string messages;
    int errors = stream ? xc_assemble_stream_text("s.xcs", source, {}, &bytes, &messages)
                        : xc_assemble_text("m.xcs", source, {}, &bytes, &messages);
    EXPECT_EQ(errors, 0) << messages;
    return bytes;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}
inline void write_file(const std::string& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file's whole contents; empty when it can't be read.
inline std::string read_file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
