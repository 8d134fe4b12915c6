#include "rigid/tavik_rigid_creation.h"

#include "world/tavik_actor_checks.h"
#include "contact/tavik_collider_components.h"
#include "world/tavik_common_components.h"
#include "world/tavik_differentiable_components.h"
#include "contact/tavik_coll_jacs.h"
#include "contact/tavik_contact_components.h"
#include "contact/tavik_contact_filter.h"
#include "contact/tavik_sdf_collider.h"
#include "contact/tavik_stage_start_collisions.h"
#include "world/tavik_discretization_components.h"
#include "deformable/tavik_discretization_functions.h"
#include "rigid/tavik_rigid_face_corners.h"
#include "rigid/tavik_rigid_mass.h"
#include "rigid/tavik_rigid_step.h"
#include "shape/tavik_shape.h"
#include "world/tavik_simulation.h"

#include <tavik/contact_params.h>
#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/all_finite.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace tavik {

namespace {

using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

Simd<float, 4> Point(const NdArray<float, 3>& v) { return Simd<float, 4>::Set(v[0], v[1], v[2], 1); }

// The centre of the sphere enclosing the volume: for a plane, the normal scaled by the offset.
NdArray<float, 3> EnclosingCenter(const BoundingVolume& volume) {
    struct Visitor {
        NdArray<float, 3> operator()(const Sphere& s) const { return s.center; }
        NdArray<float, 3> operator()(const Aabb& b) const {
            return {0.5f * (b.min[0] + b.max[0]), 0.5f * (b.min[1] + b.max[1]), 0.5f * (b.min[2] + b.max[2])};
        }
        NdArray<float, 3> operator()(const Obb& b) const {
            return {b.transform.translation[0], b.transform.translation[1], b.transform.translation[2]};
        }
        NdArray<float, 3> operator()(const Plane& p) const {
            return {p.normal[0] * p.distance, p.normal[1] * p.distance, p.normal[2] * p.distance};
        }
    };
    return std::visit(Visitor{}, volume);
}

// The parameter checks; each failure is recorded and the later checks still run.
void ValidateParams(const RigidActorParams& params, Error& error) {
    ValidateContactParams(params.contact, error);
    if (static_cast<uint32_t>(params.colliderType) > 7) error.SetFirstError("Invalid collider type.", __FILE__, __LINE__);
    if (static_cast<uint32_t>(params.boundaryElementType) > 5)
        error.SetFirstError("Invalid actor boundary element type.", __FILE__, __LINE__);
    if (params.boundarySubsampling.has_value() && static_cast<uint32_t>(params.boundarySubsampling->strategy) > 1)
        error.SetFirstError("Invalid boundary subsampling strategy.", __FILE__, __LINE__);
}

// The collider kind of `shape`, with its surface and visual meshes put on the entity.
ColliderType ResolveCollider(entt::registry& registry, entt::entity e, const RigidActorParams& params,
                             const Shape& shape, Error& error) {
    std::shared_ptr<const TriangularMesh> surface;
    if (const auto* tet = dynamic_cast<const TetrahedralMeshShape*>(&shape)) {
        surface = tet->GetSurfaceMesh();
        if (tet->_visualMesh) registry.emplace<CVisualMesh>(e).mesh = tet->_visualMesh;
    } else if (const auto* tri = dynamic_cast<const TriangularMeshShape*>(&shape)) {
        surface = tri->GetSurfaceMesh();
        if (tri->_visualMesh) registry.emplace<CVisualMesh>(e).mesh = tri->_visualMesh;
    } else if (const auto* implicit = dynamic_cast<const ImplicitRigidShape*>(&shape)) {
        Error unused;
        const BoundingVolume volume = implicit->GetBoundingVolume(unused);
        if (std::holds_alternative<Sphere>(volume)) return ColliderType::Sphere;
        if (std::holds_alternative<Plane>(volume)) return ColliderType::Plane;
        error.SetFirstError("Not a supported ImplicitRigidShape type", __FILE__, __LINE__);
        return ColliderType::None;
    } else {
        error.SetFirstError("Not a supported shape type for rigid actors", __FILE__, __LINE__);
        return ColliderType::None;
    }
    TAVIK_ASSERT(surface != nullptr, "Missing surface mesh.");
    registry.emplace<CSurfaceMesh>(e).mesh = surface;
    return params.colliderType == ColliderType::Auto ? ColliderType::Sdf : params.colliderType;
}

// The oriented box a box collider takes from the bounding volume: a sphere or an Aabb as an
// axis-aligned box, an Obb unchanged (a plane never reaches a box collider).
Obb BoxOf(const BoundingVolume& volume) {
    struct Visitor {
        Obb operator()(const Sphere& s) const { return Centred(s.center, {s.radius, s.radius, s.radius}); }
        Obb operator()(const Aabb& b) const {
            return Centred({0.5f * (b.min[0] + b.max[0]), 0.5f * (b.min[1] + b.max[1]), 0.5f * (b.min[2] + b.max[2])},
                           {0.5f * (b.max[0] - b.min[0]), 0.5f * (b.max[1] - b.min[1]), 0.5f * (b.max[2] - b.min[2])});
        }
        Obb operator()(const Obb& b) const { return b; }
        Obb operator()(const Plane&) const { return Obb{}; }
        static Obb Centred(const NdArray<float, 3>& c, const NdArray<float, 3>& h) {
            Obb box;
            box.transform.translation = Simd<float, 4>::Set(c[0], c[1], c[2], 1);
            box.halfExtents = Simd<float, 4>::Set(h[0], h[1], h[2], 0);
            return box;
        }
    };
    return std::visit(Visitor{}, volume);
}

// The sphere a sphere collider takes from the bounding volume: a box gives its centre and its
// first half extent.
Sphere SphereOf(const BoundingVolume& volume) {
    struct Visitor {
        Sphere operator()(const Sphere& s) const { return s; }
        Sphere operator()(const Aabb& b) const { return Sphere{EnclosingCenter(b), 0.5f * (b.max[0] - b.min[0])}; }
        Sphere operator()(const Obb& b) const { return Sphere{EnclosingCenter(b), b.halfExtents[0]}; }
        Sphere operator()(const Plane&) const { return Sphere{}; }
    };
    return std::visit(Visitor{}, volume);
}

// The collider of kind `kind` from the shape and its bounding volume `bounds`; a box collider
// replaces `bounds` by an axis-aligned Obb over both.
void EmplaceCollider(entt::registry& registry, entt::entity e, ColliderType kind,
                     const std::shared_ptr<const Shape>& shape, const RigidActorParams& params,
                     BoundingVolume& bounds, Error& error) {
    switch (kind) {
        case ColliderType::None: return;
        case ColliderType::Sphere: registry.emplace<CSphereCollider>(e).sphere = SphereOf(bounds); return;
        case ColliderType::Box: {
            const Obb box = BoxOf(bounds);
            registry.emplace<CBoxCollider>(e).box = box;
            // the union of the volume's bounds and the box's, as a box with identity axes
            const Aabb a = GetAabb(bounds), b = GetAabb(box);
            Aabb both;
            for (int k = 0; k < 3; ++k) both.min[k] = std::min(a.min[k], b.min[k]), both.max[k] = std::max(a.max[k], b.max[k]);
            bounds = BoxOf(both);
            return;
        }
        case ColliderType::Auto:
            TAVIK_ASSERT(false, "ColliderType::Auto should have been resolved before reaching here");
            return;
        case ColliderType::Mesh: {
            const CSurfaceMesh* surface = registry.try_get<CSurfaceMesh>(e);
            if (surface == nullptr) {
                error.SetFirstError("ColliderType::Mesh requires a surface mesh", __FILE__, __LINE__);
                return;
            }
            auto collider = std::make_unique<MeshColliderBvh<Aabb>>(surface->mesh);
            collider->Initialize(false);
            LogMeshColliderDiagnostics(*collider, params.name.c_str());
            registry.emplace<CMeshCollider>(e).collider = std::move(collider);
            return;
        }
        case ColliderType::Plane: {
            const auto* implicit = dynamic_cast<const ImplicitRigidShape*>(shape.get());
            Error unused;
            const BoundingVolume volume = implicit != nullptr ? implicit->GetBoundingVolume(unused) : BoundingVolume{};
            if (!std::holds_alternative<Plane>(volume)) {
                error.SetFirstError("ColliderType::Plane requires a ShapeHandle representing an infinite plane.",
                                    __FILE__, __LINE__);
                return;
            }
            registry.emplace<CPlaneCollider>(e).plane = std::get<Plane>(volume);
            return;
        }
        case ColliderType::Sdf: {
            auto grid = std::dynamic_pointer_cast<const GridSdfShape>(shape);
            if (grid == nullptr) {
                error.SetFirstError("Not a supported shape type for ColliderType::Sdf", __FILE__, __LINE__);
                return;
            }
            EmplaceSdfCollider(registry, e, std::move(grid), params.sdf, params.name.c_str());
            return;
        }
        case ColliderType::PointCloud:
            error.SetFirstError("ColliderType::PointCloud is not supported for rigid actors", __FILE__, __LINE__);
            return;
    }
    TAVIK_ASSERT(false, "Invalid ColliderType");
}

// How far the corner samples of a creased face keep from its edges: a share of the face's size,
// and at least a length. The rule's own points sit a sixth of an altitude or more inside every
// triangle, so a body's centre of pressure could reach no further than two thirds of a large face's
// half width, and a face meshed finely spreads its samples evenly: a tilting load then presses the
// lower edge in deep before the pressure gets there, and the body leans and tips early on its face.
// The share keeps the corners clear of the rounding a grid collider's cells give another body's
// edges; the length keeps an adjacent side face's corners out of the contact zone (the default
// threshold of 1 mm above the surface plus the penetration of a resting load) while the face is flat.
constexpr float kCreasedFaceSampleShare = 0.015f;
constexpr float kCreasedFaceSampleInset = 0.002f;

// Contact samples at the quadrature points of `surface`, element by element, then the corner
// samples of its creased faces, which take most of those faces' weight (the quadrature points keep
// the rest, so that contact is still found inside a face, where a grid collider is exact); the
// samples of the faces that `active` keeps (when given) are listed again as the active samples.
// Then the empty collider lists of both types.
void EmplaceContactComponents(entt::registry& registry, entt::entity e, const CFemSurfaceDiscretization& surface,
                              const CActiveBoundaryFaces* active) {
    registry.emplace<TagUseContact>(e);
    ContactSamples& samples = registry.emplace<CContactSamples<TimeStep::Current>>(e).samples;
    DynamicArray<NdArray<float, 3>>& normals = samples.normals.emplace();
    std::visit(
        [&](const auto& discretization) {
            using E = typename std::remove_cvref_t<decltype(discretization)>::Element;
            constexpr int k = E::kNumQuadPoints;
            if (discretization.femElements.empty()) return;
            const E& any = discretization.femElements[0];
            // subsampled faces keep the rule's samples alone, whose count the active lists follow
            rigid::FaceCorners corners;
            if (active == nullptr)
                corners =
                    rigid::FindFaceCorners(any.coordinates, any.triangles, kCreasedFaceSampleShare, kCreasedFaceSampleInset);
            else
                corners.lumped.assign(any.triangles.size(), false);
            const size_t n = discretization.femElements.size() * k + corners.samples.size();
            samples.weights.reserve(n);
            samples.positions.reserve(n);
            normals.reserve(n);
            if (active != nullptr) {
                samples.activePositions.reserve(n);
                samples.activeIndices.reserve(n);
            }
            const auto add = [&](const NdArray<float, 3>& x, float weight, const NdArray<float, 3>& normal,
                                 bool isActive) {
                if (isActive) {
                    samples.activePositions.emplace_back(x);
                    samples.activeIndices.emplace_back(samples.GetNumSamples());
                }
                samples.weights.emplace_back(weight);
                samples.positions.emplace_back(x);
                normals.emplace_back(normal);
            };
            const auto isActive = [&](int triangle) {
                return active != nullptr && active->_isActive[size_t(triangle)];
            };
            for (const E& element : discretization.femElements) {
                const float share = corners.lumped[size_t(element.elementIndex)] ? 1 - rigid::kFaceCornerShare : 1.0f;
                for (int q = 0; q < k; ++q)
                    add(element.quadraturePoints[q], share * element.integrationWeights[q], element.normals[q],
                        isActive(element.elementIndex));
            }
            for (const rigid::FaceCornerSample& corner : corners.samples)
                add(corner.position, corner.weight, corner.normal, false);
        },
        surface.variant);
    // rigid samples never move in the actor's frame: one tree serves every pass
    samples.BuildTree(active != nullptr);
    registry.emplace<CConservativePotentialColliders<ContactType::Async>>(e);
    registry.emplace<CConservativePotentialColliders<ContactType::Sync>>(e);
    registry.emplace<CPotentialColliders<ContactType::Async>>(e);
    registry.emplace<CPotentialColliders<ContactType::Sync>>(e);
    registry.emplace<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e);
    registry.emplace<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e);
    registry.emplace<CActiveCollisions<ContactType::Async, TimeStep::StageStart>>(e);
    registry.emplace<CActiveCollisions<ContactType::Sync, TimeStep::StageStart>>(e);
    registry.emplace<CContactCorrespondence<ContactType::Async>>(e, int(samples.GetNumSamples()));
    registry.emplace<CContactCorrespondence<ContactType::Sync>>(e, int(samples.GetNumSamples()));
    registry.emplace<CCollJacs<CollRole::Colliding>>(e);
    registry.emplace<CCollJacs<CollRole::Collider>>(e);
}

}  // namespace

void InitRigidActor(entt::registry& registry, entt::entity e, const RigidActorParams& params, bool requireSurface,
                    std::shared_ptr<const Shape> shape, Error& error) {
    TAVIK_ASSERT(registry.valid(e), "Expected the caller to create the entity");
    ValidateParams(params, error);
    if (!error.IsOK()) return;
    registry.emplace<CActorInfo>(e, CActorInfo{std::string(params.name.c_str()), ActorType::Rigid});
    CRootTransform& root = registry.emplace<CRootTransform>(e);
    root.worldFromLocal = root.worldFromLocalPrev = root.worldFromLocalStageStart = params.worldFromLocal;

    ColliderType kind = ColliderType::None;
    if (shape != nullptr) {
        registry.emplace<CShape>(e).shape = shape;
        kind = ResolveCollider(registry, e, params, *shape, error);
        if (!error.IsOK()) return;
    }
    registry.emplace<CColliderInfo>(e).type = kind;
    BoundingVolume bounds = Sphere{};
    if (shape != nullptr) bounds = shape->GetBoundingVolume(error);
    if (!error.IsOK()) return;
    if (shape != nullptr) {
        registry.emplace<ContactParams>(e, params.contact);
        EmplaceContactLayer(registry, e, params.layer.c_str());
        EmplaceCollider(registry, e, kind, shape, params, bounds, error);
        if (!error.IsOK()) return;
    }
    registry.emplace<CBoundingVolume<TimeStep::Current>>(e).localShape = bounds;
    registry.emplace<CBoundingVolume<TimeStep::Previous>>(e).localShape = bounds;
    CPrevRigidVelocity& previous = registry.emplace<CPrevRigidVelocity>(e);
    registry.emplace<CRigidExportParams>(e, CRigidExportParams{params.boundaryElementType, params.boundarySubsampling});
    if (params.isStatic) {
        registry.emplace<TagStaticActor>(e);
        previous.point = Point(EnclosingCenter(bounds));
        return;
    }
    registry.emplace<TagRigidActor>(e);
    InitRigidActorComponents(registry, e, params, shape != nullptr && requireSurface, shape.get(), error);
}

void InitRigidActorComponents(entt::registry& registry, entt::entity e, const RigidActorParams& params,
                              bool requireSurface, const Shape* shape, Error& error) {
    TAVIK_ASSERT(registry.valid(e), "Expected the caller to create the entity");
    TAVIK_ASSERT(!params.isStatic, "This function is for dynamic rigid actors only");
    if (!error.IsOK()) return;
    const CSurfaceMesh* mesh = registry.try_get<CSurfaceMesh>(e);
    if (requireSurface && mesh == nullptr) {
        error.SetFirstError("Unable to create dynamic rigid actor. The shape must have a surface mesh.", __FILE__,
                            __LINE__);
        return;
    }
    registry.emplace_or_replace<CDofOffset>(e);
    registry.emplace<CConvergenceStatus>(e);
    // the surface discretization lives until the end of the creation
    std::optional<CFemSurfaceDiscretization> surface;
    if (mesh != nullptr) {
        registry.emplace<CFemSurfaceDiscretizationLite>(
            e, CFemSurfaceDiscretizationLite::Create(params.boundaryElementType, *mesh->mesh));
        surface = CFemSurfaceDiscretization::Create(params.boundaryElementType, *mesh->mesh);
    }
    if (params.centerOfMass.has_value() != params.momentOfInertia.has_value())
        TAVIK_LOG(LogChannel::Warning,
                  "Creating rigid actor \"%s\" with a user-specified center-of-mass but no specified moment-of-inertia, "
                  "or visa versa. Please set both of these parameters, or neither. Tavik will compute the missing "
                  "data, but it will assume uniform density, which may not be correct.",
                  params.name.c_str());

    CRigidBodyInertia* inertia = nullptr;
    if (shape == nullptr) {
        inertia = &registry.emplace<CRigidBodyInertia>(e);
    } else {
        std::optional<CRigidBodyInertia> properties =
            ComputeRigidMassProperties(params, *shape, surface.has_value() ? &*surface : nullptr, error);
        if (!properties.has_value()) return;
        inertia = &registry.emplace<CRigidBodyInertia>(e, *properties);
        registry.emplace<TagUseInertia>(e);
        if (params.hasGravity) registry.emplace<TagUseGravity>(e);
    }
    registry.emplace<CTimeIntegratorState>(e);

    CRootTransform& root = registry.get<CRootTransform>(e);
    CRigidState<TimeStep::Current>& pose = registry.emplace<CRigidState<TimeStep::Current>>(e);
    rigid::SetRootTransform(params.worldFromLocal, *inertia, root, pose);
    registry.emplace<CRigidState<TimeStep::Previous>>(e).value = pose.value;
    registry.emplace<CRigidState<TimeStep::StageStart>>(e).value = pose.value;
    registry.emplace<CIntegrationRigidStates>(e);
    registry.emplace<CRigidVel<TimeStep::Previous>>(e);
    RigidBodyVel& velocity = registry.emplace<CRigidVel<TimeStep::Current>>(e).value;
    registry.emplace<CRigidVel<TimeStep::StageStart>>(e);
    registry.emplace<CIntegrationRigidVels>(e);

    CPrevRigidVelocity& previous = registry.get<CPrevRigidVelocity>(e);
    if (params.linearVelocity.has_value()) {
        if (!AllFinite(*params.linearVelocity)) {
            error.SetFirstError("Unable to create dynamic rigid actor. Linear velocity must be finite.", __FILE__,
                                __LINE__);
            return;
        }
        const NdArray<float, 3>& v = *params.linearVelocity;
        velocity.vcom = previous.linearVelocity = Simd<float, 4>::Set(v[0], v[1], v[2], 0);
    }
    if (params.angularVelocity.has_value()) {
        if (!AllFinite(*params.angularVelocity)) {
            error.SetFirstError("Unable to create dynamic rigid actor. Angular velocity must be finite.", __FILE__,
                                __LINE__);
            return;
        }
        const NdArray<float, 3>& w = *params.angularVelocity;
        velocity.omega = previous.angularVelocity = Simd<float, 4>::Set(w[0], w[1], w[2], 0);
        velocity.isVSymDirty = true;
    }
    registry.emplace<CDirichletBC<float>>(e);
    registry.emplace<CExternalForces>(e);
    if (shape != nullptr) previous.point = inertia->centerOfMass;

    if (requireSurface) {
        TAVIK_ASSERT(surface.has_value(), "Surface discretization is missing.");
        const CActiveBoundaryFaces* active = nullptr;
        if (params.boundarySubsampling.has_value()) {
            const float density = params.boundarySubsampling->subsamplingDensity;
            if (!(density >= 0 && density <= 1)) {
                error.SetFirstError("Boundary subsampling density must be between 0 and 1.", __FILE__, __LINE__);
                return;
            }
            if (density < 1)
                active = &registry.emplace<CActiveBoundaryFaces>(
                    e, CreateActiveBoundaryFaces(*params.boundarySubsampling, mesh->mesh, *surface));
        }
        EmplaceContactComponents(registry, e, *surface, active);
    }

    registry.emplace<CActorDofInfo>(e, CActorDofInfo{6, 7});
    Dense block;
    block.Resize(6, 6);
    registry.emplace<CActorSnle>(e, OwningMatrixVariant<float>(std::move(block)), PreconditionerType::SymInverse);
    registry.emplace<CActorConvergenceWeights>(e);
    registry.emplace<CConservativeStepBounds>(e);
}

void InitDifferentiableRigidActor(entt::registry& registry, entt::entity e, bool isArticulatedLink) {
    const CActorDofInfo& dofs = registry.get<CActorDofInfo>(e);
    if (!isArticulatedLink) EmplaceDifferentiabilityComponents(6, registry, e, dofs);
    EmplaceDifferentiableContactComponents(registry, e, dofs);
}

}  // namespace tavik
