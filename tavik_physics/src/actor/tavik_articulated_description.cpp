/*
 * Reads the components of a live articulated actor and fills a parameter record from them. The
 * shape's info supplies the tree, the frames and the joints, the group's members supply the
 * per-link data, and the actor's own components supply the friction, inertia and root transform.
 * Link i and joint i are built in the same pass because they share an index in all of these
 * arrays; cycle joints follow, and the joint velocities come last.
 */
#include <actor/tavik_articulated_description.h>

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_pose.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_scene.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>

#include <tavik/actor.h>

#include <cmath>
#include <vector>

namespace tavik::articulated {

namespace articulated_description {

// True only when all three components are infinite, of either sign; a NaN counts as not infinite.
bool AllInfinite(const NdArray<float, 3>& v) {
    return std::isinf(v[0]) && std::isinf(v[1]) && std::isinf(v[2]);
}

}  // namespace articulated_description

ArticulatedActorParams DescribeArticulatedActor(const SceneImpl& scene, entt::entity actor, Error& error) {
    using namespace articulated_description;
    ArticulatedActorParams params;
    if (!error.IsOK()) return params;
    const entt::registry& registry = scene.GetRegistry();
    // The validity test must come first: a registry may not be asked for the components of an
    // invalid entity.
    if (!registry.valid(actor) || !registry.all_of<TagArticulatedActor, CArticulatedBodyShape, CGroupMembers>(actor)) {
        error.SetFirstError("Actor is null or not an articulated body", __FILE__, __LINE__);
        return params;
    }
    const ArticulatedShapeInfo info = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    const auto& links = registry.get<CGroupMembers>(actor).actors;
    const auto& friction = registry.get<CArticulatedJointFrictionParams>(actor).value;
    const auto& inertia = registry.get<CArticulatedInertiaParams>(actor).value;
    const size_t L = links.size();
    params.name = registry.get<CActorInfo>(actor).name.c_str();
    params.worldFromRoot = registry.get<CRootTransform>(actor).worldFromLocal;
    const SceneHandle handle = GetSceneHandle(registry);
    for (size_t i = 0; i < L; ++i) {
        const entt::entity e = links[i];
        const Actor* object = scene.GetActor(MakeHandle<ActorHandle>(handle, e));
        ArticulatedLinkParams link;
        link.name = info.linkNames[i];
        link.parentLink = info.linkParents[i];
        link.parentJointFromLink = info.jointFromChildLink[i];
        if (object != nullptr) {
            // `noShape` and `contact` are local, so a link whose shape or contact parameters
            // cannot be read does not fail the whole description.
            Error noShape;
            link.shape = object->GetShape(noShape);
            const std::string_view layer = object->GetContactLayer();
            link.layer.assign(layer.data(), layer.size());
            link.colliderType = object->GetColliderType();
            Error contact;
            link.contact = object->GetContactParams(contact);
        }
        link.hasGravity = registry.all_of<TagUseGravity>(e);
        // Without a body of positive mass the three mass fields keep the record's defaults.
        if (const auto* body = registry.try_get<CRigidBodyInertia>(e); body != nullptr && body->mass > 0) {
            const auto& I = body->inertia;
            link.mass = body->mass;
            link.centerOfMass = NdArray<float, 3>{body->centerOfMass[0], body->centerOfMass[1], body->centerOfMass[2]};
            // The tensor is symmetric, so its upper triangle is enough, row by row: xx, xy, xz,
            // yy, yz, zz.
            link.momentOfInertia = NdArray<float, 6>{I[0][0], I[0][1], I[0][2], I[1][1], I[1][2], I[2][2]};
        }
        ArticulatedJointParams joint;
        joint.name = info.jointNames[i];
        joint.type = info.jointTypes[i];
        joint.parentLinkFromJoint = info.parentLinkFromJoint[i];
        joint.axis = info.jointAxes[i];
        if (i < friction.size()) joint.friction = friction[i];
        if (i < inertia.size() && inertia[i] != 0) joint.inertia = inertia[i];
        // A limit is written whole if one component is not infinite: {-1, inf, inf} is kept, {inf,
        // inf, inf} leaves the field at its default.
        if (!AllInfinite(info.jointMinLimits[i])) joint.minLimit = info.jointMinLimits[i];
        if (!AllInfinite(info.jointMaxLimits[i])) joint.maxLimit = info.jointMaxLimits[i];
        params.links.emplace_back(std::move(link));
        params.joints.emplace_back(std::move(joint));
    }
    for (size_t j = 0; j < info.cycleJointLinks.size(); ++j) {
        ArticulatedCycleJointParams cycle;
        cycle.childLink = info.cycleJointLinks[j][0];
        cycle.parentLink = info.cycleJointLinks[j][1];
        // The frames of the cycle joints follow those of the L tree joints: with L = 3, cycle j =
        // 1 reads entry 4.
        cycle.jointFromChildLink = info.jointFromChildLink[L + j];
        params.cycles.emplace_back(cycle);
    }
    const int D = registry.get<CArticulatedProps>(actor).value.reducedDofDim;
    // The buffer starts at zero and is sized by the reduced DoF count; an error from the read
    // stays in `readError`.
    std::vector<float> velocities(size_t(D), 0.0f);
    Error readError;
    compound::GetArticulatedJointVelocities(registry, actor, Span<float>(velocities), readError);
    params.jointVelocities.emplace(velocities.begin(), velocities.end());
    return params;
}

}  // namespace tavik::articulated
