/*
 * Creates one SDL window with a legacy OpenGL 1.1 context the first time a test asks, loads the
 * test font into it, and remembers the attempt so later calls only report whether a context
 * exists. A global test environment frees the font, the context and the window once, after all
 * tests. The pixel helpers read the back buffer with y flipped, so callers and
 * set_pixel_projection both use the GUI's top-down coordinates.
 */
#include "gl_fixture.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <SDL2/SDL.h>

#include <cstdlib>

namespace {

SDL_Window* g_window = nullptr;
SDL_GLContext g_context = nullptr;
// Set before any setup step, so a failed attempt is never repeated.
bool g_tried = false;

class GlEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        // Nothing to release when the context was never made, as when there is no display.
        if (!g_context) return;
        gui_free_font();
        SDL_GL_DeleteContext(g_context);
        SDL_DestroyWindow(g_window);
        // SDL stays up: quitting unloads the GL driver, and what the driver
        // keeps until the exit would then be reported as leaks of an
        // unknown module, past any suppression.
        g_context = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GlEnvironment);

}  // namespace

bool gl_test_context() {
    if (g_tried) return g_context != nullptr;
    g_tried = true;
    // Without this SDL may fall back to an offscreen driver and pass for
    // the wrong reason.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        ADD_FAILURE() << "SDL_Init: " << SDL_GetError();
        return false;
    }
    // A compatibility-profile 1.1 context, double buffered, with 8 bits per colour channel to
    // match the byte colours the tests compare.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    g_window =
        SDL_CreateWindow("u3d GUI test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                         GL_TEST_WIDTH, GL_TEST_HEIGHT, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!g_window) {
        ADD_FAILURE() << "SDL_CreateWindow: " << SDL_GetError();
        return false;
    }
    g_context = SDL_GL_CreateContext(g_window);
    if (!g_context) {
        ADD_FAILURE() << "SDL_GL_CreateContext: " << SDL_GetError();
        return false;
    }
    SDL_GL_MakeCurrent(g_window, g_context);
    glViewport(0, 0, GL_TEST_WIDTH, GL_TEST_HEIGHT);
    // Drawing and reading both use the back buffer, so a read sees the frame before any swap.
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
    if (!gui_load_font(kTestFont, 10)) {
        ADD_FAILURE() << "cannot load " << kTestFont;
        return false;
    }
    return true;
}

Rgb read_pixel(int x, int y) {
    uint8_t rgb[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL rows count up from the bottom: GUI row 0 is GL row 379 in the 380-high window.
    glReadPixels(x, GL_TEST_HEIGHT - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return Rgb{rgb[0], rgb[1], rgb[2]};
}

int count_pixels_unlike(int x0, int y0, int x1, int y1, Rgb colour) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (!(read_pixel(x, y) == colour)) ++count;
    return count;
}

void clear_to(float r, float g, float b) {
    // A scissor box left on by GUI drawing would confine the clear to that box.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void set_pixel_projection() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom 380 and top 0, so y grows downward as in the GUI.
    gluOrtho2D(0, GL_TEST_WIDTH, GL_TEST_HEIGHT, 0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
