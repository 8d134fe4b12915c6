// Draw callbacks of articulated actors: the links at the pose controller's target, the routed
// path of spatial tendons, and the joint terms of linear transmissions with their gizmos.
#include <debug_draw/tavik_debug_draw_callbacks.h>

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_controller_targets.h>
#include <articulated/tavik_transmission.h>
#include <shape/tavik_shape.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_entity_handles.h>

#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <optional>
#include <vector>

namespace tavik::debug_draw_callbacks {

namespace {

constexpr DebugDrawColor kTargetGreen{64, 255, 64, 160};
constexpr float kMarkerRadius = 0.005f;
// kTheta in DrawJointTermGizmo is the full turn divided by this count, written out as a literal,
// so the two must change together; otherwise the circle stays open or overlaps itself.
constexpr int kCircleSegments = 32;

// Origin and axis are in world coordinates; dofValue is the joint's entry in the reduced pose,
// which DrawJointTermGizmo multiplies by the term's coefficient.
struct FixedJointFrame {
    NdArray<float, 3> origin;
    NdArray<float, 3> axis;
    ArticulatedJointType jointType;
    float dofValue;
};

// What the joint frames are computed from, all of one actor.
struct ArticulatedInputs {
    // The members refer into the actor's components and its shape, so an instance is good for one
    // callback and must not be kept across a change to them.
    const std::vector<TransformRT>& linkTransforms;
    const JointsData& joints;
    const DynamicArray<ArticulatedPoseInfo>& poseInfos;
    const DynamicArray<ArticulatedRestTransform>& restTransforms;
    const VectorXf& pose;
};

// Only a null shape or null joint data gives nullopt. The components are fetched with get, which
// requires the entity to hold them, so the system's Include list has to cover them.
std::optional<ArticulatedInputs> GetInputs(const Registry& registry, Entity e) {
    const auto& shape = registry.get<CArticulatedBodyShape>(e).shape;
    if (shape == nullptr || shape->_jointsData == nullptr) return std::nullopt;
    return ArticulatedInputs{registry.get<CArticulatedLinkTransforms<TimeStep::Current>>(e).value, *shape->_jointsData,
                             registry.get<CArticulatedJointPoseInfo>(e).value,
                             registry.get<CArticulatedRestTransforms>(e).value,
                             registry.get<CArticulatedReducedPose<TimeStep::Current>>(e).value};
}

float Length(const NdArray<float, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A unit vector perpendicular to v: v crossed with the axis of its smallest component.
NdArray<float, 3> Perpendicular(const NdArray<float, 3>& v) {
    const float ax = std::abs(v[0]), ay = std::abs(v[1]), az = std::abs(v[2]);
    NdArray<float, 3> p;
    // Leaving out the smallest component keeps the result well away from zero: for a unit v its
    // length is at least sqrt(2/3), about 0.82. For v = (0, 0, 1) the first branch wins the tie
    // and gives (0, 1, 0).
    if (ax <= ay && ax <= az)
        p = {0, v[2], -v[1]};
    else if (ay <= az && ay <= ax)
        p = {-v[2], 0, v[0]};
    else
        p = {v[1], -v[0], 0};
    // A zero v yields the zero vector instead of NaN; at ordinary lengths the added term vanishes
    // in rounding.
    const float d = Length(p) + kSmallestNormal;
    return {p[0] / d, p[1] / d, p[2] / d};
}

// The frame of single-DoF joint j in world coordinates; none for a joint beyond the tables.
std::optional<FixedJointFrame> ComputeFixedJointFrame(int j, const ArticulatedInputs& in) {
    // The tables may differ in length, so j is checked against each one that is indexed below. The
    // callers skip an element or term that gets no frame.
    if (j < 0 || j >= isize(in.linkTransforms) || j >= isize(in.joints.jointTypes) ||
        j >= isize(in.joints.jointAxes) || j >= isize(in.poseInfos) || j >= isize(in.restTransforms))
        return std::nullopt;
    const ArticulatedJointType type = in.joints.jointTypes[size_t(j)];
    const bool isSingleDofJoint = type == ArticulatedJointType::Prismatic || type == ArticulatedJointType::Revolute;
    // Trapping depends on what OnAssertionFailure returns; on false the function goes on and reads
    // the one pose value at the joint's offset.
    if (!isSingleDofJoint &&
        OnAssertionFailure(__FILE__, __LINE__, "isSingleDofJoint",
                           "ComputeFixedJointFrame expects a single-DoF (revolute or prismatic) joint."))
        __builtin_trap();
    // The joint's value sits at this offset in the pose, not at index j, so a valid j says nothing
    // about the pose and the offset needs its own check.
    const int offset = in.poseInfos[size_t(j)].offset;
    if (offset < 0 || offset >= int(in.pose.Size())) return std::nullopt;
    const TransformRT& L = in.linkTransforms[size_t(j)];
    // The joint origin is a point and takes the link's full transform, while the axis is a
    // direction and is only rotated.
    return FixedJointFrame{TransformPoint(L, in.restTransforms[size_t(j)].boneFromJoint.translation),
                           Rotate(L.rotation, in.joints.jointAxes[size_t(j)]), type, in.pose.data()[offset]};
}

// The arrow of the term's contribution c·q along the axis, its head, and for a revolute joint
// the circle of the moment arm |c| around the origin.
void DrawJointTermGizmo(Collector& out, const FixedJointFrame& frame, float c) {
    // The sign is kept, so the arrow can point against the axis: c = 0.05 and q = -2 give s =
    // -0.1, an arrow of length 0.1 backwards along a unit axis.
    const float s = c * frame.dofValue;
    const NdArray<float, 3> tip = Along(frame.origin, s, frame.axis);
    AddSegment(out, frame.origin, tip, kCyan);
    const NdArray<float, 3> arrow{tip[0] - frame.origin[0], tip[1] - frame.origin[1], tip[2] - frame.origin[2]};
    const float l = Length(arrow);
    // With c or q at zero the arrow has no direction to normalise, so the head is left out; a
    // revolute joint still gets its circle.
    if (l > kSmallestNormal) {
        const NdArray<float, 3> d{arrow[0] / l, arrow[1] / l, arrow[2] / l};
        // The head is a quarter of the arrow, capped at 0.02: l = 0.04 gives h = 0.01 and w =
        // 0.0035, and from l = 0.08 on h stays 0.02.
        const float h = std::min(0.02f, 0.25f * l);
        const float w = 0.35f * h;
        const NdArray<float, 3> base = Along(tip, -h, d);
        const NdArray<float, 3> p1 = Perpendicular(d);
        const NdArray<float, 3> p2 = Cross(d, p1);
        // Four barbs run from the tip back to the base, two along p1 and two along p2, so the head
        // is visible from any side. Each consecutive pair of vertices is one segment.
        const DebugDrawVertex head[8] = {{tip, kCyan}, {Along(base, w, p1), kCyan},  {tip, kCyan},
                                         {Along(base, -w, p1), kCyan}, {tip, kCyan}, {Along(base, w, p2), kCyan},
                                         {tip, kCyan}, {Along(base, -w, p2), kCyan}};
        out.AddLineVertices(head);
    }
    if (frame.jointType != ArticulatedJointType::Revolute) return;
    // The radius drops the sign of c, which shows only in the direction of the arrow.
    const float r = std::abs(c);
    // e1 and e2 span the plane perpendicular to the axis. e2 has the length of the axis, so the
    // circle is round only for a unit axis.
    const NdArray<float, 3> e1 = Perpendicular(frame.axis);
    const NdArray<float, 3> e2 = Cross(frame.axis, e1);
    constexpr float kTheta = 0.19634955f;  // 2π / 32
    const auto point = [&](int k) {
        const float cs = std::cos(float(k) * kTheta), sn = std::sin(float(k) * kTheta);
        return NdArray<float, 3>{frame.origin[0] + r * (cs * e1[0] + sn * e2[0]),
                                 frame.origin[1] + r * (cs * e1[1] + sn * e2[1]),
                                 frame.origin[2] + r * (cs * e1[2] + sn * e2[2])};
    };
    DebugDrawVertex circle[2 * kCircleSegments];
    // Segment k joins point k - 1 to point k and fills slots 2k - 2 and 2k - 1. The last one, k =
    // 32, ends at a full turn and closes the circle up to rounding.
    for (int k = 1; k <= kCircleSegments; ++k) {
        circle[2 * (k - 1)] = {point(k - 1), kCyan};
        circle[2 * (k - 1) + 1] = {point(k), kCyan};
    }
    out.AddLineVertices(circle);
}

// Scratch of the target link frames, reused from one Collect to the next.
std::vector<TransformRT>& TargetScratch(size_t count) {
    // The next call on the same thread overwrites the returned vector, so a caller must finish
    // with it first. assign resets every element, so no frame of an earlier actor remains.
    thread_local std::vector<TransformRT> scratch;
    scratch.assign(count, TransformRT{});
    return scratch;
}

}  // namespace

void DrawArticulatedTargetPose(Registry& registry, Entity e, Collector& out) {
    const int n = registry.get<CArticulatedProps>(e).value.numLinks;
    // The clamp keeps a negative link count from turning into a huge size_t.
    std::vector<TransformRT>& T = TargetScratch(size_t(std::max(n, 0)));
    Error error;
    articulated::compound::GetTargetLinkTransforms(registry, e, Span<TransformRT>(T), error);
    // an actor without targets draws nothing; the error goes no further
    if (!error.IsOK()) return;
    // Member i is paired with target frame i, and the loop ends with the shorter list. A link
    // without a mesh is skipped without shifting the frames of those after it.
    const DynamicArray<Entity>& links = registry.get<CGroupMembers>(e).actors;
    for (size_t i = 0; i < links.size() && i < T.size(); ++i) {
        const auto* surface = registry.try_get<CSurfaceMesh>(links[i]);
        if (surface == nullptr || surface->mesh == nullptr) continue;
        out.AddEdges(surface->mesh->GetActiveNodeCoordinates(), surface->mesh->GetEdgesActiveNodes(), kTargetGreen,
                     T[i]);
    }
}

// Walks each tendon's elements in routing order and joins every drawn point to the one before it.
// The points are already in world coordinates, so the collector must carry no current transform
// here, or they would be moved twice.
void DrawSpatialTendons(Registry& registry, Entity e, Collector& out) {
    const std::optional<ArticulatedInputs> in = GetInputs(registry, e);
    if (!in) return;
    for (const std::unique_ptr<Transmission>& transmission : registry.get<CTransmissions>(e).value) {
        // The cast also gives null for a null pointer, so empty entries are passed over together
        // with other kinds of transmission.
        const auto* tendon = dynamic_cast<const SpatialTendon*>(transmission.get());
        if (tendon == nullptr) continue;
        // Starting afresh for each tendon keeps a segment from joining the end of one to the start
        // of the next.
        std::optional<NdArray<float, 3>> prev;
        bool prevWasTerm = false;
        for (const RoutingElement& element : tendon->GetRoutingElements()) {
            if (element.type != RoutingElementType::Waypoint) {
                const std::optional<FixedJointFrame> F = ComputeFixedJointFrame(element.index, *in);
                // prev stays as it was, so the path bridges a skipped element and goes straight to
                // the next one drawn.
                if (!F) continue;
                out.AddSphere({F->origin, kMarkerRadius, kYellow});
                if (prev) AddSegment(out, *prev, F->origin, kCyan);
                DrawJointTermGizmo(out, *F, element.coefficient);
                prev = F->origin;
                prevWasTerm = true;
            } else {
                // For a waypoint the index names a link, not a joint, and localPosition is given
                // in that link's frame.
                if (element.index < 0 || element.index >= isize(in->linkTransforms)) continue;
                const NdArray<float, 3> p = TransformPoint(in->linkTransforms[size_t(element.index)], element.localPosition);
                out.AddSphere({p, kMarkerRadius, kOrange});
                // Purple needs a waypoint at both ends. Waypoints A and B, a joint J and a
                // waypoint C give A-B in purple, then B-J and J-C in cyan.
                if (prev) AddSegment(out, *prev, p, prevWasTerm ? kCyan : kPurple);
                prev = p;
                prevWasTerm = false;
            }
        }
    }
}

// Works like DrawSpatialTendons, but each element is a joint term, so the path runs from joint
// origin to joint origin in the order of the terms.
void DrawLinearTransmissions(Registry& registry, Entity e, Collector& out) {
    const std::optional<ArticulatedInputs> in = GetInputs(registry, e);
    if (!in) return;
    for (const std::unique_ptr<Transmission>& transmission : registry.get<CTransmissions>(e).value) {
        const auto* linear = dynamic_cast<const LinearTransmission*>(transmission.get());
        if (linear == nullptr) continue;
        std::optional<NdArray<float, 3>> prev;
        for (const LinearTransmission::Term& term : linear->GetTerms()) {
            const std::optional<FixedJointFrame> F = ComputeFixedJointFrame(term.joint, *in);
            // A term without a frame is left out and its neighbours are joined directly.
            if (!F) continue;
            out.AddSphere({F->origin, kMarkerRadius, kYellow});
            if (prev) AddSegment(out, *prev, F->origin, kCyan);
            DrawJointTermGizmo(out, *F, term.coefficient);
            prev = F->origin;
        }
    }
}

}  // namespace tavik::debug_draw_callbacks
