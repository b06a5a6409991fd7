// Modules for tests, written in assembly and assembled with xcasm's library.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vm/module.h"
#include "xc_assemble.h"

struct ModuleDeleter {
    void operator()(Module* module) const { module_free(module); }
};
using ModulePtr = std::unique_ptr<Module, ModuleDeleter>;

// The module the source assembles to; none (with a test failure) when it
// does not assemble.
inline ModulePtr assemble_module(const std::string& source) {
    std::vector<uint8_t> bytes;
    std::string messages;
    if (xc_assemble_text("test.xcs", source, {}, &bytes, &messages) != 0) {
        ADD_FAILURE() << messages;
        return nullptr;
    }
    return ModulePtr(module_from_bytes(bytes.data(), bytes.size()));
}
