#pragma once
// Quadrature points over the triangles of a surface mesh, one symmetric rule for all of them
// chosen by the actor's boundary element type: 1, 3, 6, 7, 12 or 16 points per triangle, exact
// for polynomials of degree 1, 2, 4, 5, 6 and 8 (Dunavant, IJNME 21 (1985) 1129-1148).
#include <tavik/actor_enums.h>
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>

namespace tavik {

class TriangularMesh;

// One point: position x, the triangle's outward unit normal n, weight w (the rule's weight times
// the triangle's area, so that the weights of a triangle sum to its area).
struct SurfaceQuadraturePoint {
    NdArray<float, 3> x;
    NdArray<float, 3> n;
    float w = 0;
};

// Points per triangle of element types 0 to 5; 0 for any other value.
int SurfaceQuadraturePointsPerElement(ActorBoundaryElementType type);

// The points of every triangle of `mesh`, triangles in order and the rule's points in order inside
// each; empty for an element type outside 0 to 5.
DynamicArray<SurfaceQuadraturePoint> DiscretizeSurface(const TriangularMesh& mesh, ActorBoundaryElementType type);

}  // namespace tavik
