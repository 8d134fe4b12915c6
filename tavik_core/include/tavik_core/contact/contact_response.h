#pragma once
// Penalty contact response with friction and damping: per contact of a detection result, the
// energy, the force on the contacting point and the force's derivative, in batches of eight
// contacts on 8-lane vectors.
#include <tavik/contact_params.h>
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/solver_enums.h>
#include <tavik_core/contact/contact_detection_result.h>
#include <tavik_core/utils/interval.h>
#include <tavik_core/utils/simd.h>

#include <cstdint>

namespace tavik {

// Per-call switches, filled by every caller from the colliding entity and the solver settings.
struct ContactEvalConfig {
    bool usePenaltyExtraPadding = false;  // the threshold adds penaltyThresholdExtraPadding
    bool hasCollidingNormals = false;     // collidingNormals are set: alignment test, friction normal
    bool explicitNormals = false;         // reference normals and distances instead of lagged ones
    bool fadeFriction = true;             // fade the dissipation normal force towards the alignment limit
    bool implicitNormalForceForDissipation = false;  // dissipation uses the current normal force
    bool fittedFrictionHessian = false;   // Coulomb derivative without the sliding-direction term
    CoulombFrictionModel frictionModel = CoulombFrictionModel::C1Regularized;
};

// How far below the alignment limit (maxAlignmentNormals, a cosine) a contact with colliding
// normals takes the whole penalty. Nearer the limit the penalty eases off (smoothstep) to none at
// it: a sample on a face that reads a plane perpendicular to that face (a box's side-face corners
// on the ground under a heavy load, or a box's bottom corner beside the side of the box under it)
// was switched on and off by the sign of a tilt of a hundredth of a degree, and its steps ended
// Stopped or NotConverged; two boxes met head on turned by the rounding such a switch amplified.
// A limit of -1 (contacts exactly facing only) or 1 (every contact) keeps the plain test, and the
// width never reaches a contact exactly facing its collider (cosine -1).
inline constexpr float kPenaltyAlignmentEase = 0.25f;

// The share of the penalty a contact of alignment `a` keeps under `maxAlignment`; 0 for one
// beyond the limit or a NaN alignment.
inline float PenaltyAlignmentShare(float a, float maxAlignment) {
    if (!(a <= maxAlignment)) return 0;
    const float width = maxAlignment + 1 < kPenaltyAlignmentEase ? maxAlignment + 1 : kPenaltyAlignmentEase;
    if (!(maxAlignment < 1) || !(width > 0)) return 1;
    const float u = (maxAlignment - a) / width;
    return u >= 1 ? 1.0f : u * u * (3 - 2 * u);
}

// Per-contact outputs, indexed like the detection result's contacts. `dforce` holds the force
// derivative as three rows (M_j0, M_j1, M_j2, 0).
struct CollisionResponseResult {
    DynamicArray<double> energy;
    DynamicArray<NdArray<float, 3>> force;
    DynamicArray<NdArray<Simd<float, 4>, 3>> dforce;

    // Sets each requested array to n entries, new ones uninitialised; the others keep their
    // size and contents.
    void ResizeNoInit(int n, bool energy, bool force, bool dforce);
};

// The response of the contacts [range.begin, range.end) of `contactQuery` (an empty or reversed
// range computes nothing), written to those entries of each requested array of `outResponse`,
// which must hold one entry per contact (ResizeNoInit first); nothing else is written. Target 0
// differentiates with respect to the current positions (symmetric derivative, penalty plus
// dissipation), target 1 with respect to the reference positions (dissipation only; derivative
// rows are force components, columns reference-position components). `dt` > 0 in seconds.
// Non-empty `weights` scale every result of the range.
template <int32_t GradTarget>
void ComputeCollisionResponseRange(Interval<int> range, const ContactDetectionResult& contactQuery,
                                   const ContactParams& params, const ContactEvalConfig& config, float dt, bool assemEnergy,
                                   bool assemForce, bool assemDForce, CollisionResponseResult& outResponse);

// The penalty's normal stiffness per unit area, k (g'^2 + g g'') of the smoothed depth g, at each
// contact of `range` (times the detection's weights when it has them), into stiffness[i]: what a
// rounding of the contact's positions moves its normal force by, per metre. Every contact counts
// as aligned; entries past the detection's contacts are not written.
void PenaltyNormalStiffness(Interval<int> range, const ContactDetectionResult& contactQuery, const ContactParams& params,
                            const ContactEvalConfig& config, float* stiffness);

// The friction's tangential stiffness per unit area, mu f_D phi'(r) / r + (c_v / dt) f_D: the
// largest the dissipation's force derivative holds across the tangent plane, at each contact of
// `range` (times the detection's weights when it has them), into stiffness[i]: what a rounding of
// the contact's positions moves its friction force by, per metre. A pair without friction, or a
// detection without the positions friction reads, writes zeros.
void FrictionTangentStiffness(Interval<int> range, const ContactDetectionResult& contactQuery,
                              const ContactParams& params, const ContactEvalConfig& config, float dt, float* stiffness);

extern template void ComputeCollisionResponseRange<0>(Interval<int>, const ContactDetectionResult&, const ContactParams&,
                                                      const ContactEvalConfig&, float, bool, bool, bool,
                                                      CollisionResponseResult&);
extern template void ComputeCollisionResponseRange<1>(Interval<int>, const ContactDetectionResult&, const ContactParams&,
                                                      const ContactEvalConfig&, float, bool, bool, bool,
                                                      CollisionResponseResult&);

}  // namespace tavik
