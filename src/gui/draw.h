// Drawing helpers of the GUI, in the y-down pixel coordinates that the root
// sets up (integer corners as given, both inclusive in intent).
#pragma once

void gui_colour(const float colour[3]);
void gui_fill_rect(int x0, int y0, int x1, int y1);
void gui_outline_rect(int x0, int y0, int x1, int y1);
// Four-cornered shapes: (x0, y0) ... (x3, y3).
void gui_fill_quad(const int corners[8]);
void gui_outline_quad(const int corners[8]);
void gui_fill_triangle(int x0, int y0, int x1, int y1, int x2, int y2);
