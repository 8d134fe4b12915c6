#pragma once
// The corner samples of a rigid surface's flat faces. A face meshed by many triangles spreads its
// contact samples over its whole area, so a tilting load presses its downhill edge in deep before
// the centre of pressure gets near the edge and the body leans and tips early; a rigid face's
// contact is better held at the corners of its support polygon, where a box's would be.
#include <tavik/nd_array.h>
#include <tavik/span.h>

#include <vector>

namespace tavik::rigid {

struct FaceCornerSample {
    NdArray<float, 3> position;  // a corner of the face, pulled in a little toward its centroid
    NdArray<float, 3> normal;
    float weight = 0;  // its share of the face's area
};

struct FaceCorners {
    // per triangle: whether its face carries corner samples (its own samples then keep the share
    // 1 - kFaceCornerShare of their weights)
    std::vector<bool> lumped;
    std::vector<FaceCornerSample> samples;
    // per corner sample, the triangles of its face
    std::vector<std::vector<int>> faceTriangles;
};

// The share of a lumped face's area its corner samples carry.
inline constexpr float kFaceCornerShare = 0.8f;

// The flat faces (edge-connected triangles of one normal) of more than two triangles, with corner
// samples at the vertices of each face's convex hull, pulled in toward the face's centroid by
// `inset` at the nearest. Their weights (kFaceCornerShare of the face's area) are the mean value
// coordinates of the centroid, so they integrate a linear function over the face exactly and a flat
// contact rests as on the face's own samples.
FaceCorners FindFaceCorners(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles,
                            float inset);

}  // namespace tavik::rigid
