// TrueType text for the GUI, drawn as filled polygons.
//
// Each character of the font file becomes a GL display list of triangles the
// first time it is drawn: its outline is flattened into polygons (quadratic
// arcs subdivided every few pixels), the polygons are grouped into outer
// contours followed by their holes, and GLU tessellates them. A string is
// then one list call per byte. Strings are byte strings: every byte is a
// character code 0-255.
//
// The face stays open for the life of the process; the instance, the glyphs
// and the display lists belong to one GL context (gui_load_font makes them,
// gui_discard_font drops them before the context goes). Drawing is for the
// main thread; text is measured on other threads too (console lines are
// wrapped as they arrive, under the GuiLock), so load, discard and free the
// font with the GuiLock held.
#pragma once

#include <GL/gl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cstddef>
#include <vector>

// Line metrics in pixels; the GUI's line height is their sum.
extern int FontPixelSize;
extern int FontDescentGap;

// Opens the font (the face only once per process) and makes the glyphs and
// display lists for the current GL context, discarding the previous ones
// first. Size is the character size in points at 96 dpi. False when the face
// cannot be opened or the instance made: text is then neither drawn nor
// measured.
bool gui_load_font(const char* path, int size);
// Deletes the display lists and glyphs (needs the context they were made in).
void gui_discard_font();
// Also closes the face and the engine (exit), so that a later load opens the
// file again. Needs the context as gui_discard_font does.
void gui_free_font();

// Draws with the top left of the line box at (x, y), y downward.
void gui_draw_text(int x, int y, const char* text);
void gui_draw_text_n(int x, int y, const char* text, size_t length);
// Sum of the advances, in whole pixels; 0 without a font.
int gui_text_width(const char* text);
int gui_text_width_n(const char* text, size_t length);
// One character's advance in 26.6 fixed point (0 for an empty slot).
int gui_glyph_advance(unsigned char code);

class FontEngine;
class FontFace;
class FontInstance;
class GlyphSet;
class Glyph;
class GlFont;
// The current GL font, or none.
GlFont* gui_font();

// The FreeType library handle; one per process.
class FontEngine {
public:
    virtual ~FontEngine();
    // Created on the first call; none when FreeType cannot start.
    static FontEngine* get();
    static void free();
    FT_Library library() const { return library_; }

private:
    FontEngine() = default;
    FT_Library library_ = nullptr;
};

// An opened font file with its table from byte codes to glyph indices.
class FontFace {
public:
    explicit FontFace(FontEngine* engine);
    virtual ~FontFace();
    bool open(const char* path);
    bool is_open() const { return face_ != nullptr; }
    FT_Face face() const { return face_; }
    FT_UInt glyph_index(unsigned char code) const { return char_to_glyph_[code]; }

private:
    void build_char_to_glyph();
    FontEngine* engine_;
    FT_Face face_ = nullptr;
    FT_UInt char_to_glyph_[256] = {};
};

// The face at one character size and resolution.
class FontInstance {
public:
    explicit FontInstance(FontFace* face);
    virtual ~FontInstance();
    // Character size max(size, 1) points at 96 x 96 dpi.
    bool create(int size);
    void activate() const;
    FontFace* face() const { return face_; }
    int char_size() const { return char_size_; }  // 26.6
    int y_resolution() const { return y_resolution_; }
    int y_ppem() const;

private:
    FontFace* face_;
    FT_Size size_ = nullptr;
    int char_size_ = 0;
    int x_resolution_ = 96;
    int y_resolution_ = 96;
};

struct GlyphMetrics {
    FT_BBox bbox;
    FT_Pos bearing_x, bearing_y;
    FT_Pos advance;  // 26.6
};

// One character's scaled and hinted glyph.
class Glyph {
public:
    Glyph(FontInstance* instance, int code);
    virtual ~Glyph();
    bool load(FT_UInt index);
    int code() const { return code_; }
    const GlyphMetrics& metrics() const { return metrics_; }
    // None for a glyph that is not an outline.
    const FT_Outline* outline() const;

private:
    FontInstance* instance_;
    FT_Glyph glyph_ = nullptr;
    int code_;
    GlyphMetrics metrics_ = {};
};

// The glyphs of codes 0-255 at one instance; a slot stays empty where loading
// failed.
class GlyphSet {
public:
    explicit GlyphSet(FontInstance* instance);
    virtual ~GlyphSet();
    virtual void load_all();
    Glyph* glyph(unsigned char code) const { return glyphs_[code]; }

private:
    FontInstance* instance_;
    Glyph* glyphs_[256] = {};
};

struct ContourPoint {
    double x, y;
};

// One closed polygon of a flattened glyph, in pixels, y up.
class Contour {
public:
    Contour();
    virtual ~Contour();
    Contour(const Contour&) = delete;
    Contour& operator=(const Contour&) = delete;
    // Appends unless it repeats the previous point; false when out of memory.
    bool add(double x, double y);
    // Closes the area sum: clockwise (negative area) is an outer contour.
    void finish();
    // Even-odd rule, edges inclusive.
    bool contains(double x, double y) const;

    ContourPoint* points = nullptr;
    int count = 0;
    int capacity = 0;
    bool outer = false;
    double area = 0;
    double min_x = 1e20, max_x = -1e20, min_y = 1e20, max_y = -1e20;

private:
    double area_sum_ = 0;
};

// Where the tessellator's output goes: GL by default, anything in tests.
class TessCallbacks {
public:
    virtual ~TessCallbacks();
    virtual void begin(GLenum type);
    virtual void vertex(const ContourPoint* point);
    virtual void end();
    virtual void error(GLenum code);
};

// A glyph outline flattened into contours, each outer contour followed by
// its holes.
class GlyphOutline {
public:
    explicit GlyphOutline(double precision);
    virtual ~GlyphOutline();
    GlyphOutline(const GlyphOutline&) = delete;
    GlyphOutline& operator=(const GlyphOutline&) = delete;
    // Copies the outline (26.6) and builds the contours; false for an outline
    // whose contour ends do not fit its points.
    bool build(const FT_Outline& outline);
    void tessellate(TessCallbacks* callbacks) const;
    int contour_count() const { return (int)contours_.size(); }
    const Contour& contour(int i) const { return *contours_[(size_t)i]; }

private:
    void flatten(Contour* contour, int first, int last);
    void add_curve(Contour* contour, ContourPoint p0, ContourPoint p1, ContourPoint p2);
    ContourPoint point(int i) const;
    bool on_curve(int i) const;
    void order();

    double precision_;
    std::vector<FT_Vector> points_;
    std::vector<char> tags_;
    std::vector<int> ends_;
    std::vector<Contour*> contours_;
};

// The font of one GL context: instance, glyphs and 256 display lists built
// on first use.
class GlFont {
public:
    explicit GlFont(FontFace* face);
    virtual ~GlFont();
    bool create(int size);
    void draw(int x, int y, const char* text, size_t length);
    int advance(unsigned char code) const;
    bool built(unsigned char code) const { return built_[code]; }
    // How many lists were compiled so far (each is compiled once).
    int lists_compiled() const { return lists_compiled_; }
    FontInstance* instance() const { return instance_; }
    GlyphSet* glyphs() const { return glyphs_; }

private:
    void build_list(unsigned char code);
    FontFace* face_;
    FontInstance* instance_ = nullptr;
    GlyphSet* glyphs_ = nullptr;
    GLuint base_ = 0;
    bool built_[256] = {};
    double precision_ = 4.0;
    int lists_compiled_ = 0;
};
