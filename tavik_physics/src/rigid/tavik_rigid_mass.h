#pragma once
// Mass properties of a dynamic rigid body: volume, density, centre of mass and inertia from the
// user's values where given, else from the shape or, by the divergence theorem, from surface
// integrals over its closed triangle mesh.
#include "rigid/tavik_rigid_components.h"

#include <tavik/actor_params.h>
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/elements/triangle_element.h>

#include <optional>

namespace tavik {

class Shape;
struct CFemSurfaceDiscretization;

// Volume V = ∫ x·n dA / 3 and centre c = ∫ x (x·n) dA / (4 V) of the closed surface integrated by
// the quadrature points of `elements`; V is then multiplied by `scale`. P = 1; Q = 1, 3, 6, 7, 12, 16.
template <int P, int Q>
void ComputeCenterOfMassFem(Span<const triangular::Pk2DElement<P, Q>> elements, float scale, Simd<float, 4>& center,
                            float& volume);
// Rows of the second-moment matrix rho ∫ d d^T dV about c (d = x - c), as rho/5 ∫ d d^T (d·n) dA.
template <int P, int Q>
NdArray<Simd<float, 4>, 3> ComputeSecondMomentOfInertiaFem(Span<const triangular::Pk2DElement<P, Q>> elements,
                                                           float density, const Simd<float, 4>& center);

// What the mass properties take from a closed surface alone, for actors of one shape to share:
// its volume and centre (ComputeCenterOfMassFem with scale 1) and its second moment about that
// centre for density 5, which any other density scales.
struct SurfaceMoments {
    float volume = 0;
    Simd<float, 4> center;
    NdArray<Simd<float, 4>, 3> secondMoment{};
};
SurfaceMoments ComputeSurfaceMoments(const CFemSurfaceDiscretization& surface);

// The mass properties of a dynamic actor with `shape`, from `params` first, then the shape's
// volume and centroid, then the surface discretization (null when the shape has no surface mesh).
// Nothing when a property cannot be found or is not finite and positive; the error says which.
// `moments`, when given, are those of `surface`, taken instead of integrating it again.
std::optional<CRigidBodyInertia> ComputeRigidMassProperties(const RigidActorParams& params, const Shape& shape,
                                                            const CFemSurfaceDiscretization* surface, Error& error,
                                                            const SurfaceMoments* moments = nullptr);

namespace rigid {

// The mass of a dynamic rigid actor (a failed check for any other entity).
float GetActorMass(const entt::registry& registry, entt::entity actor);

}  // namespace rigid

}  // namespace tavik
