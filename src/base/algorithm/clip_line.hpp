#pragma once

namespace telka::algg {

// Clips the segment (x0, y0)-(x1, y1) to the rectangle [xmin, xmax] x
// [ymin, ymax] (Liang-Barsky over the segment parameter). Returns false,
// leaving the coordinates unchanged, when no part of the segment lies inside;
// otherwise replaces the end points by the clipped ones and returns true.
bool clip_line(double& x0, double& y0, double& x1, double& y1, double xmin, double ymin, double xmax, double ymax);

} // namespace telka::algg
