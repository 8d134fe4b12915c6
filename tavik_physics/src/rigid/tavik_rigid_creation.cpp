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
#include "rigid/tavik_rigid_surface_closure.h"
#include "shape/tavik_shape.h"
#include "world/tavik_simulation.h"

#include <tavik/contact_params.h>
#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/all_finite.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/exact_cast.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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

// Farthest a rigid shape reaches from its own origin (m). Contact distances are single precision in
// the shape's frame: past 1e6 m a float's spacing is 6 cm, a body resting there jitters by as much,
// and from about 1e18 m the squared distances overflow and the contact search fails outright.
constexpr float kMaxShapeReach = 1e6f;

// How far `volume` reaches from the origin: a plane its offset, any other volume its box's farthest corner.
double Reach(const BoundingVolume& volume) {
    if (const Plane* plane = std::get_if<Plane>(&volume)) return std::fabs(double(plane->distance));
    const Aabb box = GetAabb(volume);
    double reach = 0;
    for (int a = 0; a < 3; ++a) reach = std::max({reach, std::fabs(double(box.min[a])), std::fabs(double(box.max[a]))});
    return reach;
}

// Refuses a shape reaching farther than the contact's single precision carries (a NaN reach too).
void RefuseFarShape(const RigidActorPlan& plan, Error& error) {
    const double reach = Reach(plan.bounds);
    if (MeetsUpperBound(reach, kMaxShapeReach)) return;
    error.SetFirstError(Format("Unable to create rigid actor \"%s\": its shape reaches %s m from its origin, beyond %g "
                               "m, past which the contact's single-precision distances lose the bodies touching it. "
                               "Keep the shape within that distance of its own origin, placing it in the scene with "
                               "RigidActorParams::worldFromLocal.",
                               plan.params->name.c_str(), FormatBeside(reach, kMaxShapeReach).c_str(),
                               double(kMaxShapeReach)),
                        __FILE__, __LINE__);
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

// The shape as one of the two mesh kinds that carry a grid, else null.
const GridSdfShape* AsGridSdfShape(const Shape* shape) {
    if (const auto* tri = ExactCast<TriangularMeshShape>(shape)) return tri;
    return ExactCast<TetrahedralMeshShape>(shape);
}

// The collider kind of the plan's shape, with its surface and visual meshes.
ColliderType ResolveCollider(const RigidActorParams& params, const Shape& shape, RigidActorPlan& plan, Error& error) {
    if (const auto* tri = ExactCast<TriangularMeshShape>(&shape)) {
        plan.surfaceMesh = tri->GetSurfaceMesh();
        plan.visualMesh = tri->_visualMesh;
    } else if (const auto* tet = ExactCast<TetrahedralMeshShape>(&shape)) {
        plan.surfaceMesh = tet->GetSurfaceMesh();
        plan.visualMesh = tet->_visualMesh;
    } else if (const auto* implicit = ExactCast<ImplicitRigidShape>(&shape)) {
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
    TAVIK_ASSERT(plan.surfaceMesh != nullptr, "Missing surface mesh.");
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

// Whether a grid can be made for a shape under some settings, kept with the shape: many actors
// of one shape are made before its first step bakes the grid.
struct GridLayoutCheck {
    GridSdfParams params;
    std::string refusal;  // empty when it can
};

// The message of GridSdf::Layout for the shape's surface under `params`, empty when a grid can be made.
std::string GridLayoutRefusal(const GridSdfShape& shape, const GridSdfParams& params) {
    const auto check = [&] {
        auto result = std::make_shared<GridLayoutCheck>();
        result->params = params;
        Aabb box;
        NdArray<int, 3> dims;
        Error layout;
        if (!GridSdf::Layout(shape.GetSurfaceMesh(), params, box, dims, layout)) result->refusal = layout.message;
        return result;
    };
    // the settings' bytes (one raw block) name the entry; a collision is checked anew
    uint64_t key = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&params);
    for (size_t i = 0; i < sizeof(GridSdfParams); ++i) key = (key ^ bytes[i]) * 1099511628211ull;
    std::shared_ptr<const GridLayoutCheck> kept = shape.GetDerived<GridLayoutCheck>(key, check);
    if (!SameGridSdfSettings(kept->params, params)) kept = check();
    return kept->refusal;
}

// The collider of the plan's kind from the shape and the bounding volume; a box collider
// replaces the bounds by an axis-aligned Obb over both.
void PlanCollider(RigidActorPlan& plan, Error& error) {
    switch (plan.kind) {
        case ColliderType::None: return;
        case ColliderType::Sphere: plan.collider = SphereOf(plan.bounds); return;
        case ColliderType::Box: {
            const Obb box = BoxOf(plan.bounds);
            plan.collider = box;
            // the union of the volume's bounds and the box's, as a box with identity axes
            const Aabb a = GetAabb(plan.bounds), b = GetAabb(box);
            Aabb both;
            for (int k = 0; k < 3; ++k) both.min[k] = std::min(a.min[k], b.min[k]), both.max[k] = std::max(a.max[k], b.max[k]);
            plan.bounds = BoxOf(both);
            return;
        }
        case ColliderType::Auto:
            TAVIK_ASSERT(false, "ColliderType::Auto should have been resolved before reaching here");
            return;
        case ColliderType::Mesh:
            if (plan.surfaceMesh == nullptr)
                error.SetFirstError("ColliderType::Mesh requires a surface mesh", __FILE__, __LINE__);
            return;
        case ColliderType::Plane: {
            const auto* implicit = ExactCast<ImplicitRigidShape>(plan.shape.get());
            Error unused;
            const BoundingVolume volume = implicit != nullptr ? implicit->GetBoundingVolume(unused) : BoundingVolume{};
            if (!std::holds_alternative<Plane>(volume)) {
                error.SetFirstError("ColliderType::Plane requires a ShapeHandle representing an infinite plane.",
                                    __FILE__, __LINE__);
                return;
            }
            plan.collider = std::get<Plane>(volume);
            return;
        }
        case ColliderType::Sdf: {
            const GridSdfShape* grid = AsGridSdfShape(plan.shape.get());
            if (grid == nullptr) {
                error.SetFirstError("Not a supported shape type for ColliderType::Sdf", __FILE__, __LINE__);
                return;
            }
            // the grid is baked at the first step, one for each settings of the shape: settings it
            // cannot be made under are refused now, before a grid of the shape is looked up, whether
            // or not one is baked (or given with the shape) already
            const std::string refusal = GridLayoutRefusal(*grid, plan.params->sdf);
            if (!refusal.empty()) {
                const Aabb& bounds = grid->GetSurfaceMesh()->GetAabb();
                const float size = std::max({bounds.max[0] - bounds.min[0], bounds.max[1] - bounds.min[1],
                                             bounds.max[2] - bounds.min[2]});
                error.SetFirstError(Format("Unable to create rigid actor \"%s\": no signed-distance grid can be "
                                           "made for its shape of size (%g m) under its GridSdfParams: %s",
                                           plan.params->name.c_str(), double(size), refusal.c_str()),
                                    __FILE__, __LINE__);
                return;
            }
            plan.collider = std::shared_ptr<const GridSdfShape>(plan.shape, grid);
            return;
        }
        case ColliderType::PointCloud:
            error.SetFirstError("ColliderType::PointCloud is not supported for rigid actors", __FILE__, __LINE__);
            return;
    }
    TAVIK_ASSERT(false, "Invalid ColliderType");
}

// Places the planned collider; the mesh and grid colliders are built here, where their
// diagnostics are logged, a grid built for an earlier actor of the batch standing in for an equal one.
void EmplaceCollider(entt::registry& registry, entt::entity e, RigidActorPlan& plan, SdfBuildShare& share) {
    const char* name = plan.params->name.c_str();
    if (plan.kind == ColliderType::Mesh) {
        auto collider = std::make_unique<MeshColliderBvh<Aabb>>(plan.surfaceMesh);
        collider->Initialize(false);
        LogMeshColliderDiagnostics(*collider, name);
        registry.emplace<CMeshCollider>(e).collider = std::move(collider);
        return;
    }
    struct Visitor {
        entt::registry& registry;
        entt::entity e;
        const RigidActorParams& params;
        SdfBuildShare& share;
        void operator()(std::monostate) const {}
        void operator()(const Sphere& sphere) const { registry.emplace<CSphereCollider>(e).sphere = sphere; }
        void operator()(const Obb& box) const { registry.emplace<CBoxCollider>(e).box = box; }
        void operator()(const Plane& plane) const { registry.emplace<CPlaneCollider>(e).plane = plane; }
        void operator()(std::shared_ptr<const GridSdfShape>& grid) const {
            EmplaceSdfCollider(registry, e, std::move(grid), params.sdf, params.name.c_str(), &share);
        }
    };
    std::visit(Visitor{registry, e, *plan.params, share}, plan.collider);
}

// How far the corner samples of a creased face keep from its edges: a share of the face's size,
// and at least a length. The rule's own points sit a sixth of an altitude or more inside every
// triangle, so a body's centre of pressure could reach no further than two thirds of a large face's
// half width, and a face meshed finely spreads its samples evenly: a tilting load then presses the
// lower edge in deep before the pressure gets there, and the body leans and tips early on its face.
// The share keeps the corners clear of the rounding a grid collider's cells give another body's
// edges; the length keeps an adjacent side face's corners out of the contact zone (the default
// threshold of 1 mm above the surface plus the penetration of a resting load) while the face is flat,
// on faces of 5.7 cm and more: a smaller face's corners are pulled in at most a tenth of the way.
constexpr float kCreasedFaceSampleShare = 0.015f;
constexpr float kCreasedFaceSampleInset = 0.002f;

// Contact samples at the quadrature points of `surface`, element by element, then the corner and
// inner samples of its creased faces, which take most of those faces' weight (the quadrature points
// keep a share, so that contact is still found all over a face, where a grid collider is exact),
// then the cover samples of its large faces; the samples of the faces that `active` keeps (when
// given) are listed again as the active samples.
ContactSamples MakeContactSamples(const CFemSurfaceDiscretization& surface, const CActiveBoundaryFaces* active) {
    ContactSamples samples;
    DynamicArray<NdArray<float, 3>>& normals = samples.normals.emplace();
    std::visit(
        [&](const auto& discretization) {
            using E = typename std::remove_cvref_t<decltype(discretization)>::Element;
            constexpr int k = E::kNumQuadPoints;
            if (discretization.femElements.empty()) return;
            const E& any = discretization.femElements[0];
            // subsampled faces keep the rule's samples alone, whose count the active lists follow
            rigid::FaceCorners corners;
            if (active == nullptr) {
                std::vector<NdArray<float, 3>> points(any.triangles.size() * k);
                std::vector<float> weights(points.size());
                for (const E& element : discretization.femElements)
                    for (int q = 0; q < k; ++q) {
                        points[size_t(element.elementIndex) * k + size_t(q)] = element.quadraturePoints[q];
                        weights[size_t(element.elementIndex) * k + size_t(q)] = element.integrationWeights[q];
                    }
                corners = rigid::FindFaceCorners(any.coordinates, any.triangles, points, weights,
                                                 kCreasedFaceSampleShare, kCreasedFaceSampleInset);
            } else {
                corners.ruleShare.assign(any.triangles.size(), 1.0f);
            }
            const size_t n = discretization.femElements.size() * k + corners.samples.size() + corners.cover.size();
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
                const float share = corners.ruleShare[size_t(element.elementIndex)];
                for (int q = 0; q < k; ++q)
                    add(element.quadraturePoints[q], share * element.integrationWeights[q], element.normals[q],
                        isActive(element.elementIndex));
            }
            for (const rigid::FaceCornerSample& corner : corners.samples)
                add(corner.position, corner.weight, corner.normal, false);
            if (!corners.cover.empty()) samples.firstCoverSample = samples.GetNumSamples();
            for (const rigid::FaceCornerSample& cover : corners.cover)
                add(cover.position, cover.weight, cover.normal, false);
        },
        surface.variant);
    samples.largestWeight = 0;
    for (const float w : samples.weights) samples.largestWeight = std::max(samples.largestWeight, w);
    // rigid samples never move in the actor's frame: one tree serves every pass
    samples.BuildTree(active != nullptr);
    return samples;
}

}  // namespace

// What every dynamic rigid actor made from one surface mesh with one boundary element type
// shares: the surface discretizations (views into the mesh), the volume integrals of the mass
// properties and the contact samples of its faces when none are subsampled. Each actor takes
// copies of the components, so none alters another's.
struct RigidSurfaceData {
    std::shared_ptr<const TriangularMesh> mesh;  // kept alive for the views
    CFemSurfaceDiscretizationLite lite;
    CFemSurfaceDiscretization surface;
    SurfaceMoments moments;
    ContactSamples samples;
};

namespace {

std::shared_ptr<const RigidSurfaceData> MakeRigidSurfaceData(const ActorBoundaryElementType& type,
                                                             std::shared_ptr<const TriangularMesh> mesh) {
    auto data = std::make_shared<RigidSurfaceData>();
    data->lite = CFemSurfaceDiscretizationLite::Create(type, *mesh);
    data->surface = CFemSurfaceDiscretization::Create(type, *mesh);
    data->mesh = std::move(mesh);
    data->moments = ComputeSurfaceMoments(data->surface);
    data->samples = MakeContactSamples(data->surface, nullptr);
    return data;
}

// The surface data of `mesh` for `type`: made once per shape when the mesh is the shape's own
// surface (the same shape and scale give the same data), else made for this actor alone.
std::shared_ptr<const RigidSurfaceData> GetRigidSurfaceData(const ActorBoundaryElementType& type,
                                                            const std::shared_ptr<const TriangularMesh>& mesh,
                                                            const Shape* shape) {
    if (shape == nullptr || shape->GetSurfaceMesh() != mesh) return MakeRigidSurfaceData(type, mesh);
    return shape->GetDerived<RigidSurfaceData>(uint64_t(type), [&] { return MakeRigidSurfaceData(type, mesh); });
}

// What SurfaceClosureDefect finds in a shape's surface, kept with the shape.
struct SurfaceClosure {
    std::string defect;
};

// The defect of `mesh` when a body's mass properties may come from it (its shape has no volume of
// its own), made once per shape when the mesh is the shape's own surface; empty when it bounds a solid.
std::string MassSurfaceDefect(const std::shared_ptr<const TriangularMesh>& mesh, const Shape* shape) {
    if (mesh == nullptr || shape == nullptr || shape->GetVolume().has_value()) return {};
    const auto make = [&] { return std::make_shared<SurfaceClosure>(SurfaceClosure{rigid::SurfaceClosureDefect(*mesh)}); };
    if (shape->GetSurfaceMesh() != mesh) return make()->defect;
    return shape->GetDerived<SurfaceClosure>(0, make)->defect;
}

bool GivesAllMassProperties(const RigidActorParams& params) {
    return params.mass.has_value() && params.centerOfMass.has_value() && params.momentOfInertia.has_value();
}

// Refuses a dynamic body whose mass, centre of mass or inertia would come from a surface that does
// not bound a solid; a body given all three takes any surface.
void RefuseUnclosedMassSurface(const RigidActorPlan& plan, Error& error) {
    const RigidActorParams& params = *plan.params;
    if (GivesAllMassProperties(params)) return;
    const std::string defect = MassSurfaceDefect(plan.surfaceMesh, plan.shape.get());
    if (defect.empty()) return;
    std::string missing;
    const auto add = [&](bool given, const char* what) {
        if (given) return;
        if (!missing.empty()) missing += ", ";
        missing += what;
    };
    add(params.mass.has_value(), "mass");
    add(params.centerOfMass.has_value(), "centre of mass");
    add(params.momentOfInertia.has_value(), "inertia");
    error.SetFirstError(Format("Unable to create dynamic rigid actor \"%s\". Its %s (not given) come from the volume "
                               "its shape's surface encloses, but %s. A surface that gives a dynamic body's mass "
                               "properties must be closed, each edge in two triangles that run along it in opposite "
                               "directions; or give RigidActorParams mass, centerOfMass and momentOfInertia all.",
                               params.name.c_str(), missing.c_str(), defect.c_str()),
                        __FILE__, __LINE__);
}

// The surface moments a body given all its mass properties takes: those of a closed surface, or for
// an open one the volume of its bounding box (each side at least a thousandth of the longest, for
// a sheet), which stands only for the body's density.
std::optional<SurfaceMoments> OpenSurfaceMoments(const RigidActorPlan& plan) {
    if (plan.surfaceData == nullptr || !GivesAllMassProperties(*plan.params) ||
        MassSurfaceDefect(plan.surfaceMesh, plan.shape.get()).empty())
        return std::nullopt;
    SurfaceMoments moments = plan.surfaceData->moments;
    const Aabb& box = plan.surfaceMesh->GetAabb();
    const float sides[3] = {box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]};
    const float longest = std::max({sides[0], sides[1], sides[2]});
    moments.volume = 1;
    for (float side : sides) moments.volume *= std::max(side, 1e-3f * longest);
    return moments;
}

constexpr const char* kImplicitSphereBallRefusal =
    "Unable to create dynamic rigid actor. The shape must have a surface mesh. An implicit sphere (CreateSphereShape) "
    "makes static actors only: make a ball from a triangle-mesh sphere of the same radius (CreateTriMeshShape or "
    "CreateMeshShape), whose surface gives its contact and its mass.";

// The dynamic checks: the surface, the mass properties, the velocities and the subsampling.
bool PlanDynamicRigidActor(RigidActorPlan& plan, Error& error) {
    const RigidActorParams& params = *plan.params;
    const Shape* shape = plan.shape.get();
    if (plan.requireSurface && plan.surfaceMesh == nullptr) {
        // a dynamic body's contact samples and mass come from its surface: a ball is a meshed sphere
        error.SetFirstError(plan.kind == ColliderType::Sphere ? kImplicitSphereBallRefusal
                                                              : "Unable to create dynamic rigid actor. The shape must "
                                                                "have a surface mesh.",
                            __FILE__, __LINE__);
        plan.end = RigidCreationStep::Surface;
        return false;
    }
    const CFemSurfaceDiscretization* surface = nullptr;
    if (plan.surfaceMesh != nullptr) {
        plan.surfaceData = GetRigidSurfaceData(params.boundaryElementType, plan.surfaceMesh, shape);
        surface = &plan.surfaceData->surface;
    }
    if (params.centerOfMass.has_value() != params.momentOfInertia.has_value())
        TAVIK_LOG(LogChannel::Warning,
                  "Creating rigid actor \"%s\" with a user-specified center-of-mass but no specified moment-of-inertia, "
                  "or visa versa. Please set both of these parameters, or neither. Tavik will compute the missing "
                  "data, but it will assume uniform density, which may not be correct.",
                  params.name.c_str());
    if (shape != nullptr && params.centerOfMass.has_value() && AllFinite(*params.centerOfMass) &&
        !ValidateCenterOfMassNear(*params.centerOfMass, GetAabb(plan.bounds),
                                  Format("Unable to create dynamic rigid actor \"%s\". Its centre of mass",
                                         params.name.c_str())
                                      .c_str(),
                                  error)) {
        plan.end = RigidCreationStep::Mass;
        return false;
    }
    if (shape != nullptr) {
        const std::optional<SurfaceMoments> open = OpenSurfaceMoments(plan);
        const SurfaceMoments* moments =
            open.has_value() ? &*open : plan.surfaceData ? &plan.surfaceData->moments : nullptr;
        std::optional<CRigidBodyInertia> properties = ComputeRigidMassProperties(params, *shape, surface, error, moments);
        if (!properties.has_value()) {
            plan.end = RigidCreationStep::Mass;
            return false;
        }
        plan.inertia = *properties;
    }
    const auto refuse = [&](const char* message, RigidCreationStep step) {
        error.SetFirstError(message, __FILE__, __LINE__);
        plan.end = step;
        return false;
    };
    if (params.linearVelocity.has_value() && !AllFinite(*params.linearVelocity))
        return refuse("Unable to create dynamic rigid actor. Linear velocity must be finite.",
                      RigidCreationStep::Velocity);
    if (params.angularVelocity.has_value() && !AllFinite(*params.angularVelocity))
        return refuse("Unable to create dynamic rigid actor. Angular velocity must be finite.",
                      RigidCreationStep::Velocity);
    // the messages are made only for a body given a velocity
    const auto tooFast = [&](const std::optional<NdArray<float, 3>>& v, float bound, const char* which,
                             const char* unit) {
        return v.has_value() &&
               !ValidateSpeed(*v, bound,
                              Format("Unable to create dynamic rigid actor \"%s\". Its %s velocity",
                                     params.name.c_str(), which)
                                  .c_str(),
                              unit, error);
    };
    if (tooFast(params.linearVelocity, kMaxRigidSpeed, "linear", "m/s") ||
        tooFast(params.angularVelocity, kMaxRigidAngularSpeed, "angular", "rad/s")) {
        plan.end = RigidCreationStep::Velocity;
        return false;
    }
    if (!plan.requireSurface || !params.boundarySubsampling.has_value()) return true;
    TAVIK_ASSERT(surface != nullptr, "Surface discretization is missing.");
    const float density = params.boundarySubsampling->subsamplingDensity;
    if (!(density >= 0 && density <= 1))
        return refuse("Boundary subsampling density must be between 0 and 1.", RigidCreationStep::Subsampling);
    if (density < 1) {
        plan.active.emplace(CreateActiveBoundaryFaces(*params.boundarySubsampling, plan.surfaceMesh, *surface));
        plan.activeSamples = MakeContactSamples(*surface, &*plan.active);
        // a body without a contact sample falls through everything
        if (plan.activeSamples->activeIndices.empty()) {
            error.SetFirstError(Format("Unable to create dynamic rigid actor \"%s\": its "
                                       "BoundarySubsamplingParams::subsamplingDensity %g keeps none of the contact "
                                       "samples of its %zu surface triangles, and a body without one falls through "
                                       "everything. Give a density that keeps some, or 1 to keep them all.",
                                       params.name.c_str(), double(density), plan.active->_isActive.size()),
                                __FILE__, __LINE__);
            plan.end = RigidCreationStep::Subsampling;
            return false;
        }
    }
    return true;
}

// Runs `place(entity, plan)` in order over the plans that place the components of the step after `step`.
template <typename Place>
void ForEachPast(Span<const entt::entity> entities, Span<RigidActorPlan> plans, RigidCreationStep step, Place&& place) {
    for (size_t i = 0; i < plans.size(); ++i)
        if (plans[i].end > step) place(entities[i], plans[i]);
}

// As ForEachPast, over the dynamic plans alone.
template <typename Place>
void ForEachDynamicPast(Span<const entt::entity> entities, Span<RigidActorPlan> plans, RigidCreationStep step,
                        Place&& place) {
    for (size_t i = 0; i < plans.size(); ++i)
        if (plans[i].end > step && !plans[i].params->isStatic) place(entities[i], plans[i]);
}

// Runs `place(entity, plan)` in order over the complete plans of actors that take part in contact.
template <typename Place>
void ForEachInContact(Span<const entt::entity> entities, Span<RigidActorPlan> plans, Place&& place) {
    ForEachDynamicPast(entities, plans, RigidCreationStep::Subsampling, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.requireSurface) place(e, plan);
    });
}

// Default components of the actors in contact, one type after another.
template <typename... T>
void EmplaceInContact(entt::registry& registry, Span<const entt::entity> entities, Span<RigidActorPlan> plans) {
    (ForEachInContact(entities, plans, [&](entt::entity e, RigidActorPlan&) { registry.emplace<T>(e); }), ...);
}

// The contact samples, then the empty collider lists of both types.
void EmplaceContactComponents(entt::registry& registry, Span<const entt::entity> entities, Span<RigidActorPlan> plans) {
    EmplaceInContact<TagUseContact>(registry, entities, plans);
    ForEachInContact(entities, plans, [&](entt::entity e, RigidActorPlan& plan) {
        // straight into the component: a temporary copy would cost its own destruction
        ContactSamples& samples = registry.emplace<CContactSamples<TimeStep::Current>>(e).samples;
        if (plan.activeSamples.has_value())
            samples = std::move(*plan.activeSamples);
        else
            samples = plan.surfaceData->samples;
    });
    EmplaceInContact<CConservativePotentialColliders<ContactType::Async>,
                     CConservativePotentialColliders<ContactType::Sync>, CPotentialColliders<ContactType::Async>,
                     CPotentialColliders<ContactType::Sync>, CActiveCollisions<ContactType::Async, TimeStep::Current>,
                     CActiveCollisions<ContactType::Sync, TimeStep::Current>,
                     CActiveCollisions<ContactType::Async, TimeStep::StageStart>,
                     CActiveCollisions<ContactType::Sync, TimeStep::StageStart>>(registry, entities, plans);
    ForEachInContact(entities, plans, [&](entt::entity e, RigidActorPlan&) {
        const int n = registry.get<CContactSamples<TimeStep::Current>>(e).samples.GetNumSamples();
        registry.emplace<CContactCorrespondence<ContactType::Async>>(e, n);
    });
    ForEachInContact(entities, plans, [&](entt::entity e, RigidActorPlan&) {
        const int n = registry.get<CContactSamples<TimeStep::Current>>(e).samples.GetNumSamples();
        registry.emplace<CContactCorrespondence<ContactType::Sync>>(e, n);
    });
    EmplaceInContact<CCollJacs<CollRole::Colliding>, CCollJacs<CollRole::Collider>>(registry, entities, plans);
}

}  // namespace

bool PlanRigidActor(const RigidActorParams& params, bool requireSurface, std::shared_ptr<const Shape> shape,
                    RigidActorPlan& plan, Error& error) {
    plan.params = &params;
    plan.shape = std::move(shape);
    const Shape* s = plan.shape.get();
    const auto fail = [&](RigidCreationStep step) {
        plan.end = step;
        return false;
    };
    ValidateParams(params, error);
    if (!error.IsOK()) return fail(RigidCreationStep::Params);
    if (s != nullptr) plan.kind = ResolveCollider(params, *s, plan, error);
    if (!error.IsOK()) return fail(RigidCreationStep::ColliderKind);
    if (s != nullptr) plan.bounds = s->GetBoundingVolume(error);
    if (s != nullptr && error.IsOK()) RefuseFarShape(plan, error);
    if (!error.IsOK()) return fail(RigidCreationStep::Bounds);
    // before the collider is built for a body that is refused
    if (!params.isStatic) RefuseUnclosedMassSurface(plan, error);
    if (!error.IsOK()) return fail(RigidCreationStep::Bounds);
    if (s != nullptr) PlanCollider(plan, error);
    if (!error.IsOK()) return fail(RigidCreationStep::Collider);
    if (params.isStatic) return true;
    plan.requireSurface = s != nullptr && requireSurface;
    return PlanDynamicRigidActor(plan, error);
}

void InitRigidActor(entt::registry& registry, Span<const entt::entity> entities, Span<RigidActorPlan> plans) {
    using Step = RigidCreationStep;
    ForEachPast(entities, plans, Step::Params, [&](entt::entity e, RigidActorPlan& plan) {
        TAVIK_ASSERT(registry.valid(e), "Expected the caller to create the entity");
        registry.emplace<CActorInfo>(e, CActorInfo{std::string(plan.params->name.c_str()), ActorType::Rigid});
    });
    ForEachPast(entities, plans, Step::Params, [&](entt::entity e, RigidActorPlan& plan) {
        CRootTransform& root = registry.emplace<CRootTransform>(e);
        root.worldFromLocal = root.worldFromLocalPrev = root.worldFromLocalStageStart = plan.params->worldFromLocal;
    });
    ForEachPast(entities, plans, Step::Params, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.shape != nullptr) registry.emplace<CShape>(e).shape = plan.shape;
    });
    ForEachPast(entities, plans, Step::ColliderKind, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.visualMesh != nullptr) registry.emplace<CVisualMesh>(e).mesh = plan.visualMesh;
    });
    ForEachPast(entities, plans, Step::ColliderKind, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.surfaceMesh != nullptr) registry.emplace<CSurfaceMesh>(e).mesh = plan.surfaceMesh;
    });
    ForEachPast(entities, plans, Step::ColliderKind,
                [&](entt::entity e, RigidActorPlan& plan) { registry.emplace<CColliderInfo>(e).type = plan.kind; });
    ForEachPast(entities, plans, Step::Bounds, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.shape != nullptr) registry.emplace<ContactParams>(e, plan.params->contact);
    });
    // the actors of a batch mostly share a layer: the table is asked only where the name changes
    std::optional<std::pair<std::string_view, ContactLayerId>> layer;
    ForEachPast(entities, plans, Step::Bounds, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.shape == nullptr) return;
        const std::string_view name = plan.params->layer.c_str();
        if (layer.has_value() && layer->first == name)
            EmplaceContactLayer(registry, e, name, layer->second);
        else
            layer.emplace(name, EmplaceContactLayer(registry, e, name).id);
    });
    SdfBuildShare share;
    ForEachPast(entities, plans, Step::Bounds, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.shape != nullptr) EmplaceCollider(registry, e, plan, share);
    });
    ForEachPast(entities, plans, Step::Collider, [&](entt::entity e, RigidActorPlan& plan) {
        registry.emplace<CBoundingVolume<TimeStep::Current>>(e).localShape = plan.bounds;
    });
    ForEachPast(entities, plans, Step::Collider, [&](entt::entity e, RigidActorPlan& plan) {
        registry.emplace<CBoundingVolume<TimeStep::Previous>>(e).localShape = plan.bounds;
    });
    ForEachPast(entities, plans, Step::Collider, [&](entt::entity e, RigidActorPlan& plan) {
        CPrevRigidVelocity& previous = registry.emplace<CPrevRigidVelocity>(e);
        if (plan.params->isStatic) previous.point = Point(EnclosingCenter(plan.bounds));
    });
    ForEachPast(entities, plans, Step::Collider, [&](entt::entity e, RigidActorPlan& plan) {
        const RigidActorParams& params = *plan.params;
        registry.emplace<CRigidExportParams>(
            e, CRigidExportParams{params.boundaryElementType, params.boundarySubsampling});
    });
    ForEachPast(entities, plans, Step::Collider, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.params->isStatic) registry.emplace<TagStaticActor>(e);
    });
    ForEachDynamicPast(entities, plans, Step::Collider,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<TagRigidActor>(e); });
    InitRigidActorComponents(registry, entities, plans);
}

void InitRigidActorComponents(entt::registry& registry, Span<const entt::entity> entities, Span<RigidActorPlan> plans) {
    using Step = RigidCreationStep;
    ForEachDynamicPast(entities, plans, Step::Surface,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace_or_replace<CDofOffset>(e); });
    ForEachDynamicPast(entities, plans, Step::Surface,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CConvergenceStatus>(e); });
    ForEachDynamicPast(entities, plans, Step::Surface, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.surfaceData != nullptr) registry.emplace<CFemSurfaceDiscretizationLite>(e, plan.surfaceData->lite);
    });
    ForEachDynamicPast(entities, plans, Step::Mass, [&](entt::entity e, RigidActorPlan& plan) {
        registry.emplace<CRigidBodyInertia>(e, plan.inertia);
    });
    ForEachDynamicPast(entities, plans, Step::Mass, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.shape != nullptr) registry.emplace<TagUseInertia>(e);
    });
    ForEachDynamicPast(entities, plans, Step::Mass, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.shape != nullptr && plan.params->hasGravity) registry.emplace<TagUseGravity>(e);
    });
    ForEachDynamicPast(entities, plans, Step::Mass,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CTimeIntegratorState>(e); });
    ForEachDynamicPast(entities, plans, Step::Mass, [&](entt::entity e, RigidActorPlan& plan) {
        CRigidState<TimeStep::Current>& pose = registry.emplace<CRigidState<TimeStep::Current>>(e);
        rigid::SetRootTransform(plan.params->worldFromLocal, plan.inertia, registry.get<CRootTransform>(e), pose);
    });
    ForEachDynamicPast(entities, plans, Step::Mass, [&](entt::entity e, RigidActorPlan&) {
        registry.emplace<CRigidState<TimeStep::Previous>>(e).value =
            registry.get<CRigidState<TimeStep::Current>>(e).value;
    });
    ForEachDynamicPast(entities, plans, Step::Mass, [&](entt::entity e, RigidActorPlan&) {
        registry.emplace<CRigidState<TimeStep::StageStart>>(e).value =
            registry.get<CRigidState<TimeStep::Current>>(e).value;
    });
    ForEachDynamicPast(entities, plans, Step::Mass,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CIntegrationRigidStates>(e); });
    ForEachDynamicPast(entities, plans, Step::Mass,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CRigidPoseStep>(e); });
    ForEachDynamicPast(entities, plans, Step::Mass,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CRigidVel<TimeStep::Previous>>(e); });
    ForEachDynamicPast(entities, plans, Step::Mass,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CRigidVel<TimeStep::Current>>(e); });
    ForEachDynamicPast(entities, plans, Step::Mass,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CRigidVel<TimeStep::StageStart>>(e); });
    ForEachDynamicPast(entities, plans, Step::Mass,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CIntegrationRigidVels>(e); });
    ForEachDynamicPast(entities, plans, Step::Mass,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CRigidVelStep>(e); });
    ForEachDynamicPast(entities, plans, Step::Mass,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CRigidRoundedMove>(e); });
    ForEachDynamicPast(entities, plans, Step::Velocity, [&](entt::entity e, RigidActorPlan& plan) {
        const RigidActorParams& params = *plan.params;
        RigidBodyVel& velocity = registry.get<CRigidVel<TimeStep::Current>>(e).value;
        CPrevRigidVelocity& previous = registry.get<CPrevRigidVelocity>(e);
        if (params.linearVelocity.has_value()) {
            const NdArray<float, 3>& v = *params.linearVelocity;
            velocity.vcom = previous.linearVelocity = Simd<float, 4>::Set(v[0], v[1], v[2], 0);
        }
        if (params.angularVelocity.has_value()) {
            const NdArray<float, 3>& w = *params.angularVelocity;
            velocity.omega = previous.angularVelocity = Simd<float, 4>::Set(w[0], w[1], w[2], 0);
            velocity.isVSymDirty = true;
        }
        if (plan.shape != nullptr) previous.point = plan.inertia.centerOfMass;
    });
    ForEachDynamicPast(entities, plans, Step::Velocity,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CDirichletBC<float>>(e); });
    ForEachDynamicPast(entities, plans, Step::Velocity,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CExternalForces>(e); });
    ForEachDynamicPast(entities, plans, Step::Subsampling, [&](entt::entity e, RigidActorPlan& plan) {
        if (plan.active.has_value()) registry.emplace<CActiveBoundaryFaces>(e, std::move(*plan.active));
    });
    EmplaceContactComponents(registry, entities, plans);
    ForEachDynamicPast(entities, plans, Step::Subsampling, [&](entt::entity e, RigidActorPlan&) {
        registry.emplace<CActorDofInfo>(e, CActorDofInfo{6, 7});
    });
    ForEachDynamicPast(entities, plans, Step::Subsampling, [&](entt::entity e, RigidActorPlan&) {
        Dense block;
        block.Resize(6, 6);
        registry.emplace<CActorSnle>(e, OwningMatrixVariant<float>(std::move(block)), PreconditionerType::SymInverse);
    });
    ForEachDynamicPast(entities, plans, Step::Subsampling,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CActorConvergenceWeights>(e); });
    ForEachDynamicPast(entities, plans, Step::Subsampling,
                       [&](entt::entity e, RigidActorPlan&) { registry.emplace<CConservativeStepBounds>(e); });
}

void InitDifferentiableRigidActor(entt::registry& registry, entt::entity e, bool isArticulatedLink) {
    const CActorDofInfo& dofs = registry.get<CActorDofInfo>(e);
    if (!isArticulatedLink) EmplaceDifferentiabilityComponents(6, registry, e, dofs);
    EmplaceDifferentiableContactComponents(registry, e, dofs);
}

}  // namespace tavik
