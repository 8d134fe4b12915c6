#pragma once
// Frames along a rod's centre line.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>

namespace tavik {

// One unit axis per polyline element (n - 1 open, n closed), perpendicular to it: a discrete
// Bishop frame, each axis parallel-transported from the one before. The first axis is
// perpendicular to the first element and to the coordinate axis the element leans on least; a
// closed loop spreads its holonomy over the elements by arc length so the frame closes. Needs at
// least two nodes and no coincident neighbours.
DynamicArray<NdArray<float, 3>> GenerateDiscreteBishopFrame(Span<const NdArray<float, 3>> nodes, bool closed);

}  // namespace tavik
