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
    NdArray<float, 3> position;  // a corner pulled in a little toward the face's centroid, or an inner sample
    NdArray<float, 3> normal;
    float weight = 0;  // its share of the face's area
};

struct FaceCorners {
    // per triangle: the factor its quadrature weights keep (kFaceRuleShare on a face with corner
    // samples, more on a concave one without inner samples, 1 elsewhere)
    std::vector<float> ruleShare;
    // per face with corner samples: its corners, then its inner samples
    std::vector<FaceCornerSample> samples;
};

// The share of a face's area its own quadrature points keep beside its corner and inner samples:
// enough to find contact anywhere on the face, little enough to leave the corners a good share of
// what an even pressure allows them (0.29 of a square face's area, the inner samples 0.61),
// which a friction-held box needs to stand up to near its tipping slope: a 0.2 m cube with mu = 1
// tips at 42.8 degrees of a slowly raised slope, against 45 for a rigid contact, and holds 40.5
// when put on it at rest.
inline constexpr float kFaceRuleShare = 0.1f;

// How far out from the centroid toward each corner a face's inner samples lie: they carry what
// the corners may not of an even pressure, spread (one sample at the centroid carrying it alone
// can keep a landing box's Newton solve from converging as the box starts to slide).
inline constexpr double kFaceInnerReach = 1.0 / 3;

// A face's edge is a crease where the normals across it part by more than this cosine's angle
// (25 degrees): a box's edges are, a sphere's or cylinder's meshed finely are not, and those roll.
inline constexpr double kCreaseCosine = 0.906;

// The creased faces (edge-connected triangles of one normal, two or more, no edge of which the
// surface bends gently across) with corner samples at the vertices of each face's convex hull,
// pulled in toward the face's centroid by twice `share` of the way there, or by twice `inset`
// over the nearest corner's distance where that is more (at most a third), and inner samples
// kFaceInnerReach of the way out from the centroid to the same vertices. A flat contact presses
// such a face evenly: the corners' and the inner samples' weights are shares of the mean value
// coordinates of the centroid, and the corners, the inner samples and the face's quadrature points
// (kFaceRuleShare of the face's area; `rulePoints` and `ruleWeights` hold each triangle's, in
// triangle order) together carry the face's area, its centroid and its integral of the distance
// from the centroid, so a resting face carries its load at its centre and a spinning one turns
// against the friction torque of an even pressure. Where an inner sample would lie off the face (a
// concave face), the quadrature points take the inner samples' share and the distance integral is
// matched as nearly as the corners allow; a face whose own points already spread wider than an
// even pressure keeps them alone, without corner samples.
FaceCorners FindFaceCorners(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles,
                            Span<const NdArray<float, 3>> rulePoints, Span<const float> ruleWeights, float share,
                            float inset);

}  // namespace tavik::rigid
