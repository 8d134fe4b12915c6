#pragma once
// Whether a triangle surface bounds a solid although its nodes are split: a mesh written per face
// (for its normals or texture seams) repeats a corner a rounding apart, and a T-junction leaves
// edges that do not pair up.
#include <tavik_core/geometry/triangular_mesh.h>

#include <vector>

namespace tavik {

// The distance within which a surface's nodes count as one: 1e-6 m, or as much relative to the
// largest side of `box` for a mesh larger than a metre.
float SurfaceWeldDistance(const Aabb& box);

// Per node of `x`, its representative: the first node within `distance` of it on every axis (itself
// when there is none). The cells of that side around a node are searched, so that two copies astride
// a cell boundary still meet.
std::vector<int> WeldedNodes(Span<const NdArray<float, 3>> x, float distance);

// Whether the divergence theorem holds on `mesh` as on a solid's boundary: the area-weighted normals
// sum to zero and the integral of x n^T dA is V times the identity, within a rounding of the volume.
// True for any closed, consistently wound surface, also one whose faces meet at T-junctions; false
// for an open or empty one, or one with faces wound against the others.
bool BoundaryIntegralsClose(const TriangularMesh& mesh);

}  // namespace tavik
