// The font objects over FreeType, the display lists of one GL context, and
// the text operations the GUI uses.
#include "font/font.h"

#include FT_SIZES_H

#include <algorithm>
#include <cstring>
#include <new>

int FontPixelSize = 0;
int FontDescentGap = 0;

static FontEngine* g_engine = nullptr;
static FontFace* g_face = nullptr;  // opened once, kept across GL contexts
static GlFont* g_font = nullptr;    // of the current GL context
static TessCallbacks g_tess_callbacks;

FontEngine::~FontEngine() {
    if (library_) FT_Done_FreeType(library_);
}

FontEngine* FontEngine::get() {
    if (g_engine) return g_engine;
    auto* engine = new (std::nothrow) FontEngine;
    if (!engine) return nullptr;
    if (FT_Init_FreeType(&engine->library_) != 0) {
        engine->library_ = nullptr;
        delete engine;
        return nullptr;
    }
    g_engine = engine;
    return g_engine;
}

void FontEngine::free() {
    delete g_engine;
    g_engine = nullptr;
}

FontFace::FontFace(FontEngine* engine) : engine_(engine) {}

FontFace::~FontFace() {
    if (face_) FT_Done_Face(face_);
}

bool FontFace::open(const char* path) {
    if (!engine_ || !path || face_) return false;
    if (FT_New_Face(engine_->library(), path, 0, &face_) != 0) {
        face_ = nullptr;
        return false;
    }
    build_char_to_glyph();
    return true;
}

// Byte codes are Latin-1: the first Windows Unicode (3, 1) or Unicode (0, 0)
// map decides. A face with neither gets FreeType's own choice of map (a
// Unicode one if it has any); with no map at all every code is glyph 0.
void FontFace::build_char_to_glyph() {
    FT_CharMap chosen = nullptr;
    for (int i = 0; i < face_->num_charmaps && !chosen; ++i) {
        FT_CharMap map = face_->charmaps[i];
        if ((map->platform_id == 3 && map->encoding_id == 1) ||
            (map->platform_id == 0 && map->encoding_id == 0))
            chosen = map;
    }
    if (!chosen) chosen = face_->charmap;
    if (!chosen || FT_Set_Charmap(face_, chosen) != 0) {
        std::fill(std::begin(char_to_glyph_), std::end(char_to_glyph_), 0u);
        return;
    }
    for (int code = 0; code < 256; ++code)
        char_to_glyph_[code] = FT_Get_Char_Index(face_, (FT_ULong)code);
}

FontInstance::FontInstance(FontFace* face) : face_(face) {}

FontInstance::~FontInstance() {
    if (size_) FT_Done_Size(size_);
}

bool FontInstance::create(int size) {
    if (!face_ || !face_->is_open() || size_) return false;
    if (FT_New_Size(face_->face(), &size_) != 0) {
        size_ = nullptr;
        return false;
    }
    char_size_ = std::max(size, 1) * 64;
    activate();
    return FT_Set_Char_Size(face_->face(), 0, char_size_, (FT_UInt)x_resolution_,
                            (FT_UInt)y_resolution_) == 0;
}

// Glyphs load at the face's active size: the instance makes itself active.
void FontInstance::activate() const {
    if (size_) FT_Activate_Size(size_);
}

int FontInstance::y_ppem() const { return size_ ? size_->metrics.y_ppem : 0; }

Glyph::Glyph(FontInstance* instance, int code) : instance_(instance), code_(code) {}

Glyph::~Glyph() {
    if (glyph_) FT_Done_Glyph(glyph_);
}

bool Glyph::load(FT_UInt index) {
    if (glyph_) return false;
    instance_->activate();
    FT_Face face = instance_->face()->face();
    // Outlines only: a font's embedded bitmaps have nothing to tessellate.
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return false;
    if (FT_Get_Glyph(face->glyph, &glyph_) != 0) {
        glyph_ = nullptr;
        return false;
    }
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    FT_Glyph_Get_CBox(glyph_, FT_GLYPH_BBOX_UNSCALED, &metrics_.bbox);
    metrics_.bearing_x = m.horiBearingX;
    metrics_.bearing_y = m.horiBearingY;
    metrics_.advance = m.horiAdvance;
    return true;
}

const FT_Outline* Glyph::outline() const {
    if (!glyph_ || glyph_->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
    return &reinterpret_cast<FT_OutlineGlyph>(glyph_)->outline;
}

GlyphSet::GlyphSet(FontInstance* instance) : instance_(instance) {}

GlyphSet::~GlyphSet() {
    for (Glyph* glyph : glyphs_) delete glyph;
}

void GlyphSet::load_all() {
    for (int code = 0; code < 256; ++code) {
        if (glyphs_[code]) continue;
        auto* glyph = new (std::nothrow) Glyph(instance_, code);
        if (!glyph) continue;
        if (glyph->load(instance_->face()->glyph_index((unsigned char)code)))
            glyphs_[code] = glyph;
        else
            delete glyph;
    }
}

GlFont::GlFont(FontFace* face) : face_(face) {}

GlFont::~GlFont() {
    if (base_) glDeleteLists(base_, 256);
    delete glyphs_;
    delete instance_;
}

bool GlFont::create(int size) {
    instance_ = new (std::nothrow) FontInstance(face_);
    if (!instance_ || !instance_->create(size)) return false;
    glyphs_ = new (std::nothrow) GlyphSet(instance_);
    if (!glyphs_) return false;
    glyphs_->load_all();
    base_ = glGenLists(256);
    return base_ != 0;
}

int GlFont::advance(unsigned char code) const {
    Glyph* glyph = glyphs_ ? glyphs_->glyph(code) : nullptr;
    return glyph ? (int)glyph->metrics().advance : 0;
}

void GlFont::build_list(unsigned char code) {
    // Marked first: a glyph that fails is not tried again on every draw.
    built_[code] = true;
    GlyphOutline outline(std::max(precision_, 0.01));
    Glyph* glyph = glyphs_->glyph(code);
    const FT_Outline* source = glyph ? glyph->outline() : nullptr;
    glNewList(base_ + code, GL_COMPILE);
    if (source && outline.build(*source)) {
        outline.tessellate(&g_tess_callbacks);
        glTranslatef((float)glyph->metrics().advance / 64.0f, 0, 0);
    }
    glEndList();
    ++lists_compiled_;
}

// Outlines are y-up with the origin on the baseline; the GUI is y-down with
// the origin at the top of the line box. The flip keeps glyphs upright and
// puts the baseline FontPixelSize below y.
void GlFont::draw(int x, int y, const char* text, size_t length) {
    glPushMatrix();
    glTranslatef((float)x, (float)y, 0);
    GLfloat matrix[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, matrix);
    matrix[13] = -matrix[13];
    glLoadIdentity();
    glScalef(1, -1, 1);
    glTranslatef(0, (float)-FontPixelSize, 0);
    glMultMatrixf(matrix);
    glPushMatrix();
    for (size_t i = 0; i < length; ++i) {
        auto code = (unsigned char)text[i];
        if (!built_[code]) build_list(code);
        glCallList(base_ + code);
    }
    glPopMatrix();
    glPopMatrix();
}

GlFont* gui_font() { return g_font; }

bool gui_load_font(const char* path, int size) {
    gui_discard_font();
    if (!g_face) {
        // A face that fails to open stays as it is: the file is not tried
        // again on the next context.
        g_face = new (std::nothrow) FontFace(FontEngine::get());
        if (!g_face) return false;
        if (!g_face->open(path)) return false;
    }
    if (!g_face->is_open()) return false;
    auto* font = new (std::nothrow) GlFont(g_face);
    FT_Face face = g_face->face();
    if (!font || !font->create(size) || face->units_per_EM == 0) {
        delete font;
        delete g_face;
        g_face = nullptr;
        return false;
    }
    const FontInstance* instance = font->instance();
    // Point size (26.6) at the vertical resolution: 64 * 72 units per pixel.
    FontPixelSize = instance->char_size() * instance->y_resolution() / 4608;
    FontDescentGap = (int)((long)face->descender * instance->y_ppem() / face->units_per_EM) + 2;
    g_font = font;
    return true;
}

void gui_discard_font() {
    delete g_font;
    g_font = nullptr;
}

void gui_free_font() {
    gui_discard_font();
    delete g_face;
    g_face = nullptr;
    FontEngine::free();
}

void gui_draw_text(int x, int y, const char* text) {
    if (text) gui_draw_text_n(x, y, text, strlen(text));
}

void gui_draw_text_n(int x, int y, const char* text, size_t length) {
    if (g_font && text && length > 0) g_font->draw(x, y, text, length);
}

int gui_glyph_advance(unsigned char code) { return g_font ? g_font->advance(code) : 0; }

int gui_text_width_n(const char* text, size_t length) {
    if (!g_font || !text) return 0;
    long sum = 0;
    for (size_t i = 0; i < length; ++i) sum += g_font->advance((unsigned char)text[i]);
    return (int)(sum / 64);
}

int gui_text_width(const char* text) { return text ? gui_text_width_n(text, strlen(text)) : 0; }
