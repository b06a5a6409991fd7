// A GL context for the GUI tests: one SDL window with a legacy (compatibility)
// context, opened once for the whole test program when there is a display,
// with the test font loaded into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "font/font.h"

inline const char* const kTestFont =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";

enum { GL_TEST_WIDTH = 500, GL_TEST_HEIGHT = 380 };

// True once the window, the context and the font are there; false without a
// display. A display whose window cannot be opened fails the test.
bool gl_test_context();

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
// The back buffer's pixel at (x, y), y downward from the top as in the GUI.
Rgb read_pixel(int x, int y);
// Pixels in [x0, x1) x [y0, y1) (GUI coordinates) that differ from `colour`.
int count_pixels_unlike(int x0, int y0, int x1, int y1, Rgb colour);
void clear_to(float r, float g, float b);
// GUI-style projection: pixels, y downward, model-view identity.
void set_pixel_projection();

// Tests that draw or measure text.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (getenv("DISPLAY") == nullptr || *getenv("DISPLAY") == 0) GTEST_SKIP() << "no DISPLAY";
        ASSERT_TRUE(gl_test_context());
    }
};
