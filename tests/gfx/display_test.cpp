// The window's shapes: the start-up window, and the switch to full screen
// and back (or "CDS failed" with the window left as it was).
#include <SDL.h>

#include <cstdlib>

#include "gfx/display_fixture.h"
#include "gfx/jpeg_writer.h"
#include "gfx/textures_gl.h"
#include "nested_screen.h"
#include "gui/gui.h"
#include "world/textures.h"

namespace {

class Display : public DisplayTest {};

TEST_F(Display, TheStartUpWindowIsCentred) {
    DisplayState* d = display_state();
    ASSERT_NE(d->window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(d->window), "Unnamed 3D Engine!");
    int w, h, x, y;
    SDL_GetWindowSize(d->window, &w, &h);
    SDL_GetWindowPosition(d->window, &x, &y);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 380);
    EXPECT_EQ(x, (d->screen_width - 500) / 2);
    EXPECT_EQ(y, (d->screen_height - 380) / 2);
    EXPECT_EQ(d->client_width, 500);
    EXPECT_EQ(d->client_height, 380);
    EXPECT_FALSE(d->full_screen);
    // The fixed state of a new context.
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_NORMALIZE));
    GLint depth_bits;
    glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
    EXPECT_GE(depth_bits, 16);
}

// Under an X server of 800 x 600 the switch is made; under any other size
// the mode can't be had. Both ways the window is whole afterwards, and after
// a switch the textures are there again in the new context.
TEST_F(Display, FullScreenSwitchesOrSaysCdsFailed) {
    ASSERT_TRUE(write_jpeg(directory_ + "t.jpg", 1, 1, {0, 255, 0}));
    TextureEntry* texture = request_texture("t.jpg");
    texture_queue_put(texture);
    ASSERT_TRUE(texture_step());
    DisplayState* d = display_state();
    SDL_Window* before = d->window;
    flip_full_screen();
    bool expect_switch = getenv("U3D_EXPECT_FULL_SCREEN") != nullptr;
    if (!d->full_screen) {
        EXPECT_FALSE(expect_switch) << "the 800 x 600 mode was there";
        EXPECT_TRUE(console_.wait_for("CDS failed", 1));
        EXPECT_EQ(d->window, before) << "the window is left as it was";
        int w, h;
        SDL_GetWindowSize(d->window, &w, &h);
        EXPECT_EQ(w, 500);
        EXPECT_EQ(h, 380);
        return;
    }
    EXPECT_EQ(d->screen_width, 800);
    EXPECT_EQ(d->screen_height, 600);
    EXPECT_EQ(d->client_width, 800);
    EXPECT_EQ(d->client_height, 600);
    EXPECT_NE(texture->gl_name.load(), 0u) << "reloaded into the new context";
    EXPECT_TRUE(glIsTexture(texture->gl_name.load()));
    // Options "Full screen" while full screen changes nothing.
    SDL_Window* full = d->window;
    switch_to_full_screen();
    EXPECT_EQ(d->window, full);
    flip_full_screen();
    EXPECT_FALSE(d->full_screen);
    int w, h;
    SDL_GetWindowSize(d->window, &w, &h);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 380);
    EXPECT_TRUE(glIsTexture(texture->gl_name.load()));
}

TEST_F(Display, WindowedWhileWindowedChangesNothing) {
    SDL_Window* before = display_state()->window;
    switch_to_windowed();
    EXPECT_EQ(display_state()->window, before);
}

// The same test under an X server whose screen is 800 x 600, where the mode
// exists.
TEST(DisplayModes, FullScreenUnderAnEightHundredBySixHundredScreen) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
    EXPECT_EQ(run_test_under_screen("U3D_EXPECT_FULL_SCREEN", "800x600x24", 60,
                                    "Display.FullScreenSwitchesOrSaysCdsFailed"),
              0);
}

}  // namespace

namespace {

// The viewport and the GUI follow every size the window is given: the
// Console spans the bottom, Downloads sits top right (at 0 in a window
// narrower than it); a size of 0 changes nothing.
TEST_F(Display, ViewportAndLayoutFollowTheSize) {
    {
        RecursiveLockGuard gui(gui_lock());
        gui_create_standard_windows();
    }
    update_viewport();
    struct Case {
        int width, height;
        int viewport_width, viewport_height;  // expected
    } cases[] = {{640, 480, 640, 480}, {200, 100, 200, 100}, {300, 1, 300, 1}, {0, 50, 300, 1}, {400, 0, 300, 1}};
    for (const Case& c : cases) {
        display_size_changed(c.width, c.height);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], c.viewport_width) << c.width << "x" << c.height;
        EXPECT_EQ(viewport[3], c.viewport_height) << c.width << "x" << c.height;
        RecursiveLockGuard gui(gui_lock());
        GuiWindow* root = gui_root();
        GuiWindow* console = gui_console_window();
        GuiWindow* downloads = gui_downloads_window();
        EXPECT_EQ(root->width, c.viewport_width);
        EXPECT_EQ(root->height, c.viewport_height);
        EXPECT_EQ(console->x, 0);
        EXPECT_EQ(console->width, c.viewport_width);
        EXPECT_EQ(console->y, std::max(0, c.viewport_height - console->height));
        EXPECT_EQ(downloads->x, std::max(0, c.viewport_width - downloads->width));
        EXPECT_EQ(downloads->y, 0);
    }
    RecursiveLockGuard gui(gui_lock());
    gui_destroy_all();
}

}  // namespace
