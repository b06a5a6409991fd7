#include "font/font.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gl_fixture.h"

namespace {

struct Point {
    double x, y;  // pixels
    bool on = true;
};

// An FT_Outline built from contours given in pixels.
class TestOutline {
public:
    TestOutline& contour(const std::vector<Point>& points) {
        for (const Point& p : points) {
            points_.push_back(
                FT_Vector{(FT_Pos)std::lround(p.x * 64), (FT_Pos)std::lround(p.y * 64)});
            tags_.push_back(p.on ? FT_CURVE_TAG_ON : FT_CURVE_TAG_CONIC);
        }
        ends_.push_back((short)(points_.size() - 1));
        return *this;
    }
    FT_Outline outline() {
        FT_Outline outline = {};
        outline.n_points = (short)points_.size();
        outline.points = points_.data();
        outline.tags = tags_.data();
        outline.n_contours = (short)ends_.size();
        outline.contours = ends_.data();
        return outline;
    }

private:
    std::vector<FT_Vector> points_;
    std::vector<char> tags_;
    std::vector<short> ends_;
};

std::vector<Point> square(double x0, double y0, double x1, double y1, bool clockwise) {
    if (clockwise) return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::vector<Point> points_of(const Contour& contour) {
    std::vector<Point> points;
    for (int i = 0; i < contour.count; ++i)
        points.push_back({contour.points[i].x, contour.points[i].y});
    return points;
}

void expect_points(const Contour& contour, const std::vector<Point>& expected, const char* name) {
    std::vector<Point> got = points_of(contour);
    ASSERT_EQ(got.size(), expected.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, expected[i].x, 1e-9) << name << " point " << i;
        EXPECT_NEAR(got[i].y, expected[i].y, 1e-9) << name << " point " << i;
    }
}

}  // namespace

// The spline walk: corners stay, arcs get inner points every 4 pixels of
// their larger extent, and two off-curve points imply the midpoint between.
TEST(GlyphOutline, FlattensContours) {
    struct Case {
        const char* name;
        std::vector<Point> contour;
        std::vector<Point> flattened;
    } cases[] = {
        {"corners only", square(0, 0, 10, 10, true), square(0, 0, 10, 10, true)},
        {"repeated point skipped",
         {{0, 0}, {0, 0}, {0, 10}, {10, 10}, {10, 0}},
         square(0, 0, 10, 10, true)},
        // Extent 5.875: 5.875 / 4 + 0.5 < 2, so no inner point.
        {"short arc", {{0, 0}, {2.9375, 5.875, false}, {5.875, 0}}, {{0, 0}, {5.875, 0}}},
        // Extent 6: two steps, the inner point at t = 1/2.
        {"six pixel arc", {{0, 0}, {3, 6, false}, {6, 0}}, {{0, 0}, {3, 3}, {6, 0}}},
        // Extent 20: five steps.
        {"long arc",
         {{0, 0}, {10, 20, false}, {20, 0}},
         {{0, 0}, {4, 6.4}, {8, 9.6}, {12, 9.6}, {16, 6.4}, {20, 0}}},
        {"two off-curve points",
         {{0, 0}, {0, 8, false}, {8, 8, false}, {8, 0}},
         {{0, 0}, {1, 6}, {4, 8}, {7, 6}, {8, 0}}},
        // The last point's arc closes on the first point.
        {"closing arc",
         {{0, 0}, {10, 0}, {10, 10}, {0, 10, false}},
         {{0, 0}, {10, 0}, {10, 10}, {40.0 / 9, 80.0 / 9}, {10.0 / 9, 50.0 / 9}}},
    };
    for (const Case& c : cases) {
        TestOutline source;
        FT_Outline outline = source.contour(c.contour).outline();
        GlyphOutline glyph(4.0);
        ASSERT_TRUE(glyph.build(outline)) << c.name;
        ASSERT_EQ(glyph.contour_count(), 1) << c.name;
        expect_points(glyph.contour(0), c.flattened, c.name);
    }
}

TEST(GlyphOutline, ClockwiseIsOuterAndTinyContoursAreDropped) {
    TestOutline source;
    source.contour(square(0, 0, 10, 10, true))
        .contour({{3, 3}})  // one point: no polygon
        .contour(square(20, 0, 30, 10, false));
    FT_Outline outline = source.outline();
    GlyphOutline glyph(4.0);
    ASSERT_TRUE(glyph.build(outline));
    ASSERT_EQ(glyph.contour_count(), 2);
    EXPECT_TRUE(glyph.contour(0).outer);
    EXPECT_DOUBLE_EQ(glyph.contour(0).area, -100);
    EXPECT_FALSE(glyph.contour(1).outer);
    EXPECT_DOUBLE_EQ(glyph.contour(1).area, 100);
    EXPECT_DOUBLE_EQ(glyph.contour(1).min_x, 20);
    EXPECT_DOUBLE_EQ(glyph.contour(1).max_y, 10);
}

TEST(GlyphOutline, RefusesContourEndsBeyondThePoints) {
    FT_Vector points[2] = {{0, 0}, {64, 64}};
    char tags[2] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_ON};
    short ends[1] = {5};
    FT_Outline outline = {};
    outline.n_points = 2;
    outline.points = points;
    outline.tags = tags;
    outline.n_contours = 1;
    outline.contours = ends;
    GlyphOutline glyph(4.0);
    EXPECT_FALSE(glyph.build(outline));
}

// Each outer contour is followed by the holes inside it; holes that belong
// to none come last.
TEST(GlyphOutline, OrdersOuterContoursBeforeTheirHoles) {
    TestOutline source;
    source
        .contour(square(22, 2, 28, 8, false))  // 0: hole of the second square
        .contour(square(0, 0, 10, 10, true))   // 1: outer
        .contour(square(20, 0, 30, 10, true))  // 2: outer
        .contour(square(2, 2, 8, 8, false))    // 3: hole of the first square
        .contour(square(50, 0, 55, 5, false))  // 4: hole of nothing
        // 5: an L-shaped outer whose box, not its area, holds 6.
        .contour({{60, 0}, {60, 20}, {65, 20}, {65, 5}, {80, 5}, {80, 0}})
        .contour(square(70, 10, 75, 15, false));  // 6
    FT_Outline outline = source.outline();
    GlyphOutline glyph(4.0);
    ASSERT_TRUE(glyph.build(outline));
    std::vector<double> min_x;
    for (int i = 0; i < glyph.contour_count(); ++i) min_x.push_back(glyph.contour(i).min_x);
    EXPECT_EQ(min_x, (std::vector<double>{0, 2, 20, 22, 60, 50, 70}));
}

TEST(Contour, EvenOddContainment) {
    Contour l_shape;
    for (Point p : std::vector<Point>{{0, 0}, {0, 20}, {5, 20}, {5, 5}, {20, 5}, {20, 0}})
        l_shape.add(p.x, p.y);
    l_shape.finish();
    struct Case {
        double x, y;
        bool inside;
    } cases[] = {{2, 10, true},  {10, 2, true}, {10, 10, false}, {-1, 2, false}, {25, 2, false},
                 {2, 25, false}, {2, 5, true},  {-3, 5, false}};  // level with vertices
    for (const Case& c : cases)
        EXPECT_EQ(l_shape.contains(c.x, c.y), c.inside) << c.x << ", " << c.y;
}

namespace {

// Adds up the area of the triangles the tessellator makes.
class AreaRecorder : public TessCallbacks {
public:
    double area = 0;
    int polygons = 0;
    void begin(GLenum type) override {
        type_ = type;
        points_.clear();
    }
    void vertex(const ContourPoint* point) override { points_.push_back(*point); }
    void end() override {
        ++polygons;
        for (size_t i = 2; i < points_.size(); ++i) {
            if (type_ == GL_TRIANGLES && i % 3 != 2) continue;
            const ContourPoint& a = type_ == GL_TRIANGLE_FAN ? points_[0] : points_[i - 2];
            area += std::fabs(triangle(a, points_[i - 1], points_[i]));
        }
    }

private:
    static double triangle(ContourPoint a, ContourPoint b, ContourPoint c) {
        return 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
    }
    GLenum type_ = 0;
    std::vector<ContourPoint> points_;
};

// The test font's glyphs at size 10, without any GL.
class FontGlyphs : public ::testing::Test {
protected:
    FontFace face_{FontEngine::get()};
    FontInstance instance_{&face_};
    GlyphSet glyphs_{&instance_};

    void SetUp() override {
        ASSERT_TRUE(face_.open(kTestFont));
        ASSERT_TRUE(instance_.create(10));
        glyphs_.load_all();
    }
    void build(char code, GlyphOutline* outline) {
        Glyph* glyph = glyphs_.glyph((unsigned char)code);
        ASSERT_NE(glyph, nullptr);
        ASSERT_NE(glyph->outline(), nullptr);
        ASSERT_TRUE(outline->build(*glyph->outline()));
    }
};

}  // namespace

TEST_F(FontGlyphs, InstanceIsThirteenPixelsPerEm) {
    EXPECT_EQ(instance_.y_ppem(), 13);
    EXPECT_EQ(instance_.char_size(), 640);
    EXPECT_EQ(glyphs_.glyph('B')->metrics().advance, 576);
}

// O has one hole, B two, each after the outer contour around it.
TEST_F(FontGlyphs, HolesFollowTheirOuterContour) {
    struct Case {
        char code;
        int holes;
    } cases[] = {{'O', 1}, {'B', 2}, {'8', 2}, {'L', 0}};
    for (const Case& c : cases) {
        GlyphOutline outline(4.0);
        build(c.code, &outline);
        ASSERT_EQ(outline.contour_count(), c.holes + 1) << c.code;
        EXPECT_TRUE(outline.contour(0).outer) << c.code;
        for (int i = 1; i <= c.holes; ++i) EXPECT_FALSE(outline.contour(i).outer) << c.code;
    }
}

// Every glyph of the font: each hole comes after an outer contour that
// holds it, and the tessellated area is the outer areas less the holes, so
// no hole is filled in and no outer polygon lost. Not so for an island in
// a hole, as the R of the registered sign (174): its hole goes with the
// first outer contour around it, the ring, and is filled there.
TEST_F(FontGlyphs, EveryGlyphTessellatesWithItsHoles) {
    int with_holes = 0;
    for (int code = 33; code < 256; ++code) {
        if (code == 174) continue;
        Glyph* glyph = glyphs_.glyph((unsigned char)code);
        if (!glyph || !glyph->outline()) continue;
        GlyphOutline outline(4.0);
        ASSERT_TRUE(outline.build(*glyph->outline())) << code;
        double expected = 0;
        const Contour* outer = nullptr;
        for (int i = 0; i < outline.contour_count(); ++i) {
            const Contour& contour = outline.contour(i);
            expected -= contour.area;
            if (contour.outer) {
                outer = &contour;
                continue;
            }
            ++with_holes;
            ASSERT_NE(outer, nullptr) << code;
            EXPECT_TRUE(outer->contains(contour.points[0].x, contour.points[0].y)) << code;
        }
        AreaRecorder recorder;
        outline.tessellate(&recorder);
        EXPECT_NEAR(recorder.area, expected, 1e-6 * expected) << code;
    }
    EXPECT_GT(with_holes, 50);
}

TEST_F(FontGlyphs, SpaceHasNoContours) {
    GlyphOutline outline(4.0);
    build(' ', &outline);
    EXPECT_EQ(outline.contour_count(), 0);
    AreaRecorder recorder;
    outline.tessellate(&recorder);
    EXPECT_EQ(recorder.polygons, 0);
}

TEST(GlyphOutline, HolesWithoutAnOuterContourMakeNoPolygon) {
    TestOutline source;
    source.contour(square(0, 0, 10, 10, false)).contour(square(2, 2, 4, 4, false));
    FT_Outline outline = source.outline();
    GlyphOutline glyph(4.0);
    ASSERT_TRUE(glyph.build(outline));
    AreaRecorder recorder;
    glyph.tessellate(&recorder);
    EXPECT_EQ(recorder.polygons, 0);
}

// With a GL context: the font as the GUI uses it.

TEST_F(GlTest, MetricsAndWidths) {
    EXPECT_EQ(FontPixelSize, 13);
    // Descender -434 of 2048 units at 13 pixels: -2.75, truncated, plus 2.
    EXPECT_EQ(FontDescentGap, 0);
    EXPECT_EQ(gui_text_width("B"), 9);  // 576 / 64
    EXPECT_EQ(gui_text_width(""), 0);
    EXPECT_EQ(gui_text_width_n("BBB", 2), 18);
}

TEST_F(GlTest, ListsAreCompiledOnFirstUseOnly) {
    GlFont* font = gui_font();
    ASSERT_NE(font, nullptr);
    std::string text;
    for (int code = 0xC0; code < 0x100 && text.size() < 3; ++code)
        if (!font->built((unsigned char)code)) text += (char)code;
    ASSERT_EQ(text.size(), 3u);
    text += text[0];
    set_pixel_projection();
    int before = font->lists_compiled();
    gui_draw_text(10, 10, text.c_str());
    EXPECT_EQ(font->lists_compiled(), before + 3);
    gui_draw_text(10, 30, text.c_str());
    EXPECT_EQ(font->lists_compiled(), before + 3);
    for (char c : text) EXPECT_TRUE(font->built((unsigned char)c));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

namespace {

struct LitBox {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1, count = 0;
};

LitBox lit_pixels(int x0, int y0, int x1, int y1) {
    LitBox box;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (read_pixel(x, y).r > 128) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
                ++box.count;
            }
    return box;
}

int lit_in_row(int x0, int x1, int y) {
    int count = 0;
    for (int x = x0; x < x1; ++x) count += read_pixel(x, y).r > 128;
    return count;
}

}  // namespace

// Text sits in its line box below (x, y), upright, and leaves the matrix as
// it was.
TEST_F(GlTest, DrawsUprightGlyphsInTheLineBox) {
    clear_to(0, 0, 0);
    set_pixel_projection();
    glTranslatef(3, 4, 0);
    GLfloat before[16], after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    glColor3f(1, 1, 1);
    gui_draw_text(17, 26, "L");
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    EXPECT_EQ(std::vector<float>(before, before + 16), std::vector<float>(after, after + 16));
    LitBox box = lit_pixels(0, 0, 80, 80);
    ASSERT_GT(box.count, 10);
    // Top left of the line box at (20, 30); the baseline 13 pixels below.
    EXPECT_GE(box.left, 20);
    EXPECT_LE(box.right, 20 + gui_text_width("L"));
    EXPECT_GE(box.top, 30);
    EXPECT_LE(box.bottom, 30 + 13);
    EXPECT_GE(box.bottom, 30 + 11);
    // Upright: the L's foot is the widest row, at the bottom.
    EXPECT_GT(lit_in_row(0, 80, box.bottom), 2 * lit_in_row(0, 80, box.top));
}

// A space compiles a list that only moves the next glyph on.
TEST_F(GlTest, SpaceAdvancesWithoutDrawing) {
    set_pixel_projection();
    glColor3f(1, 1, 1);
    clear_to(0, 0, 0);
    gui_draw_text(20, 20, "I");
    LitBox plain = lit_pixels(0, 0, 80, 60);
    clear_to(0, 0, 0);
    gui_draw_text(20, 20, " I");
    LitBox spaced = lit_pixels(0, 0, 80, 60);
    ASSERT_GT(plain.count, 0);
    EXPECT_EQ(spaced.count, plain.count);
    EXPECT_EQ(spaced.left - plain.left, gui_text_width(" "));
    EXPECT_GT(gui_text_width(" "), 0);
}

// A missing file leaves text invisible and widths 0, and the face is not
// tried again until it is freed.
TEST_F(GlTest, MissingFontFileLeavesTextEmpty) {
    gui_free_font();
    EXPECT_FALSE(gui_load_font("/nonexistent/arialbd.ttf", 10));
    EXPECT_EQ(gui_font(), nullptr);
    EXPECT_EQ(gui_text_width("B"), 0);
    clear_to(0, 0, 0);
    set_pixel_projection();
    glColor3f(1, 1, 1);
    gui_draw_text(20, 20, "B");
    EXPECT_EQ(lit_pixels(0, 0, 60, 60).count, 0);
    EXPECT_FALSE(gui_load_font(kTestFont, 10));
    gui_free_font();
    ASSERT_TRUE(gui_load_font(kTestFont, 10));
    EXPECT_EQ(gui_text_width("B"), 9);
}

// A new context's load replaces the old font: lists start unbuilt again.
TEST_F(GlTest, ReloadStartsWithNoLists) {
    set_pixel_projection();
    gui_draw_text(0, 0, "A");
    ASSERT_TRUE(gui_font()->built('A'));
    ASSERT_TRUE(gui_load_font(kTestFont, 10));
    EXPECT_FALSE(gui_font()->built('A'));
    EXPECT_EQ(gui_font()->lists_compiled(), 0);
    EXPECT_EQ(FontPixelSize, 13);
}
