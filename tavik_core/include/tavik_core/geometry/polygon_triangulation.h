#pragma once
// Triangles of a polygon given by its corners in order around it.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>

#include <cstdint>

namespace tavik {

// Appends the k - 2 triangles of a polygon of k >= 3 corners (indices into `coordinates`, three
// floats per node, all in range) to `triangles`, in the corners' winding, less those whose three
// corners lie on one line in space: no triangle of zero area is appended. Ear clipping in the
// plane that best fits the corners (Newell's normal), so a concave polygon is cut into triangles
// that lie inside it; a convex one gives the fan (c0, c(j-1), cj). A polygon with no ear left (one
// that crosses itself) is finished as a fan of what remains. Fewer than 3 corners append nothing.
void TriangulatePolygon(Span<const int32_t> corners, Span<const float> coordinates, DynamicArray<int32_t>& triangles);

}  // namespace tavik
