#pragma once
// The corner samples of a rigid surface's flat faces. A face's quadrature points stay well inside
// its edges and spread over its area, so a tilting load presses its downhill edge in deep before
// the centre of pressure gets near the edge, if it can get there at all, and the body leans and
// tips early; a rigid face's contact is better held at the corners of its support polygon.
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
};

// The share of a lumped face's area its corner samples carry.
inline constexpr float kFaceCornerShare = 0.8f;

// A face's edge is a crease where the normals across it part by more than this cosine's angle
// (25 degrees): a box's edges are, a sphere's or cylinder's meshed finely are not, and those roll.
inline constexpr double kCreaseCosine = 0.906;

// The creased faces (edge-connected triangles of one normal, two or more, no edge of which the
// surface bends gently across) with corner samples at the vertices of each face's convex hull,
// pulled in toward the face's centroid by twice `share` of the way there, or by twice `inset`
// over the nearest corner's distance where that is more (at most a third). Their weights
// (kFaceCornerShare of the face's area) are the mean value coordinates of the centroid, so they
// integrate a linear function over the face exactly and a flat contact rests as on the face's own
// samples.
FaceCorners FindFaceCorners(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles,
                            float share, float inset);

}  // namespace tavik::rigid
