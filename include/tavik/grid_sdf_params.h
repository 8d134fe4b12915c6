#pragma once
// Settings of the signed-distance grid baked from a triangle mesh.
#include <tavik/nd_array.h>

#include <cstdint>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// How the per-axis cell size is found: `resolutionDelta` times a length of the mesh (the first
// six modes), or `resolutionDelta` itself (`Explicit`).
enum class GridSdfResolutionMode : int32_t {
    LargestAxis = 0,   // largest side of the mesh's bounding box
    SmallestAxis = 1,  // smallest side of the bounding box
    MeanAxis = 2,      // mean of the three sides
    LargestEdge = 3,   // longest mesh edge
    SmallestEdge = 4,  // shortest mesh edge
    MeanEdge = 5,      // mean edge length
    Explicit = 6,      // the cell size is given directly
};

// "tavik::GridSdfParams", copied and written as one raw block. Checked when a grid is made for it
// (and at a rigid actor's creation, for the grid its first step bakes): a value out of its range, a
// mode outside the enum or a grid of a billion cells or more is refused with an Error.
struct GridSdfParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    GridSdfResolutionMode resolutionMode = GridSdfResolutionMode::MeanEdge;
    NdArray<float, 3> resolutionDelta{0.25f, 0.25f, 0.25f};  // wanted cell edge per axis; finite, > 0
    // margin around the mesh's box, m, finite, >= 0; taken up to whole cells, so that the faces on
    // the mesh's box lie on the grid's node planes and read flat out to their edges
    float boundaryPaddingDist = 0.005f;
    // least number of cells per axis across the mesh's box, the margin's added (a value below 1
    // sets no floor: every axis has at least one); the three counts it gives multiply to under a
    // billion
    NdArray<int, 3> minGridResolution{6, 6, 6};
};

}  // namespace tavik
