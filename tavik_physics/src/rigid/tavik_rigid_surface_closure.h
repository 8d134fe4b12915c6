#pragma once
// Whether a rigid body's surface encloses a volume: the mass properties integrate over it as the
// boundary of a solid, which an open or inconsistently wound surface is not.
#include <string>

namespace tavik {

class TriangularMesh;

namespace rigid {

// Empty when the surface bounds a solid: every edge of `mesh` is run along as often in one direction
// as in the other (nodes WeldedNodes merges at SurfaceWeldDistance counting as one, as in a mesh split
// along its creases or seams or an STL triangle soup), or else BoundaryIntegralsClose (faces meeting
// at T-junctions); else what is open or flipped, naming the first such edge's nodes and triangles.
std::string SurfaceClosureDefect(const TriangularMesh& mesh);

}  // namespace rigid
}  // namespace tavik
