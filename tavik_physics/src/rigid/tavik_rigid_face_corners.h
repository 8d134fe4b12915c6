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
// enough to find contact anywhere on the face, and little, as they lie inside it: a tilted body
// carries its weight at the edge it stands on only once every sample between that edge and the
// body's centre has lifted off, so what the points and the inner samples carry is what leans the
// body over its edge before it tips.
inline constexpr float kFaceRuleShare = 0.05f;

// How far out from the centroid toward each corner a face's inner samples lie. An even pressure
// leaves the corners about half of a square face (0.42 here, the inner samples 0.53); the rest
// lies near the centre, where a tilt lifts it soonest, so that a 0.2 m box with mu = 1 on a slowly
// raised slope tips at 95.9% of its rigid slope atan(b / h) as a cube, 91.3% at aspect 1:3 and
// 87.6% at 1:5 (inner samples a third of the way out, carrying 0.61, gave 94.9%, 88.3% and 82.6%).
// Not nearer the centre: the corners of a face resting on a grid collider's face lie in the
// rounding of its edges and carry less, so that inner samples much nearer are a pivot on which a
// column of 50 boxes leans (0.58 mm in 10 s at a tenth of the way out), and the backward pass's
// contact gradients of resting boxes part from their finite differences.
inline constexpr double kFaceInnerReach = 0.2;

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
