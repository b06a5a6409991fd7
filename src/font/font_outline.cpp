// Glyph outlines to polygons: flattening the quadratic arcs, grouping the
// contours into outer contours with their holes, and the tessellation.
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "font/font.h"

Contour::Contour() = default;

Contour::~Contour() { ::free(points); }

bool Contour::add(double x, double y) {
    if (count > 0) {
        const ContourPoint& last = points[count - 1];
        if (std::fabs(x - last.x) < 1e-8 && std::fabs(y - last.y) < 1e-8) return true;
    }
    if (count == capacity) {
        int grown = capacity == 0 ? 8 : capacity + capacity / 2;
        auto* bigger =
            static_cast<ContourPoint*>(realloc(points, sizeof(ContourPoint) * (size_t)grown));
        if (!bigger) return false;
        points = bigger;
        capacity = grown;
    }
    if (count > 0) area_sum_ += points[count - 1].x * y - x * points[count - 1].y;
    points[count++] = ContourPoint{x, y};
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
    return true;
}

void Contour::finish() {
    if (count <= 1) return;
    const ContourPoint& first = points[0];
    const ContourPoint& last = points[count - 1];
    area = 0.5 * (area_sum_ + last.x * first.y - first.x * last.y);
    // TrueType draws outer contours clockwise (y up).
    outer = area < 0;
}

// Even-odd rule. Each edge covers the heights from its lower end up to, not
// including, its upper end, so that a point level with a vertex is counted
// once, not once for each of the vertex's edges; horizontal edges cover none.
bool Contour::contains(double x, double y) const {
    int crossings = 0;
    for (int i = 0; i < count; ++i) {
        const ContourPoint& p = points[i];
        const ContourPoint& q = points[(i + 1) % count];
        if ((p.y <= y) == (q.y <= y)) continue;
        double crossing_x = p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y);
        if (crossing_x <= x) ++crossings;
    }
    return crossings % 2 == 1;
}

TessCallbacks::~TessCallbacks() = default;
void TessCallbacks::begin(GLenum type) { glBegin(type); }
void TessCallbacks::vertex(const ContourPoint* point) {
    glVertex2f((float)point->x, (float)point->y);
}
void TessCallbacks::end() { glEnd(); }
void TessCallbacks::error(GLenum) {}

GlyphOutline::GlyphOutline(double precision) : precision_(precision) {}

GlyphOutline::~GlyphOutline() {
    for (Contour* contour : contours_) delete contour;
}

ContourPoint GlyphOutline::point(int i) const {
    // 26.6 outline units to pixels.
    return ContourPoint{points_[(size_t)i].x * 0.015625, points_[(size_t)i].y * 0.015625};
}

bool GlyphOutline::on_curve(int i) const {
    return FT_CURVE_TAG(tags_[(size_t)i]) == FT_CURVE_TAG_ON;
}

bool GlyphOutline::build(const FT_Outline& outline) {
    if (outline.n_points < 0 || outline.n_contours < 0) return false;
    if (outline.n_points > 0 && (!outline.points || !outline.tags)) return false;
    if (outline.n_contours > 0 && !outline.contours) return false;
    points_.assign(outline.points, outline.points + outline.n_points);
    tags_.assign(outline.tags, outline.tags + outline.n_points);
    ends_.assign(outline.contours, outline.contours + outline.n_contours);
    int first = 0;
    for (int end : ends_) {
        if (end < first - 1 || end >= outline.n_points) return false;
        auto* contour = new (std::nothrow) Contour;
        if (!contour) return false;
        flatten(contour, first, end);
        contour->finish();
        if (contour->count < 2)
            delete contour;
        else
            contours_.push_back(contour);
        first = end + 1;
    }
    order();
    return true;
}

static ContourPoint midpoint(ContourPoint a, ContourPoint b) {
    return ContourPoint{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
}

// Walks the points as a TrueType quadratic spline: on-curve points are
// corners, an off-curve point is the control point of an arc, and between
// two off-curve points lies an implied on-curve midpoint.
void GlyphOutline::flatten(Contour* contour, int first, int last) {
    for (int b = first + 1; b <= last; ++b) {
        int a = b - 1;
        int c = b == last ? first : b + 1;
        ContourPoint pa = point(a), pb = point(b), pc = point(c);
        bool c_on = on_curve(c);
        ContourPoint arc_end = c_on ? pc : midpoint(pb, pc);
        if (on_curve(a)) {
            contour->add(pa.x, pa.y);
            if (on_curve(b)) {
                if (b == last) contour->add(pb.x, pb.y);
                continue;
            }
            add_curve(contour, pa, pb, arc_end);
        } else {
            if (on_curve(b)) continue;  // the arc ending at b came with a
            ContourPoint start = midpoint(pa, pb);
            contour->add(start.x, start.y);
            add_curve(contour, start, pb, arc_end);
        }
        if (c_on && c == last) contour->add(pc.x, pc.y);
    }
}

// Only the inner points of the arc, one every `precision` pixels of its
// larger extent; short arcs stay a straight edge.
void GlyphOutline::add_curve(Contour* contour, ContourPoint p0, ContourPoint p1, ContourPoint p2) {
    double extent_x = std::max({p0.x, p1.x, p2.x}) - std::min({p0.x, p1.x, p2.x});
    double extent_y = std::max({p0.y, p1.y, p2.y}) - std::min({p0.y, p1.y, p2.y});
    int steps = (int)(std::max(extent_x, extent_y) / precision_ + 0.5);
    for (int i = 1; i < steps; ++i) {
        double t = (double)i / steps;
        double u = 1 - t;
        contour->add(u * u * p0.x + 2 * t * u * p1.x + t * t * p2.x,
                     u * u * p0.y + 2 * t * u * p1.y + t * t * p2.y);
    }
}

// Each outer contour followed by the holes that lie inside it, so that the
// tessellator gets one polygon per outer contour.
void GlyphOutline::order() {
    std::vector<Contour*> remaining = contours_;
    std::vector<Contour*> ordered;
    ordered.reserve(remaining.size());
    for (;;) {
        auto found =
            std::find_if(remaining.begin(), remaining.end(), [](Contour* c) { return c->outer; });
        if (found == remaining.end()) break;
        Contour* outer = *found;
        remaining.erase(found);
        ordered.push_back(outer);
        for (size_t i = 0; i < remaining.size();) {
            Contour* hole = remaining[i];
            bool inside = !hole->outer && hole->min_x >= outer->min_x &&
                          hole->max_x <= outer->max_x && hole->min_y >= outer->min_y &&
                          hole->max_y <= outer->max_y &&
                          outer->contains(hole->points[0].x, hole->points[0].y);
            if (inside) {
                ordered.push_back(hole);
                remaining.erase(remaining.begin() + (ptrdiff_t)i);
            } else {
                ++i;
            }
        }
    }
    ordered.insert(ordered.end(), remaining.begin(), remaining.end());
    contours_.swap(ordered);
}

static void GLAPIENTRY tess_begin(GLenum type, void* callbacks) {
    static_cast<TessCallbacks*>(callbacks)->begin(type);
}
static void GLAPIENTRY tess_vertex(void* point, void* callbacks) {
    static_cast<TessCallbacks*>(callbacks)->vertex(static_cast<const ContourPoint*>(point));
}
static void GLAPIENTRY tess_end(void* callbacks) { static_cast<TessCallbacks*>(callbacks)->end(); }
static void GLAPIENTRY tess_error(GLenum code, void* callbacks) {
    static_cast<TessCallbacks*>(callbacks)->error(code);
}

// One polygon per outer contour with the holes that follow it; under the
// odd winding rule the holes need no marking of their own. Contours before
// the first outer one have no polygon and are left out.
void GlyphOutline::tessellate(TessCallbacks* callbacks) const {
    GLUtesselator* tess = gluNewTess();
    if (!tess) return;
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, (_GLUfuncptr)tess_begin);
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, (_GLUfuncptr)tess_vertex);
    gluTessCallback(tess, GLU_TESS_END_DATA, (_GLUfuncptr)tess_end);
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, (_GLUfuncptr)tess_error);
    bool open = false;
    for (const Contour* contour : contours_) {
        if (contour->outer) {
            if (open) gluTessEndPolygon(tess);
            gluTessBeginPolygon(tess, callbacks);
            open = true;
        } else if (!open) {
            continue;
        }
        gluTessBeginContour(tess);
        for (int i = contour->count - 1; i >= 0; --i) {
            GLdouble coords[3] = {contour->points[i].x, contour->points[i].y, 0};
            gluTessVertex(tess, coords, &contour->points[i]);
        }
        gluTessEndContour(tess);
    }
    if (open) gluTessEndPolygon(tess);
    gluDeleteTess(tess);
}
