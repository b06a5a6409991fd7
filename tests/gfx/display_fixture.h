// Tests with the client's real window and GL context (under Xvfb in CI) and
// a started world whose modules build the scene.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/display.h"
#include "gfx/render.h"
#include "platform/clock.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/locks.h"
#include "world/world_state.h"
#include "world/world_support.h"

// GL enumerants as module code passes them.
enum { MODE_TRIANGLES = 4, CAP_LIGHTING = 0x0B50 };

struct Rgb {
    int r, g, b;
};

class DisplayTest : public WorldTest {
protected:
    void SetUp() override {
        // Without a display SDL would fall back to a driver that shows
        // nothing: these tests need the X server.
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        setenv("SDL_VIDEODRIVER", "x11", 1);
        WorldTest::SetUp();
        ASSERT_EQ(display_startup(), 0);
        glClearColor(0, 0, 0, 1);
    }
    void TearDown() override {
        if (!getenv("DISPLAY")) return;
        // SDL's video stays up for the next test (one X connection for all).
        display_close();
        WorldTest::TearDown();
    }

    // The avatar: an entity at the origin looking down -z, filed in the grid.
    Entity* make_avatar() {
        Entity* a = create();
        set_entity_flag(a, ENTITY_VISIBLE, 1);
        set_entity_flag(a, ENTITY_ACTIVE, 1);
        LockGuard list(g_locks->entity_list);
        set_avatar(a);
        return a;
    }
    void set_world_grid() {
        LockGuard list(g_locks->entity_list);
        ASSERT_TRUE(set_grid(1000, 1000, 1000, 100));
    }

    // Calls that draw a flat (unlit) triangle of colour c in the current
    // part: apex up, at depth z, centred on x.
    static std::vector<Call> triangle(float x, float z, Rgb c, bool end = true, float size = 1.5f) {
        std::vector<Call> calls = {
            {"prim_disable", {number(CAP_LIGHTING)}},
            {"prim_color", {real((float)c.r / 255), real((float)c.g / 255), real((float)c.b / 255)}},
            {"prim_begin", {number(MODE_TRIANGLES)}},
            {"prim_vertex", {real(x), real(size), real(z)}},
            {"prim_vertex", {real(x - size), real(-size), real(z)}},
            {"prim_vertex", {real(x + size), real(-size), real(z)}},
        };
        if (end) calls.push_back({"prim_end", {}});
        return calls;
    }
    // An entity whose module runs `body` on it (opened and selected), then
    // makes it visible and active; waits until the module is done.
    Entity* build(const std::string& module, std::vector<Call> body, bool visible = true, bool active = true) {
        Entity* target = create();
        std::vector<Call> calls = {{"entity_open", {number(target->id), number(0)}},
                                   {"entity_select", {number(target->id)}}};
        calls.insert(calls.end(), body.begin(), body.end());
        calls.push_back({"entity_set_visible", {number(visible ? 1 : 0)}});
        calls.push_back({"entity_set_active", {number(active ? 1 : 0)}});
        EXPECT_EQ(run_calls(module, calls).size(), calls.size() + 1) << module << " did not finish";
        return target;
    }

    // The scene drawn into the back buffer, read at window pixel (x, y) with
    // y downward.
    Rgb pixel(int x, int y) {
        unsigned char rgb[3];
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, display_state()->client_height - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        return Rgb{rgb[0], rgb[1], rgb[2]};
    }
    void draw() {
        render_scene(GL_RENDER);
        glFinish();
    }
    int centre_x() { return display_state()->client_width / 2; }
    int centre_y() { return display_state()->client_height / 2; }
};

inline bool near(Rgb a, Rgb b) {
    const int tolerance = 8;
    return abs(a.r - b.r) <= tolerance && abs(a.g - b.g) <= tolerance && abs(a.b - b.b) <= tolerance;
}
inline std::ostream& operator<<(std::ostream& out, Rgb c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Rgb kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};
