/*
 * Immediate-mode GL primitives for the GUI. Each helper either sets a colour or issues one
 * complete glBegin/glEnd pair with integer vertices, so none of them may be called inside another
 * begin/end pair. The outlines use GL_LINE_LOOP, which closes the last corner back to the first.
 */
#include "gui/draw.h"

#include <GL/gl.h>

void gui_colour(const float colour[3]) { glColor3fv(colour); }

void gui_fill_rect(int x0, int y0, int x1, int y1) {
    glBegin(GL_QUADS);
    glVertex2i(x0, y0);
    glVertex2i(x1, y0);
    glVertex2i(x1, y1);
    glVertex2i(x0, y1);
    glEnd();
}

void gui_outline_rect(int x0, int y0, int x1, int y1) {
    glBegin(GL_LINE_LOOP);
    glVertex2i(x0, y0);
    glVertex2i(x1, y0);
    glVertex2i(x1, y1);
    glVertex2i(x0, y1);
    glEnd();
}

// Corners in order, x then y, so corners[6] and corners[7] are the fourth point.
void gui_fill_quad(const int corners[8]) {
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) glVertex2i(corners[2 * i], corners[2 * i + 1]);
    glEnd();
}

void gui_outline_quad(const int corners[8]) {
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 4; ++i) glVertex2i(corners[2 * i], corners[2 * i + 1]);
    glEnd();
}

void gui_fill_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    glBegin(GL_TRIANGLES);
    glVertex2i(x0, y0);
    glVertex2i(x1, y1);
    glVertex2i(x2, y2);
    glEnd();
}
