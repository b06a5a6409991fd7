// The GUI as it appears: pixels read back after the root draws.
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <vector>

#include "gl_fixture.h"
#include "gui/gui.h"
#include "gui/widgets.h"
#include "session/downloads.h"

namespace {

const Rgb kBlack = {0, 0, 0};
const Rgb kGrey = {191, 191, 191};  // frames, 0.75

bool near(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
}

// Standard windows placed as the window code places them in a 500 x 380
// window: the Console along the bottom, Downloads in the top right corner.
class GuiDraw : public GlTest {
protected:
    DownloadsView saved_view_;
    bool saved_ = false;

    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        saved_view_ = *downloads_view();
        saved_ = true;
        gui_create_standard_windows();
        GuiWindow* console = gui_console_window();
        gui_resize_window(gui_root(), GL_TEST_WIDTH, GL_TEST_HEIGHT);
        gui_resize_window(console, GL_TEST_WIDTH, console->height);
        gui_move_window(console, 0, GL_TEST_HEIGHT - console->height);
        gui_move_window(gui_downloads_window(), GL_TEST_WIDTH - gui_downloads_window()->width, 0);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    void TearDown() override {
        gui_destroy_all();
        if (saved_) *downloads_view() = saved_view_;
    }
    static void draw() {
        clear_to(0, 0, 0);
        gui_send_simple(gui_root(), GUI_DRAW);
        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
};

}  // namespace

TEST_F(GuiDraw, WindowsAndTheirTextAppear) {
    gui_set_fps_text("FPS: 88.8");
    draw();
    const int console_y = GL_TEST_HEIGHT - 150;
    // The Console's title bar, purple, with its title in black at its left.
    EXPECT_TRUE(near(read_pixel(300, console_y + 8), Rgb{128, 0, 128}));
    EXPECT_GT(count_pixels_unlike(0, console_y + 2, 60, console_y + 16, Rgb{128, 0, 128}), 20);
    // The Console output, white, below it.
    EXPECT_EQ(read_pixel(250, console_y + 16 + 50), (Rgb{255, 255, 255}));
    // Options: grey, with the FPS label's text drawn inside the label.
    EXPECT_EQ(read_pixel(90, 120), kGrey);
    int fps_text = 0;
    for (int y = 21; y < 36; ++y)
        for (int x = 5; x < 100; ++x) fps_text += read_pixel(x, y) == kBlack;
    EXPECT_GT(fps_text, 30);
    // Nothing of the label's text below its box.
    for (int x = 5; x < 99; ++x) EXPECT_NE(read_pixel(x, 37), kBlack) << x;
    // Downloads is hidden: the picture behind it shows.
    EXPECT_EQ(read_pixel(400, 60), kBlack);
    EXPECT_FALSE(gui_root()->flags & GUI_DIRTY);

    downloads_view()->visible = true;
    gui_run_timed();
    EXPECT_TRUE(gui_root()->flags & GUI_DIRTY);
    draw();
    EXPECT_EQ(read_pixel(400, 100), kGrey);
}

// Whatever the 3D scene set up is as it was after the GUI has drawn.
TEST_F(GuiDraw, DrawingRestoresTheGlState) {
    glMatrixMode(GL_PROJECTION);
    gluPerspective(60, 1, 0.5, 5000);
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(1, 2, -30);
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glColor3f(0.25f, 0.5f, 0.75f);
    GLfloat projection[16], modelview[16], colour[4];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetFloatv(GL_CURRENT_COLOR, colour);

    gui_send_simple(gui_root(), GUI_DRAW);

    GLfloat after[16], colour_after[4];
    glGetFloatv(GL_PROJECTION_MATRIX, after);
    EXPECT_EQ(std::vector<float>(after, after + 16),
              std::vector<float>(projection, projection + 16));
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    EXPECT_EQ(std::vector<float>(after, after + 16), std::vector<float>(modelview, modelview + 16));
    glGetFloatv(GL_CURRENT_COLOR, colour_after);
    EXPECT_EQ(std::vector<float>(colour_after, colour_after + 4),
              std::vector<float>(colour, colour + 4));
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
}

// Children are clipped to a clipping frame.
TEST_F(GuiDraw, FramesClipTheirChildren) {
    GuiWindow* options = gui_options_window();
    // The FPS label is 100 wide at x 5 in a 100-wide frame: its last
    // columns would lie outside.
    gui_set_fps_text("WWWWWWWWWWWWWWWWWWWW");
    gui_move_window(options, 150, 100);
    draw();
    int outside = 0, inside = 0;
    for (int y = 100 + 21; y < 100 + 36; ++y) {
        for (int x = 150 + 60; x < 150 + 101; ++x) inside += read_pixel(x, y) == kBlack;
        for (int x = 150 + 101; x < 150 + 106; ++x) outside += !(read_pixel(x, y) == kBlack);
    }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

TEST_F(GuiDraw, SoftwareCursorFollowsThePointer) {
    gui_send_simple(gui_root(), GUI_MOUSE_MOVE, 300, 150, 0);
    draw();
    EXPECT_EQ(count_pixels_unlike(300, 150, 320, 170, kBlack), 0);
    gui_set_software_cursor(true);
    draw();
    int cyan = 0;
    for (int y = 150; y < 170; ++y)
        for (int x = 300; x < 320; ++x) cyan += read_pixel(x, y) == Rgb{0, 255, 255};
    EXPECT_GT(cyan, 20);
    EXPECT_EQ(count_pixels_unlike(250, 100, 300, 150, kBlack), 0);
}

// The focused frame marks its focused child with a dotted white box.
TEST_F(GuiDraw, FocusedChildIsOutlined) {
    draw();
    GuiWindow* input = gui_console_input();
    int x = input->x, y = GL_TEST_HEIGHT - 150 + 16 + input->y - 1;
    int white = 0, other = 0;
    for (int i = 0; i < 64; ++i) {
        Rgb pixel = read_pixel(x + 20 + i, y);
        if (pixel == Rgb{255, 255, 255})
            ++white;
        else
            ++other;
    }
    // Dotted: 4 on, 4 off.
    EXPECT_GE(white, 24);
    EXPECT_GE(other, 24);
}

// Before the window code has sized the root there is nothing to draw into.
TEST_F(GuiDraw, UnsizedRootDrawsNothing) {
    gui_resize_window(gui_root(), 0, 0);
    draw();
    EXPECT_EQ(read_pixel(300, GL_TEST_HEIGHT - 150 + 8), kBlack);
}
