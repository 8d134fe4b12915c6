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
    // the cover samples of large faces and triangles (tavik_rigid_face_cover.h), apart from the
    // shares above: each face's carry its area
    std::vector<FaceCornerSample> cover;
};

// The share of a face's area its own quadrature points keep beside its corner and inner samples:
// enough to find contact anywhere on the face, little enough to leave the corners most of it.
inline constexpr float kFaceRuleShare = 0.02f;

// The share of a convex face's area its corners carry. A box leans on the penalty's depth at its
// downhill corners before it tips, and the more of its face they carry the less they sink (as the
// fifth root of the load), which a friction-held box needs to stand up to near its tipping slope;
// the inner samples keep what remains. Past an even pressure's share (0.43 of a square's area)
// the face's friction torque grows: at 0.9 a square face spinning flat slows 1.65 times as fast as
// under an even pressure, four bare corners 1.85 times.
inline constexpr double kFaceCornerShare = 0.9;

// How far out from the centroid toward each corner a face's inner samples lie: they carry what the
// corners and the quadrature points leave. The nearer the centroid, the sooner a tilting load lifts
// the inner samples off, which stands a tall box nearer its tipping slope: with the corners at an
// even pressure's share, a 1:5 box of a 0.3 m base tipped at 88% of it with the inner samples a
// third of the way out, 91% at a fifth, 92% at 0.15. Boxes land on slopes alike from a third to a
// tenth (35 landings on 22 to 42 degrees end 186 to 210 steps NotConverged at maxIter 4). A column
// of 50 boxes stands on the edge of its tilt's growth: at 0.15 it stands 60 s, as at a third, but
// with the corners pulled in half as far (a share of 0.0075) it falls within 60 s.
inline constexpr double kFaceInnerReach = 0.15;

// A face's edge is a crease where the normals across it part by more than this cosine's angle
// (25 degrees): a box's edges are, a sphere's or cylinder's meshed finely are not, and those roll.
inline constexpr double kCreaseCosine = 0.906;

// The creased faces (edge-connected triangles of one normal, two or more, no edge of which the
// surface bends gently across) with corner samples at the vertices of each face's convex hull,
// pulled in toward the face's centroid by twice `share` of the way there, or by twice `inset`
// over the nearest corner's distance where that is more (at most a tenth), and inner samples
// kFaceInnerReach of the way out from the centroid to the same vertices. The corners' and the
// inner samples' weights are shares of the mean value coordinates of the centroid, so the corners
// (kFaceCornerShare of the face's area), the inner samples and the face's quadrature points
// (kFaceRuleShare; `rulePoints` and `ruleWeights` hold each triangle's, in triangle order) together
// carry the face's area and its centroid: a resting face carries its load at its centre. Where an
// inner sample would lie off the face (a concave face), the quadrature points take the inner
// samples' share and the corners only what matches the integral of the distance from the centroid
// of an even pressure, as nearly as they allow; a face whose own points already spread wider than
// that keeps them alone, without corner samples. A face (or a triangle of no such face)
// whose samples leave part of it bare gets a cover, which carries the face's area and centroid by
// itself: detection searches a static collider with it only where the body's other samples find
// none, a large face resting across a support narrower than their spacing.
FaceCorners FindFaceCorners(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles,
                            Span<const NdArray<float, 3>> rulePoints, Span<const float> ruleWeights, float share,
                            float inset);

}  // namespace tavik::rigid
