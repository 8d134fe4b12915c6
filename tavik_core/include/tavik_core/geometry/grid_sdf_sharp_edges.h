#pragma once
// Grid readings that keep a surface's sharp convex edges. A cell that a convex edge or corner
// crosses holds samples of two or more faces' planes (and, outside, of the distance to the edge),
// which trilinear interpolation blends into a rounding over the whole cell: a point on a face a
// few millimetres from the edge reads the surface millimetres away. Inside a convex region the
// signed distance is the largest of its faces' plane distances, so where the cells around the
// point are planar and their planes' maximum reproduces the point's own cell, that maximum is the
// reading, exact up to the edge but for a rounding far below a cell's size where two planes cross.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>

namespace tavik {

class GridSdf;
template <typename T>
class DenseGrid3D;
struct ContactDetectionParams;
struct SdfInfo;

// The grid-frame reading at `q` from the planes of the planar cells around its cell, their maximum
// (that of the largest two rounded over half a percent of a cell where they cross), with its
// gradient (of unit length away from a crossing, shorter on it); false where its cell is planar
// itself (the trilinear reading is exact there), outside the lattice, more than two cells from the
// surface, or where the planes do not reproduce its cell's samples (a concave edge, a curved
// surface), which keep the trilinear reading. The planes of every cell are found once for the
// grid, on its first reading.
bool SampleSharpEdges(const GridSdf& sdf, const NdArray<float, 3>& q, float& distance, NdArray<float, 3>& normal);

// GridSdf::FindPointContacts for few points, one at a time, each read by SampleSharpEdges where
// that applies and by the trilinear upper-bound reading elsewhere; appends in point order.
// With `faceNormals` (point i's face's outward normal, in the points' frame), a point inside is
// read by the planes that face its own face (their normals within 60 degrees of its opposite), as
// far as they lie no more than a fifth of a cell, nor more than twice its depth, under the
// nearest plane: a face's corner pressed into a body over that body's edge is pushed back out
// along the face it meets rather than sideways by the side face nearest to it.
void FindPointContactsSharpEdges(const GridSdf& sdf, Span<const NdArray<float, 3>> points, const TransformRT& pose,
                                 const ContactDetectionParams& params, DynamicArray<int>& indices,
                                 DynamicArray<NdArray<float, 3>>& positions, SdfInfo& sdfInfo,
                                 Span<const NdArray<float, 3>> faceNormals = {});

}  // namespace tavik
