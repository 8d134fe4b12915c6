#pragma once
// The curvature the links' forces add through the pose dependence of the articulated Jacobian.
// A link's centre is its root joint's centre plus a lever per link on its path, each turned by that
// link's rotation: c_l = p_0 + Σ_m R_m s_m. A rotation increment ω moves a lever s to
// s + ω × s + ½ ω × (ω × s) + ..., so a force f on it (the residual's dE/dc) adds
// ½ ωᵀ (sym(f sᵀ) − (f·s) I) ω to the energy. Summed over the links, link m carries the force F_m
// of its subtree through the lever from its joint's centre to its own centre, and each child k's
// F_k through the lever from its centre to k's joint: JᵀHJ leaves that out, and where a whipping
// chain pulls hard on its joints it outweighs the links' inertia. With G_m that sum, the reduced
// DResidual gains Σ_m J_ωmᵀ G_m J_ωm, exact for a chain in tension turning about parallel axes;
// what is left out pairs rotations about different axes (the Lie bracket of the joints' axes, and
// a prismatic joint's slide against its parent's rotation) and has no sign.
#include <articulated/tavik_articulated_composite.h>

#include <tavik_core/articulated_body/articulated_body.h>

#include <vector>

namespace tavik::articulated {

// Adds to rows and columns 3-5 of each link's block C[l] its curvature: each force and lever's
// sym(f sᵀ) − (f·s) I with its negative eigenvalues cut to zero (positive semi-definite, as for a
// point constraint's force; a joint in tension adds its whole share). `links` are the links'
// centre-of-mass frames, parents before their children; `forces` holds each link's force (the
// residual's dE/dc, 3 per link); `F` is scratch, resized to the number of links.
void AddLoadCurvature(Span<const int> parents, Span<const TransformRT> links,
                      Span<const ArticulatedRestTransform> rest, const float* forces,
                      std::vector<NdArray<float, 3>>& F, Span<Block6> C);

}  // namespace tavik::articulated
