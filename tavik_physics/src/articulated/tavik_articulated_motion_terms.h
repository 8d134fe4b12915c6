#pragma once
// The terms of an articulated body's equations of motion in its joint coordinates, straight from
// its links and joints at one pose: the mass matrix (the Hessian the Newton-Euler step assembles
// at its stage-start pose, times dt²), the velocity-product term and the generalized gravity force.
// Everything runs over the links in parent-first order, in O(links x depth); the scratch keeps its
// storage between calls, so a warm evaluation allocates nothing.
#include <articulated/tavik_articulated_composite.h>

#include <tavik/articulated_shape_info.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/articulated_body/articulated_jacobian.h>

#include <vector>

namespace tavik::articulated {

// A twist referred to a point fixed in space: angular velocity, then the velocity of the point there.
struct Twist {
    NdArray<float, 3> w{}, v{};
};

// What the terms read of one link; fixed for a body.
struct LinkMassProperties {
    float mass = 0;
    NdArray<float, 3, 3> inertia{};  // about the centre of mass, in the link's frame
    bool inertial = false;           // its mass moves with the body (the step's inertia term)
    bool gravity = false;            // gravity pulls on it
};

// A body's tables, one entry per link (and joint) unless said otherwise.
struct MotionTermsModel {
    Span<const ArticulatedJointType> jointTypes;
    Span<const ArticulatedDofInfo> dofInfos;
    Span<const int> parents;  // parents before their children
    Span<const LinkMassProperties> links;
    Span<const float> jointInertia;  // added to each of the joint's DoFs
    // the DoFs moving link l, its own joint's last: movingDofs[movingOffsets[l] .. movingOffsets[l + 1])
    Span<const int> movingDofs;
    Span<const int> movingOffsets;  // links + 1
};

struct MotionTermsScratch {
    std::vector<NdArray<float, 3>> centres;        // per link, from the first link's centre
    std::vector<Twist> velocities, accelerations;  // per link, at the first link's centre
    std::vector<Block6> composite;
    std::vector<NdArray<float, 3, 3>> worldInertia;
    std::vector<NdArray<float, 12>> wrenches;  // per link, summed over its subtree: inertial force
                                               // and moment, then gravity's

    void Resize(size_t links);
};

// massMatrix (n x n, row-major) := Σ_l J_lᵀ diag(m_l, R_l I_l R_lᵀ) J_l plus the joints' inertia on
// their DoFs; velocityProduct := Σ_l J_lᵀ (m a_l, I α_l + ω_l × I ω_l) with a_l, α_l the link's
// accelerations at zero joint acceleration (J̇ v, carried exactly through the joints);
// gravityForce := Σ_l J_lᵀ (m g, 0) over the links gravity pulls on. `links` are the links'
// centre-of-mass frames at the pose and J the articulated Jacobian there.
void ComputeMotionTerms(const MotionTermsModel& model, Span<const TransformRT> links, const JacobianMatrix& J,
                        Span<const float> v, const NdArray<float, 3>& g, MotionTermsScratch& scratch,
                        Span<float> massMatrix, Span<float> velocityProduct, Span<float> gravityForce);

}  // namespace tavik::articulated
