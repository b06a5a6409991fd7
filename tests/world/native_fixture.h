// A hand-built instance for calling natives directly: 10240 bytes of memory,
// a heap whose reserved block is [0, kHeapReserved], and a module whose code
// the test can set (for code offsets and calls into module code).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "vm/instance.h"
#include "vm/native.h"
#include "vm/vmfloat.h"

class NativeFixture : public ::testing::Test {
protected:
    static constexpr uint32_t kMemorySize = 10240;
    static constexpr uint32_t kHeapReserved = 4095;  // addresses 0..4095 are the test's own

    std::vector<uint8_t> memory_ = std::vector<uint8_t>(kMemorySize);
    Module module_;
    Instance instance_;

    void SetUp() override {
        instance_.memory = memory_.data();
        instance_.memory_size = (int32_t)kMemorySize;
        heap_init(&instance_, kHeapReserved);
        set_code({0xA0});  // ret
    }

    // Replaces the module's code image (zero byte and padding added).
    void set_code(const std::vector<uint8_t>& image) {
        module_.code = image;
        module_.code.push_back(0);
        module_.code.resize(image.size() + 1 + CODE_PADDING, 0);
        module_.code_end = (uint32_t)image.size() + 1;
        module_.size = (int32_t)image.size();
        module_.kind = MODULE_FILE;
        instance_.module = &module_;
    }

    // Calls a native as the call instruction does: the code is cleared first.
    uint64_t call(Native native, std::initializer_list<uint64_t> arguments) {
        std::vector<uint64_t> copy(arguments);
        set_last_error(0);
        return native(&instance_, (int32_t)copy.size(), copy.data());
    }
    uint64_t call(Native native, const std::vector<uint64_t>& arguments) {
        set_last_error(0);
        return native(&instance_, (int32_t)arguments.size(), arguments.data());
    }

    // Writes a NUL-terminated string at address and returns the address.
    uint64_t put_string(uint32_t address, const std::string& text) {
        memcpy(&memory_[address], text.c_str(), text.size() + 1);
        return address;
    }
    std::string string_at(uint64_t address) const {
        return std::string(reinterpret_cast<const char*>(&memory_[(uint32_t)address]));
    }
    void put_u32(uint32_t address, uint32_t value) { memcpy(&memory_[address], &value, 4); }
    uint32_t u32_at(uint64_t address) const {
        uint32_t value;
        memcpy(&value, &memory_[(uint32_t)address], 4);
        return value;
    }
    static uint64_t real(double value) { return vmf_from_double(value, 8); }
    static double as_real(uint64_t bits) { return vmf_to_double(bits, 8); }
    static uint64_t integer(int64_t value) { return (uint64_t)value; }
};
