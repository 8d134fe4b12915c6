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

// "tavik::GridSdfParams", copied and written as one raw block.
struct GridSdfParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    GridSdfResolutionMode resolutionMode = GridSdfResolutionMode::MeanEdge;
    NdArray<float, 3> resolutionDelta{0.25f, 0.25f, 0.25f};  // wanted cell edge per axis
    float boundaryPaddingDist = 0.005f;                      // margin around the mesh's box, m
    NdArray<int, 3> minGridResolution{6, 6, 6};              // least number of cells per axis
};

}  // namespace tavik
