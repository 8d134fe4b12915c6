// The scene's articulated actor creation: the link actors, the contact switches between links that
// touch by construction, and the compound entity with its loop-closing and joint-limit constraints.
#include <scene/tavik_scene.h>
#include <scene/tavik_scene_articulated_contact.h>

#include <articulated/tavik_articulated_actor_params.h>
#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_creation.h>
#include <articulated/tavik_articulated_differentiable.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_entity_handles.h>
#include <shape/tavik_shape.h>

#include <tavik/constraint.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

namespace tavik {

namespace scene_articulated {

// Turns a parameter set and an articulated body shape into one rigid actor per link plus a
// compound actor that ties them together. The public creator corrects and validates a copy of the
// parameters, then opens a creation scope so that any later error can be undone as a whole. Inside
// it the links are built first, because the contact walk and the compound both need their handles.
// The compound's initializer then adds loop joints and joint limits, and tags the welded links
// static. Arrays are indexed by link or joint number throughout, and errors travel in the shared
// Error argument, which each step checks before working.
void AddContactEdge(std::vector<ContactNode>& nodes, std::vector<ContactEdge>& edges, int child, int parent, bool hard) {
    // The index is taken before the push, so it names the edge about to be added; both nodes store
    // the same index and the walk can cross the edge from either end.
    const int e = isize(edges);
    edges.push_back({child, parent, hard});
    nodes[size_t(child)].edges.push_back(e);
    nodes[size_t(parent)].edges.push_back(e);
}

// Runs over the joints rather than the links, so a joint that closes a loop also gives an edge. A
// joint whose parent is negative hangs on the root frame and gives none, so two links mounted
// separately on the root are not neighbours here.
void LinkContactGraph(const ArticulatedBodyShape& shape, const ArticulatedShapeInfo& info,
                      Span<const ActorHandle> links, Span<const ShapeHandle> linkShapes,
                      std::vector<ContactNode>& nodes, std::vector<ContactEdge>& edges) {
    nodes.resize(links.size());
    // Each node is overwritten with an empty edge list, but edges is only appended to. It has to
    // arrive empty, or the stored indices would sit beside stale entries.
    for (size_t i = 0; i < links.size(); ++i) nodes[i] = {links[i], linkShapes[i].value != 0, {}};
    const JointsData& joints = *shape._jointsData;
    for (size_t j = 0; j < info.jointTypes.size(); ++j)
        if (joints.parentLinks[j] >= 0)
            AddContactEdge(nodes, edges, joints.childLinks[j], joints.parentLinks[j],
                           info.jointTypes[j] == ArticulatedJointType::Hard);
}

// One pass is enough because a parent's answer is already stored when its child is reached. With
// link 0 Hard on the root, 1 Hard on 0, 2 on a moving joint on 1 and 3 Hard on 2, the result is
// true, true, false, false: link 3 is rigidly fixed, but to something that moves.
std::vector<bool> WeldedLinks(const ArticulatedShapeInfo& info) {
    std::vector<bool> welded(info.linkParents.size(), false);
    for (size_t i = 0; i < welded.size(); ++i) {
        const int parent = info.linkParents[i];
        welded[i] = info.jointTypes[i] == ArticulatedJointType::Hard && (parent < 0 || welded[size_t(parent)]);
    }
    return welded;
}

// Null comes back both for "no skin" (handle value 0, no error set) and for a refused handle, so
// callers have to look at the error and not only at the pointer.
std::shared_ptr<const Shape> LookUpSkinShape(const ContextImpl& context, const ShapeHandle& handle, Error& error) {
    if (!error.IsOK() || handle.value == 0) return nullptr;
    std::shared_ptr<const Shape> shape = context.GetShapeSharedPtr(handle, error);
    if (shape == nullptr) {
        error.SetFirstError("Invalid skin shape handle.", __FILE__, __LINE__);
        return nullptr;
    }
    // the exact classes only
    const Shape& skin = *shape;
    if (typeid(skin) != typeid(TetrahedralMeshShape) && typeid(skin) != typeid(TriangularMeshShape)) {
        error.SetFirstError("Skin shape must be a TetrahedralMeshShape or TriangularMeshShape.", __FILE__, __LINE__);
        return nullptr;
    }
    const bool skinned = shape->GetMeshSkinning() != nullptr;
    if (!skinned) {
        error.SetFirstError("Skin shape must contain skinning data (per-node weights and link indices).", __FILE__,
                            __LINE__);
        return nullptr;
    }
    return shape;
}

// NaN and finite components both give false, so a side with limits on only some axes does not
// count as open: (-inf, -inf, -0.5) is not all infinite for sign -1.
bool AllInfinite(const NdArray<float, 3>& v, float sign) {
    for (float x : v)
        if (!(std::isinf(x) && (x > 0) == (sign > 0))) return false;
    return true;
}

// The scalar limit a . L of a one-value joint; an absent side, all `open`, stays open, where the
// dot product would take 0 * inf = NaN from the components off the axis.
float ProjectedLimit(const NdArray<float, 3>& a, const NdArray<float, 3>& L, float open) {
    if (AllInfinite(L, open)) return open;
    return a[0] * L[0] + a[1] * L[1] + a[2] * L[2];
}

}  // namespace scene_articulated

Actor* SceneImpl::CreateArticulatedActor(ArticulatedActorParams const& params, Error& error) {
    const SceneGate::Entry entry = _gate.Enter("Scene::CreateArticulatedActor", error);
    if (!entry) return nullptr;
    if (!error.IsOK()) return nullptr;
    // The caller's parameters are const while AutoCorrect edits in place, so everything from here
    // on has to read the copy.
    ArticulatedActorParams copy(params);
    AutoCorrect(copy, error);
    Validate(copy, error);
    if (!error.IsOK()) return nullptr;
    std::shared_ptr<const ArticulatedBodyShape> shape = GetArticulatedShape(copy, error);
    if (!error.IsOK()) return nullptr;
    // a failure anywhere leaves nothing of the actor: links, switches, compound and constraints
    CreationScope scope(*this);
    Actor* actor = CreateArticulatedActorImpl(copy, std::move(shape), error);
    // A null actor without an error is handled as a failure too, so the scope is undone on either
    // sign.
    if (!error.IsOK() || actor == nullptr) {
        scope.Undo();
        return nullptr;
    }
    // Runs only once creation has succeeded, since the component is attached to the compound's own
    // entity. An actor without skin parameters never gets this component.
    if (copy.skin.has_value()) {
        ErrorAssert lookup;
        const entt::entity e = GetEntity(_registry, actor->GetHandle(), lookup);
        _registry.emplace<CArticulatedSkinExportParams>(
            e, CArticulatedSkinExportParams{copy.skin->boundaryElementType, copy.skin->boundarySubsampling});
    }
    return actor;
}

Actor* SceneImpl::CreateArticulatedActorImpl(ArticulatedActorParams const& params,
                                             std::shared_ptr<const ArticulatedBodyShape> shape, Error& error) {
    using namespace scene_articulated;
    if (!error.IsOK()) return nullptr;
    // Missing skin parameters become an empty handle, which the lookup answers with null and no
    // error, so the rest of the method only has to test skinShape.
    std::shared_ptr<const Shape> skinShape =
        LookUpSkinShape(*_context, params.skin.has_value() ? params.skin->shape : ShapeHandle{}, error);
    if (!error.IsOK()) return nullptr;
    const ArticulatedShapeInfo info = shape->GetArticulatedShapeInfo();
    // Tested before any link actor exists, so this refusal has nothing to clean up.
    if (skinShape != nullptr && articulated::GetReducedDofsSize(info.dofInfos) == 0) {
        error.SetFirstError("A zero-DOF articulated actor (all joints are Hard) cannot have a skin.", __FILE__,
                            __LINE__);
        return nullptr;
    }
    const size_t n = info.linkParents.size();
    std::vector<ActorHandle> handles(n);
    std::vector<ShapeHandle> shapes(n);
    // The third argument is true only without a skin: a skinned actor creates its links with
    // collision turned off.
    CreateArticulatedLinkActorsImpl(params.name.c_str(), Span<const ArticulatedLinkParams>(params.links),
                                    skinShape == nullptr, shape, params.worldFromRoot, Span<ActorHandle>(handles),
                                    Span<ShapeHandle>(shapes), error);
    if (!error.IsOK()) return nullptr;

    std::vector<ContactNode> nodes;
    std::vector<ContactEdge> edges;
    LinkContactGraph(*shape, info, Span<const ActorHandle>(handles), Span<const ShapeHandle>(shapes), nodes, edges);
    // The walk keeps references to nodes and edges, so both must be complete and outlive it. Take
    // shaped links 0, 1 and 2 with a Hard joint 0-1 and a moving joint 1-2. From 0 it switches off
    // 0-1, passes the Hard joint and switches off 0-2. From 2 it switches off 2-1 and stops there,
    // so the pair 0-2 is found from one end only.
    ContactWalk walk{*this, nodes, edges, std::vector<bool>(n, false), {}, 0};
    walk.Run(error);
    if (!error.IsOK()) return nullptr;
    return CreateArticulatedActorImpl(params, true, std::move(shape), Span<const ActorHandle>(handles),
                                      std::move(skinShape), error);
}

// Fills both output spans in link order, so entry i always belongs to link i of the shape. All
// three spans must have exactly one entry per link, which is checked before the first actor is
// made.
void SceneImpl::CreateArticulatedLinkActorsImpl(std::string_view name, Span<ArticulatedLinkParams const> links,
                                                bool enableCollidingLinks,
                                                std::shared_ptr<const ArticulatedBodyShape> shape,
                                                TransformRT const& worldFromRoot, Span<ActorHandle> outLinkHandles,
                                                Span<ShapeHandle> outLinkShapes, Error& error) {
    if (shape == nullptr) error.SetFirstError("Requires an articulated shape", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const ArticulatedShapeInfo info = shape->GetArticulatedShapeInfo();
    const size_t n = info.linkParents.size();
    if (links.size() != n)
        error.SetFirstError("Incorrect number of link params. Expected one per link in the articulated shape.",
                            __FILE__, __LINE__);
    if (outLinkHandles.size() != n)
        error.SetFirstError("Output array is the wrong length. Expected one entry per link.", __FILE__, __LINE__);
    if (outLinkShapes.size() != n)
        error.SetFirstError("Output shape array is the wrong length. Expected one entry per link.", __FILE__,
                            __LINE__);
    if (!error.IsOK()) return;
    const std::string articulation = name.empty() ? std::string("unnamed_articulation") : std::string(name);
    const std::vector<bool> welded = scene_articulated::WeldedLinks(info);
    for (size_t i = 0; i < n; ++i) {
        const ArticulatedLinkParams& link = links[i];
        // The handle is recorded even when it is empty; the contact graph later reads value 0 as a
        // link without a shape.
        outLinkShapes[i] = link.shape;
        RigidActorParams rigid;
        rigid.layer = link.layer;
        rigid.colliderType = link.colliderType;
        rigid.contact = link.contact;
        rigid.hasGravity = link.hasGravity;
        rigid.density = link.density;
        rigid.mass = link.mass;
        rigid.centerOfMass = link.centerOfMass;
        rigid.momentOfInertia = link.momentOfInertia;
        rigid.boundaryElementType = link.boundaryElementType;
        rigid.boundarySubsampling = link.boundarySubsampling;
        // The link transforms are relative to the articulation's root, so composing with
        // worldFromRoot gives each link its starting pose in the world.
        rigid.worldFromLocal = Compose(worldFromRoot, info.linkTransforms[i]);
        // A link without a name is called after its index. Link 2 of an articulation "arm" becomes
        // "arm/link_2", and with no articulation name either, "unnamed_articulation/link_2".
        const std::string linkName =
            info.linkNames[i].empty() ? "link_" + std::to_string(i) : std::string(info.linkNames[i].c_str());
        rigid.name = (articulation + "/" + linkName).c_str();
        std::shared_ptr<const Shape> linkShape = _context->GetShapeSharedPtr(link.shape, error);
        // An empty handle is allowed and gives a link without a shape; only a set handle that
        // finds nothing is an error.
        if (link.shape.value != 0 && linkShape == nullptr) {
            error.SetFirstError(
                "Articulated link shape must be empty or refer to an existing ShapeHandle in this Context.", __FILE__,
                __LINE__);
            return;
        }
        // Collision is off for welded links whatever the caller asked for, and off for every link
        // when enableCollidingLinks is false.
        Actor* actor =
            CreateRigidActorImpl(rigid, true, enableCollidingLinks && !welded[i], std::move(linkShape), error);
        // Links made before the failure are left standing here; the caller's creation scope
        // removes them.
        if (!error.IsOK()) return;
        outLinkHandles[i] = actor->GetHandle();
    }
}

Actor* SceneImpl::CreateArticulatedActorImpl(ArticulatedActorParams const& params, bool initSkin,
                                             std::shared_ptr<const ArticulatedBodyShape> shape,
                                             Span<ActorHandle const> linkHandles,
                                             std::shared_ptr<Shape const> skinShape, Error& error) {
    if (!error.IsOK()) return nullptr;
    ActorKindCreation kind;
    kind.actorObjectFirst = true;
    // the links' compound island holds it
    kind.ownIsland = false;
    // The initializer captures this frame's arguments by reference, so it must run before
    // CreateActorImpl returns and must not be stored. The compound comes first because the loop
    // joints and limits attach components to its entity. Both of those helpers return at once on
    // an error, so one check after them covers all three calls.
    kind.initialize = [&](entt::registry& registry, entt::entity e, Error& initError) {
        articulated::compound::InitArticulatedBodyActor(registry, e, params, initSkin, shape, skinShape, linkHandles,
                                                        initError);
        CreateArticulatedActorCycleJointsImpl(params, shape, e, linkHandles, initError);
        CreateArticulatedActorJointLimitsImpl(e, params, shape, initError);
        if (!initError.IsOK()) return;
        const std::vector<bool> welded = scene_articulated::WeldedLinks(shape->GetArticulatedShapeInfo());
        // The link actors already exist as separate entities, so the static tag is put on them
        // afterwards. emplace_or_replace accepts a link that carries the tag already.
        for (size_t i = 0; i < linkHandles.size(); ++i) {
            if (!welded[i]) continue;
            ErrorAssert lookup;
            registry.emplace_or_replace<TagStaticActor>(GetEntity(registry, linkHandles[i], lookup));
        }
        if (registry.ctx().contains<TagDifferentiableScene>())
            articulated::compound::InitDifferentiableActor(registry, e, initError);
    };
    return CreateActorImpl(kind, error);
}

void SceneImpl::CreateArticulatedActorCycleJointsImpl(ArticulatedActorParams const& params,
                                                      std::shared_ptr<const ArticulatedBodyShape> shape,
                                                      entt::entity articulatedEntity,
                                                      Span<ActorHandle const> linkHandles, Error& error) {
    // Joints 0 to n-1 each lead to the link of the same index, and those from n on close loops.
    // With 4 links and 5 joints, only joint 4 becomes a constraint, using params.cycles[0], so
    // cycles needs J - n entries.
    if (!error.IsOK()) return;
    const ArticulatedShapeInfo info = shape->GetArticulatedShapeInfo();
    const JointsData& joints = *shape->_jointsData;
    const size_t J = info.jointTypes.size(), n = linkHandles.size();
    if (J < n) {
        error.SetFirstError("Array size mismatch", __FILE__, __LINE__);
        return;
    }
    // Without loops the component is not added at all, so code looking for it has to cope with its
    // absence.
    if (J == n) return;
    std::vector<ConstraintHandle>& cycles = _registry.emplace<CArticulatedCycleJoints>(articulatedEntity).value;
    cycles.reserve(J - n);
    for (size_t j = n; j < J; ++j) {
        const int p = joints.parentLinks[j], c = joints.childLinks[j];
        RigidSphericalJointConstraintParams joint;
        joint.stiffness = params.cycles[j - n].stiffness;
        joint.damping = 0;
        joint.saturation = -1;
        joint.actorA = linkHandles[size_t(p)];
        joint.actorB = linkHandles[size_t(c)];
        // the joint's origin in the child's frame, and the same point in the parent's frame at rest
        joint.localPosB = Inverse(info.jointFromChildLink[j]).translation;
        // The child's point goes to the root frame and from there into the parent's frame, so both
        // anchors coincide at rest and the joint starts without error. With unrotated links, the
        // child at (2, 0, 0), the parent at (1, 0, 0) and localPosB (-0.5, 0, 0), inRoot is (1.5,
        // 0, 0) and localPosA is (0.5, 0, 0).
        const NdArray<float, 3> inRoot = TransformPoint(info.linkTransforms[size_t(c)], joint.localPosB);
        joint.localPosA = TransformPoint(Inverse(info.linkTransforms[size_t(p)]), inRoot);
        Constraint* constraint = CreateRigidSphericalJointConstraint(joint, error);
        if (!error.IsOK() || constraint == nullptr) return;
        cycles.push_back(constraint->GetHandle());
    }
}

void SceneImpl::CreateArticulatedActorJointLimitsImpl(entt::entity articulatedEntity,
                                                      ArticulatedActorParams const& params,
                                                      std::shared_ptr<const ArticulatedBodyShape> shape, Error& error) {
    using namespace scene_articulated;
    if (!error.IsOK()) return;
    // Added even when no limit follows, so an actor that got this far has the list, possibly
    // empty.
    std::vector<Constraint*>& limits = _registry.emplace<CArticulatedJointLimits>(articulatedEntity).value;
    limits.reserve(params.joints.size());
    const ArticulatedShapeInfo info = shape->GetArticulatedShapeInfo();
    // Returns only if both arrays are empty. Past this point each of them is indexed by joint, so
    // both need an entry for every joint in params.joints.
    if (info.jointMinLimits.empty() && info.jointMaxLimits.empty()) return;
    const ActorHandle actor = MakeHandle<ActorHandle>(_handle, articulatedEntity);
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < params.joints.size() && error.IsOK(); ++i) {
        const NdArray<float, 3>& l = info.jointMinLimits[i];
        const NdArray<float, 3>& u = info.jointMaxLimits[i];
        // A joint open on both sides costs no constraint.
        if (AllInfinite(l, -1) && AllInfinite(u, 1)) continue;
        const ArticulatedJointType t = info.jointTypes[i];
        // Relies on Hard being the highest valid enumerator; a type added after it would be
        // refused here.
        if (int(t) > int(ArticulatedJointType::Hard)) {
            error.SetFirstError("Invalid articulated joint type", __FILE__, __LINE__);
            return;
        }
        // Limits given for these two types are ignored without an error.
        if (t == ArticulatedJointType::Free || t == ArticulatedJointType::Hard) continue;
        const ArticulatedJointParams& joint = params.joints[i];
        Constraint* constraint = nullptr;
        // a refused limit (bad parameters, no room) fails the whole actor, which the caller undoes
        if (t == ArticulatedJointType::Spherical) {
            Articulated3dRotationRangeConstraintParams range;
            range.stiffness = joint.limitStiffness;
            range.damping = joint.limitDamping;
            range.saturation = -1;
            range.actor = actor;
            range.jointIndex = int32_t(i);
            range.minValues = l;
            range.maxValues = u;
            constraint = CreateArticulated3dRotationRangeConstraint(range, error);
        } else {
            const NdArray<float, 3>& a = info.jointAxes[i];
            // The limit vectors are projected on the joint axis, and a negative axis swaps the
            // ends, hence the sorting below. With l = (0, 0, -0.5) and u = (0, 0, 1.2), axis (0,
            // 0, 1) gives -0.5 and 1.2, while axis (0, 0, -1) gives 0.5 and -1.2, sorted to -1.2
            // and 0.5.
            const float lo = ProjectedLimit(a, l, -kInf), hi = ProjectedLimit(a, u, kInf);
            float minValue = std::min(lo, hi), maxValue = std::max(lo, hi);
            // With neither end finite there is nothing to hold, so the joint is skipped. One
            // finite end is enough for a constraint, whose other end is then set to infinity.
            if (!std::isfinite(minValue)) {
                if (!std::isfinite(maxValue)) continue;
                minValue = -kInf;
            }
            if (!std::isfinite(maxValue)) maxValue = kInf;
            ArticulatedSingleDofRangeConstraintParams range;
            range.stiffness = joint.limitStiffness;
            range.damping = joint.limitDamping;
            range.saturation = -1;
            range.actor = actor;
            range.jointIndex = int32_t(i);
            range.dofIndex = 0;
            range.minValue = minValue;
            range.maxValue = maxValue;
            constraint = CreateArticulatedSingleDofRangeConstraint(range, error);
        }
        if (!error.IsOK() || constraint == nullptr) return;
        // The list holds plain pointers, so these constraints must not be destroyed apart from the
        // actor; DestroyConstraint looks through this list and refuses them.
        limits.push_back(constraint);
    }
}

}  // namespace tavik
