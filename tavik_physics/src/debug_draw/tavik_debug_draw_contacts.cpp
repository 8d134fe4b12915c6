// Draw callbacks of colliders, point-cloud colliders, contact samples with their sphere
// hierarchy, active contacts, node contact forces and signed distances, and the colour ramp.
#include <debug_draw/tavik_debug_draw_callbacks.h>

#include <contact/tavik_collider_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_point_cloud_points.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_query_components.h>

#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/bvh_tree.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace tavik::debug_draw_callbacks {

namespace {

constexpr DebugDrawColor kLevelNode{255, 178, 102, 128};
constexpr DebugDrawColor kShallowLeaf{102, 178, 255, 128};
// what a NaN maps to: no side of the ramp
constexpr DebugDrawColor kNotANumber{128, 128, 128, 255};

// The contact points of the last step, or an empty span.
Span<const QueryContactPoint> ContactPoints(const Registry& registry, Entity e) {
    // A missing component and an empty list give the same empty span, so the drawing loops below
    // simply do nothing. Otherwise the span views the component's own points and must not outlive
    // a change to them.
    const auto* query = registry.try_get<CQueryContactPoints>(e);
    return query != nullptr ? Span<const QueryContactPoint>(query->points) : Span<const QueryContactPoint>();
}

// Two vertices per contact, filled by `segment(contact, first, second)`, in one call.
template <typename Segment>
void AddContactLines(Span<const QueryContactPoint> contacts, int verticesPerContact, Collector& out,
                     Segment&& segment) {
    // `segment` receives the contact and a pointer to the start of that contact's own block, and
    // must write all `verticesPerContact` entries, because the scratch comes back uninitialised.
    // The count has to be even, since the collector pairs consecutive vertices.
    DynamicArray<DebugDrawVertex>& vertices = VertexScratch(size_t(verticesPerContact) * contacts.size());
    // Blocks lie back to back: with four vertices per contact, contact 2 fills entries 8 to 11.
    for (size_t i = 0; i < contacts.size(); ++i) segment(contacts[i], &vertices[size_t(verticesPerContact) * i]);
    out.AddLineVertices(Span<const DebugDrawVertex>(vertices));
}

}  // namespace

// Hands out one array per thread, resized without initialising its elements. The next call on the
// same thread reuses it, so a caller must fill it and pass it to the collector before anything
// else asks for scratch, and must not submit entries it has not written.
DynamicArray<DebugDrawVertex>& VertexScratch(size_t count) {
    thread_local DynamicArray<DebugDrawVertex> scratch;
    scratch.resize_noinit(count);
    return scratch;
}

// Maps 0 to white, negative values towards blue and positive values towards red, fading by
// distance from 0. With a range of -0.01 to 0.04 the scale is 0.04, so 0.04 gives {255, 0, 0}
// while -0.01 reaches a quarter of the way and gives {191, 191, 255}.
DebugDrawColor DivergingColorMap(float val, float minVal, float maxVal) {
    using real = float;
    // Non-finite values leave before the range checks. DrawContactDistances depends on this: when
    // it finds no finite distance, the range it passes is still inverted.
    if (val <= -std::numeric_limits<real>::infinity()) return kBlue;
    if (val >= std::numeric_limits<real>::infinity()) return kRed;
    if (std::isnan(val)) return kNotANumber;
    TAVIK_CHECK(minVal != -std::numeric_limits<real>::infinity());
    TAVIK_CHECK(maxVal != std::numeric_limits<real>::infinity());
    TAVIK_CHECK(minVal <= val);
    TAVIK_CHECK(val <= maxVal);
    // one scale for both sides, so the ramp stays symmetric about 0
    const float s = std::max(std::abs(minVal), std::abs(maxVal));
    // The range is exactly 0 to 0 here, and going on would divide 0 by 0.
    if (s == 0.0f) return kWhite;
    if (val >= 0.0f) {
        const auto g = static_cast<unsigned char>(int(255.0f - 255.0f * (val / s)));
        return {255, g, g, 255};
    }
    const auto g = static_cast<unsigned char>(int(255.0f - 255.0f * (std::abs(val) / s)));
    return {g, g, 255, 255};
}

// The three tests are independent, so an entity with several collider components gets each of them
// drawn.
void DrawCollider(Registry& registry, Entity e, Collector& out) {
    if (const auto* box = registry.try_get<CBoxCollider>(e)) out.AddOrientedBox(box->box, kTeal);
    if (const auto* sphere = registry.try_get<CSphereCollider>(e))
        out.AddSphere({sphere->sphere.center, sphere->sphere.radius, kTeal});
    if (const auto* mesh = registry.try_get<CMeshCollider>(e); mesh != nullptr && mesh->collider != nullptr) {
        const auto& triangles = mesh->collider->GetMesh();
        Span<const NdArray<float, 3>> x = mesh->collider->GetNodeCoordinates();
        // The collider's own node coordinates come first; the mesh's coordinates serve when it
        // holds none.
        if (x.empty() && triangles != nullptr) x = triangles->GetCoordinates();
        // Edge indices refer to mesh nodes, so fewer points than nodes would let AddEdges read
        // past the end. In that case the mesh is not drawn.
        if (triangles != nullptr && isize(x) >= triangles->GetNumNodes())
            out.AddEdges(x, triangles->GetEdges(), kTeal, TransformRT{});
    }
}

// Draws one sphere of the shared radius at each collider point, displaced by the current
// displacement. The parameters, discretization and displacement are fetched with `get`, so the
// entity must have all three.
void DrawPointCloudCollider(Registry& registry, Entity e, Collector& out) {
    const float r = registry.get<CPointCloudColliderParams>(e).radius;
    const CColliderPointCloudDiscretization& d = registry.get<CColliderPointCloudDiscretization>(e);
    const Span<const float> u = registry.get<CFinalDisplacementRef<TimeStep::Current>>(e).View();
    // a displacement that does not reach every node would be read past its end
    if (!point_cloud_detail::CoversNodes(d, u)) return;
    // The element type is known only inside the visitor, where it fixes the number of points per
    // element at compile time. An element type with Q = 4 and 100 elements yields 400 spheres.
    d.VisitCollider([&](const auto& discretization) {
        using E = typename std::remove_cvref_t<decltype(discretization)>::Element;
        constexpr int Q = point_cloud_detail::ColliderPoint<E>::Q;
        const int numElements = isize(discretization.femElements);
        for (int el = 0; el < numElements; ++el)
            for (int q = 0; q < Q; ++q)
                out.AddSphere({point_cloud_detail::PointPosition(discretization.femElements[size_t(el)], el, q, u.data(),
                                                                 d.dofsPerNode),
                               r, kTeal});
    });
}

void DrawContactSamples(Registry& registry, Entity e, Collector& out) {
    const auto* query = registry.try_get<CQueryContactSamples>(e);
    if (query == nullptr) return;
    const float* p = query->positions.data();
    // Positions are a flat x, y, z list. Testing `i + 3 <= size` ignores an incomplete last triple
    // and avoids the unsigned wrap that `size - 3` would have on an empty list: 7 values give two
    // spheres.
    for (size_t i = 0; i + 3 <= query->positions.size(); i += 3) out.AddSphere({{p[i], p[i + 1], p[i + 2]}, 0.0005f, kGrey});
}

// Draws a cut through the sphere hierarchy: a path down from the root ends at the requested depth
// or at a leaf above it. Level 0 draws just the root; level 1 draws its two children, or the root
// in the leaf colour when it has none.
void DrawContactSamplesBsh(Registry& registry, Entity e, Collector& out, int level) {
    const ContactSamples& samples = registry.get<CContactSamples<TimeStep::Current>>(e).samples;
    if (!samples.bsh.has_value()) return;
    const BvhTree<Sphere>& tree = samples.bsh->GetTree();
    if (tree.GetNodeCount() == 0) return;
    // depth first with the second child first; the stack never holds more than level + 2 pairs,
    // and levels stop at 9
    std::array<std::pair<int, int>, 16> stack;
    int top = 0;
    stack[top++] = {0, 0};
    while (top > 0) {
        const auto [n, depth] = stack[--top];
        const auto& node = tree.GetNode(n);
        // The depth test precedes the leaf test, so a leaf lying exactly at the requested level
        // takes the level colour.
        if (depth == level)
            out.AddSphere({node.bv.center, node.bv.radius, kLevelNode});
        else if (node.isLeaf)
            out.AddSphere({node.bv.center, node.bv.radius, kShallowLeaf});
        else if (top + 2 <= isize(stack)) {
            // Both children are pushed together, which is why the branch asks for two free slots.
            // The right one is pushed last and therefore popped first.
            stack[top++] = {node.left, depth + 1};
            stack[top++] = {node.right, depth + 1};
        }
    }
}

void DrawActiveContactForces(Registry& registry, Entity e, Collector& out) {
    // Contacts store actors as handle values, so the entity is turned into its scene's handle
    // before the comparison below.
    const uint64_t self = MakeHandle<ActorHandle>(GetSceneHandle(registry), e).value;
    AddContactLines(ContactPoints(registry, e), 2, out, [self](const QueryContactPoint& c, DebugDrawVertex* v) {
        // the reaction at the entity's own point when it is the second actor
        const bool second = c.actorB == self;
        // When actorB is this entity, the line starts at posB and the force is negated, so each of
        // the two actors shows the force with its own sign. A contact whose actorB is someone else
        // is drawn from posA.
        const NdArray<float, 3>& start = second ? c.posB : c.posA;
        const float sign = second ? -20.0f : 20.0f;
        const DebugDrawColor& color = second ? kCyan : kBlue;
        v[0] = {start, color};
        v[1] = {Along(start, sign, c.force), color};
    });
}

void DrawActiveContactNormals(Registry& registry, Entity e, Collector& out) {
    // Normals start at posB whichever side this entity is on, as do the spheres of
    // DrawActiveContactPositions.
    AddContactLines(ContactPoints(registry, e), 2, out, [](const QueryContactPoint& c, DebugDrawVertex* v) {
        v[0] = {c.posB, kRed};
        v[1] = {Along(c.posB, 0.005f, c.normal), kRed};
    });
}

void DrawActiveContactPositions(Registry& registry, Entity e, Collector& out) {
    for (const QueryContactPoint& c : ContactPoints(registry, e)) out.AddSphere({c.posB, 0.0004f, kMagenta});
}

void DrawActiveContactVelocities(Registry& registry, Entity e, Collector& out) {
    // Four vertices make two separate segments, one for each actor's point velocity, scaled by
    // 0.1.
    AddContactLines(ContactPoints(registry, e), 4, out, [](const QueryContactPoint& c, DebugDrawVertex* v) {
        v[0] = {c.posA, kCyan};
        v[1] = {Along(c.posA, 0.1f, c.pointVelocityA), kCyan};
        v[2] = {c.posB, kBlue};
        v[3] = {Along(c.posB, 0.1f, c.pointVelocityB), kBlue};
    });
}

void DrawNodeContactForces(Registry& registry, Entity e, Collector& out) {
    const auto* forces = registry.try_get<CQueryNodeContactForces>(e);
    const auto* root = registry.try_get<CRootTransform>(e);
    if (forces == nullptr || root == nullptr) return;
    Span<const NdArray<float, 3>> x;
    // Full node positions are preferred. The surface positions are tried when that component is
    // absent or empty; if neither exists, `x` stays empty and the range test below drops every
    // force.
    if (const auto* nodes = registry.try_get<CQueryNodePositions>(e); nodes != nullptr && !nodes->positions.empty())
        x = Span<const NdArray<float, 3>>(nodes->positions);
    else if (const auto* surface = registry.try_get<CQuerySurfaceNodePositions>(e))
        x = Span<const NdArray<float, 3>>(surface->positions);
    // Sized for the case where no force is skipped; `count` tracks the vertices really written,
    // and only those are submitted.
    DynamicArray<DebugDrawVertex>& vertices = VertexScratch(2 * forces->forces.size());
    size_t count = 0;
    for (const NodeContactForce& f : forces->forces) {
        // a node beyond the positions is skipped
        if (f.node < 0 || f.node >= isize(x)) continue;
        // The stored positions are local, so the start point goes through the root transform
        // first.
        const NdArray<float, 3> p = TransformPoint(root->worldFromLocal, x[size_t(f.node)]);
        vertices[count++] = {p, kMagenta};
        vertices[count++] = {Along(p, 20.0f, f.force), kMagenta};
    }
    out.AddLineVertices(Span<const DebugDrawVertex>(vertices.data(), count));
}

void DrawContactDistances(Registry& registry, Entity e, Collector& out) {
    const auto* found = registry.try_get<CQuerySdfDistances>(e);
    if (found == nullptr) return;
    const CQuerySdfDistances& query = *found;
    TAVIK_CHECK(isize(query.distances) == isize(query.worldPositions));
    // The shorter length bounds both loops, so neither array is read past its end.
    const size_t n = std::min(query.distances.size(), query.worldPositions.size());
    if (n == 0) return;
    // the ramp's range comes from the finite distances; the others have fixed colours
    float minVal = std::numeric_limits<float>::infinity();
    float maxVal = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < n; ++i) {
        const float d = query.distances[i];
        // One infinite distance would make the scale infinite and flatten the ramp to white, so it
        // must stay out of the range.
        if (!std::isfinite(d)) continue;
        if (d < minVal) minVal = d;
        if (d > maxVal) maxVal = d;
    }
    // A second pass is needed because a colour depends on the complete range.
    for (size_t i = 0; i < n; ++i)
        out.AddSphere({query.worldPositions[i], 0.004f, DivergingColorMap(query.distances[i], minVal, maxVal)});
}

}  // namespace tavik::debug_draw_callbacks
