/*
 * Turns a set of rigid links and a shape into one articulated actor that is solved in reduced
 * joint coordinates. InitArticulatedBodyActor makes the actor a compound, attaches the links,
 * derives the sizes L, D and P and allocates the state from them, then has InitFullDofProblem
 * build the full system over the links' DoFs before the dense reduced system is enabled on top.
 * The links leave the solver and integrator on their own account, and the start pose and
 * velocities come last, once the storage and any skin exist. RebuildAfterRestore recomputes the
 * state that follows from a restored pose, using the same chain of links, Jacobians and skin.
 */
#include <articulated/tavik_articulated_creation.h>

#include <world/tavik_actor_checks.h>
#include <world/tavik_discretization_components.h>
#include <articulated/tavik_articulated_assembly.h>
#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_pose.h>
#include <articulated/tavik_articulated_skin.h>
#include <articulated/tavik_articulated_skin_contact.h>
#include <articulated/tavik_articulated_step.h>
#include <articulated/tavik_transmission.h>
#include <constraint/tavik_compound.h>
#include <constraint/tavik_compound_layout.h>
#include <constraint/tavik_constraint_scatter.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>

#include <tavik_core/articulated_body/articulated_kinematics.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>
#include <vector>

namespace tavik::articulated::compound {

namespace articulated_creation {

using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
using Graph = tavik::Graph<int, int, DynamicArray>;

// Filled explicitly rather than relying on Resize to clear the memory. The count is multiplied as
// size_t, so a large n does not overflow int; n = 0 gives an empty matrix.
Dense ZeroDense(int n) {
    Dense m;
    m.Resize(n, n);
    std::fill_n(m.data(), size_t(n) * size_t(n), 0.0f);
    return m;
}

// numLinear and numAngular of a joint's pose entries (a quaternion takes 4).
ArticulatedPoseInfo PoseEntries(ArticulatedJointType type, int offset) {
    switch (type) {
        case ArticulatedJointType::Free: return {offset, 3, 4};
        case ArticulatedJointType::Prismatic: return {offset, 1, 0};
        case ArticulatedJointType::Revolute: return {offset, 0, 1};
        case ArticulatedJointType::Spherical: return {offset, 0, 4};
        // Other joint types take no pose entries, so the next joint starts at the same offset.
        default: return {offset, 0, 0};
    }
}

// The pattern a member contributes to the full problem: its own, or a dense block of its DoFs for
// a rigid link, whose 6 x 6 block is dense and has no pattern component.
void AppendMemberPattern(const entt::registry& registry, entt::entity member, std::vector<NdArray<int, 2>>& pairs) {
    // Position of the member's first DoF in the group; local pattern coordinates are shifted by
    // it, so (0, 2) at offset 6 becomes (6, 8).
    const int offset = registry.get<CDofOffset>(member).dofsOffset;
    // Checked before the full pattern because an articulated actor carries both, and the reduced
    // one is the one whose size matches its dofsSize.
    if (const auto* reduced = registry.try_get<CReducedSparsityPattern>(member)) {
        AppendNonZeroCoordinates(pairs, *reduced, offset);
    } else if (const auto* full = registry.try_get<CFullSparsityPattern>(member)) {
        AppendNonZeroCoordinates(pairs, *full, offset);
    } else {
        // For a rigid link with 6 DoFs at offset 12 this adds the 36 pairs of rows and columns 12
        // to 17.
        const int n = registry.get<CActorDofInfo>(member).dofsSize;
        AppendNonZeroCoordinates(pairs, MakeDenseSparsityGraph(n, n), offset);
    }
}

}  // namespace articulated_creation

// Builds the full-coordinate pattern and matrix from the members and their constraints. It can be
// run again on the same actor: the pattern, the constraint storage and the solver matrices are
// replaced rather than added to.
void InitFullDofProblem(entt::registry& registry, entt::entity actor) {
    using namespace articulated_creation;
    const CGroupMembers& members = registry.get<CGroupMembers>(actor);
    // Comes first because AppendMemberPattern shifts patterns by the members' DoF offsets.
    tavik::compound::UpdateDofInfo(registry, actor, members, 0, 0, 0, 0);
    CCompoundConstraintSnle* constraintSnle = registry.try_get<CCompoundConstraintSnle>(actor);
    // The constraint system keeps its own storage but is left out of the solver; its entries are
    // merged into the full pattern below.
    if (constraintSnle != nullptr) constraintSnle->useInSolver = false;

    std::vector<NdArray<int, 2>> pairs;
    pairs.reserve(4096);
    for (entt::entity member : members.actors) AppendMemberPattern(registry, member, pairs);
    if (!members.constraints.empty()) {
        TAVIK_ASSERT(constraintSnle != nullptr, "A compound with constraints should have CCompoundConstraintSnle");
        std::vector<NdArray<int, 2>> constraintPairs;
        for (entt::entity c : members.constraints) {
            // A constraint without a sparsity cache adds nothing to either pattern.
            const auto* cache = registry.try_get<CConstraintGlobalSparsityCache>(c);
            if (cache == nullptr) continue;
            // A constraint couples all of its DoFs with one another, so 12 DoFs give 144 pairs.
            // Constraints that share DoFs produce repeated pairs, which are passed on as they are.
            for (int r : cache->globalDofs)
                for (int col : cache->globalDofs) constraintPairs.push_back({r, col});
        }
        // Must come before the std::move below, which empties constraintPairs.
        pairs.insert(pairs.end(), constraintPairs.begin(), constraintPairs.end());
        if (constraintSnle != nullptr) {
            Graph constraintGraph = MakeSparsityGraph(std::move(constraintPairs), std::nullopt);
            // Read before the graph is moved into the matrix. The residual and the matrix both
            // take their size from it, so they agree.
            const int rows = constraintGraph.NumNodes();
            // Cleared first, so that a repeated call leaves one residual and one matrix instead of
            // stacking up old ones.
            constraintSnle->residuals.clear();
            constraintSnle->residuals.emplace_back(0, InteractionSnle::Vector());
            constraintSnle->residuals.back().second.Resize(rows, 1);
            std::fill_n(constraintSnle->residuals.back().second.data(), rows, 0.0f);
            constraintSnle->dresiduals.clear();
            constraintSnle->dresiduals.push_back(
                {0, 0, OwningMatrixVariant<float>(SparseMatrix<float>(rows, std::move(constraintGraph))), std::nullopt});
        }
    }
    // Sum over the members, for example 30 for five rigid links of 6 DoFs. It is passed to
    // MakeSparsityGraph explicitly, so the pattern's size does not depend on which DoFs appear in
    // the pairs.
    int fullDofs = 0;
    for (entt::entity member : members.actors) fullDofs += registry.get<CActorDofInfo>(member).dofsSize;
    CFullSparsityPattern& full = registry.emplace_or_replace<CFullSparsityPattern>(actor);
    static_cast<Graph&>(full) = MakeSparsityGraph(std::move(pairs), fullDofs);

    // An actor without DoFs gets the pattern but no CActorSnle; InitArticulatedBodyActor asserts
    // exactly that for D < 1.
    if (registry.get<CActorDofInfo>(actor).dofsSize >= 1) {
        SparseMatrix<float> fullMatrix(fullDofs, static_cast<const Graph&>(full));
        if (CActorSnle* snle = registry.try_get<CActorSnle>(actor)) {
            TAVIK_ASSERT(snle->UseReduced(), "Expected reduced SNLE to be enabled.");
            // Rebuild of an existing system: the reduced size and both preconditioner types are
            // taken from the old component, while the matrices start again from the new pattern
            // and from zeros.
            const int n = snle->reducedResidual.Rows();
            registry.replace<CActorSnle>(actor, OwningMatrixVariant<float>(std::move(fullMatrix)),
                                         OwningMatrixVariant<float>(ZeroDense(n)), snle->fullPreconditionerType,
                                         snle->reducedPreconditionerType);
        } else {
            // First build: just the full matrix is given. InitArticulatedBodyActor enables the
            // reduced part afterwards.
            registry.emplace<CActorSnle>(actor, OwningMatrixVariant<float>(std::move(fullMatrix)));
        }
        // Keeps weights that are already there when the problem is rebuilt.
        registry.get_or_emplace<CActorConvergenceWeights>(actor);
    }
}

// The order of the steps matters, since later ones read components that earlier ones emplaced.
// `links` must be in the shape's link order, because link j, its parent entry and its centre of
// mass are matched by index. `emplace` expects the component to be absent, so this runs once per
// actor; `replace` is used for what InitCompoundActor has already added.
void InitArticulatedBodyActor(entt::registry& registry, entt::entity actor, const ArticulatedActorParams& params,
                              bool withSkinContact, std::shared_ptr<const ArticulatedBodyShape> shape,
                              std::shared_ptr<const Shape> skinShape, Span<const ActorHandle> links, Error& error) {
    using namespace articulated_creation;
    if (!error.IsOK()) return;
    if (params.skin.has_value()) ValidateContactParams(params.skin->contact, error);
    InitCompoundActor(registry, actor, error);
    if (!error.IsOK()) return;
    TAVIK_ASSERT((registry.valid(actor) && registry.all_of<TagCompoundActor, CGroupMembers>(actor)),
                 "Not a valid compound");

    registry.get<CGroupMembers>(actor).actors.reserve(links.size());
    for (const ActorHandle handle : links) {
        // A link that cannot be resolved or added is treated as a programming error and asserted,
        // not reported through `error`.
        ErrorAssert linkError;
        AddActorToCompound(registry, actor, GetEntity(registry, handle, linkError), linkError);
    }
    registry.replace<CActorInfo>(actor, CActorInfo{std::string(params.name.c_str()), ActorType::Articulated});
    registry.emplace<TagArticulatedActor>(actor);
    TAVIK_ASSERT(registry.all_of<CDofOffset>(actor), "Expected InitCompoundActor to add CDofOffset already");

    CRootTransform& root = registry.emplace<CRootTransform>(actor);
    // The three root transforms start equal, so the root shows no motion in the first step.
    root.worldFromLocal = root.worldFromLocalPrev = root.worldFromLocalStageStart = params.worldFromRoot;
    registry.emplace<CTimeIntegratorState>(actor);
    registry.emplace<CDirichletBC<float>>(actor);
    registry.emplace<CExternalForces>(actor);
    registry.emplace<CConvergenceStatus>(actor);
    registry.emplace<CArticulatedBodyShape>(actor).shape = shape;
    transmission::EmplaceTransmissions(registry, actor);
    const ArticulatedShapeInfo info = shape->GetArticulatedShapeInfo();

    DynamicArray<ArticulatedPoseInfo>& poseInfos = registry.emplace<CArticulatedJointPoseInfo>(actor).value;
    poseInfos.reserve(info.jointTypes.size());
    // Running offset of the joints in the reduced pose. Free, revolute and spherical joints in
    // this order get the offsets 0, 7 and 8, and P becomes 12.
    int poseOffset = 0;
    for (const ArticulatedJointType type : info.jointTypes) {
        poseInfos.emplace_back(PoseEntries(type, poseOffset));
        poseOffset += poseInfos.back().GetSize();
    }
    const CGroupMembers& members = registry.get<CGroupMembers>(actor);
    const int L = isize(members.actors);
    const int P = GetReducedPoseSize(Span<const ArticulatedPoseInfo>(poseInfos));
    const int D = GetReducedDofsSize(info.dofInfos);
    // Links, full DoFs (6 per link), full pose entries (7 per link), reduced DoFs and reduced pose
    // entries. Three links on a free joint and two revolutes give {3, 18, 21, 8, 9}.
    registry.emplace<CArticulatedProps>(actor).value = {L, 6 * L, 7 * L, D, P};

    std::vector<ArticulatedJointFrictionParams> friction(info.dofInfos.size());
    std::vector<float> inertia(info.dofInfos.size(), 0.0f);
    // Both lists have one entry per joint of the shape. Joints without parameters keep default
    // friction and zero inertia, and surplus parameters are ignored.
    for (size_t i = 0; i < params.joints.size() && i < friction.size(); ++i) {
        friction[i] = params.joints[i].friction;
        inertia[i] = params.joints[i].inertia.value_or(0.0f);
    }
    registry.emplace<CArticulatedJointFrictionParams>(actor).value = std::move(friction);
    registry.emplace<CArticulatedInertiaParams>(actor).value = std::move(inertia);
    DynamicArray<int>& parents = registry.emplace<CArticulatedParents>(actor).value;
    parents.assign(info.linkParents.begin(), info.linkParents.end());

    // The rest transforms are expressed between centres of mass rather than link origins, so the
    // centres must be collected from the attached links first.
    std::vector<NdArray<float, 3>> centers;
    centers.reserve(size_t(L));
    for (entt::entity link : members.actors) {
        const Simd<float, 4>& c = registry.get<CRigidBodyInertia>(link).centerOfMass;
        centers.push_back({c[0], c[1], c[2]});
    }
    const JointsData& joints = *shape->_jointsData;
    registry.emplace<CArticulatedRestTransforms>(actor).value =
        CreateRestTransforms(centers, joints.childLinks, joints.parentLinks, info.jointFromChildLink,
                             info.parentLinkFromJoint);

    // Sized once, here: the links get views into this memory further down, and a later resize
    // could leave them dangling.
    registry.emplace<CArticulatedFullPose>(actor).value.Resize(7 * L);
    std::fill_n(registry.get<CArticulatedFullPose>(actor).value.data(), 7 * L, 0.0f);
    // Gives the storage its size and defined contents. Four zeros are not a valid rotation, so the
    // current and previous poses receive the proper zero position at the end.
    const auto zeroPose = [P](ArticulatedPose& pose) {
        pose.value.Resize(P);
        std::fill_n(pose.value.data(), P, 0.0f);
    };
    zeroPose(registry.emplace<CArticulatedReducedPose<TimeStep::Current>>(actor));
    zeroPose(registry.emplace<CArticulatedReducedPose<TimeStep::Previous>>(actor));
    zeroPose(registry.emplace<CArticulatedReducedPose<TimeStep::StageStart>>(actor));
    registry.emplace<CIntegrationArticulatedReducedPose>(actor);
    registry.emplace<CIntegrationStep<CIntegrationArticulatedReducedPose>>(actor, P);
    // One row per full DoF and one column per reduced DoF, so it maps joint velocities to the
    // velocities of the links.
    registry.emplace<CArticulatedJacobian>(actor).value = CreateJacobianStorage(6 * L, D);
    const TransformRT identity{};
    registry.emplace<CArticulatedJointTransforms<TimeStep::Current>>(actor).value.assign(size_t(L), identity);
    registry.emplace<CArticulatedJointTransforms<TimeStep::StageStart>>(actor).value.assign(size_t(L), identity);
    registry.emplace<CArticulatedJointVels<TimeStep::Current>>(actor).value.resize(size_t(L));
    registry.emplace<CArticulatedJointVels<TimeStep::Previous>>(actor).value.resize(size_t(L));
    registry.emplace<CArticulatedJointVels<TimeStep::StageStart>>(actor).value.resize(size_t(L));
    registry.emplace<CIntegrationArticulatedJointVels>(actor).value.resize(size_t(L));
    registry.emplace<CIntegrationStep<CIntegrationArticulatedJointVels>>(actor).value.resize(size_t(L));
    registry.emplace<CArticulatedLinkTransforms<TimeStep::Current>>(actor).value.assign(size_t(L), identity);
    registry.emplace<CArticulatedLinkTransforms<TimeStep::StageStart>>(actor).value.assign(size_t(L), identity);

    // Set before InitFullDofProblem, which reads the actor's dofsSize to decide whether a solver
    // system is needed. From here on the actor counts D reduced DoFs, not 6 per link.
    registry.replace<CActorDofInfo>(actor, CActorDofInfo{D, P});
    InitFullDofProblem(registry, actor);
    registry.emplace<CReducedSparsityPattern>(actor, CReducedSparsityPattern{MakeDenseSparsityGraph(D, D)});
    if (D < 1) {
        TAVIK_ASSERT(!registry.all_of<CActorSnle>(actor), "Articulated actors with no DoFs should not have CActorSnle.");
    } else {
        // Needs the CActorSnle that InitFullDofProblem has just emplaced. Later rebuilds assert
        // that the reduced part is enabled.
        registry.get<CActorSnle>(actor).EnableReduced(OwningMatrixVariant<float>(ZeroDense(D)));
    }

    const SceneHandle scene = GetSceneHandle(registry);
    std::vector<ActorHandle>& bones = registry.emplace<CBoneHandles>(actor).value;
    bones.reserve(size_t(L));
    // Same order as the members, so bone j is link j.
    for (entt::entity link : members.actors) bones.push_back(MakeHandle<ActorHandle>(scene, link));

    // Lists for each link the reduced DoFs that move it, those of its own joint and of its
    // ancestors. In a chain of a free joint and two revolutes, link 0 has 6 columns and link 2 has
    // 8, so the blocks stay smaller than 6 x D near the root.
    const std::vector<std::vector<int>> bonesToDofs = CreateBonesToReducedDofsMap(info.linkParents, info.dofInfos);
    const CArticulatedFullPose& fullPose = registry.get<CArticulatedFullPose>(actor);
    for (int j = 0; j < L; ++j) {
        const entt::entity link = members.actors[size_t(j)];
        registry.emplace<TagArticulatedLinkActor>(link);
        registry.emplace<CArticulatedEntity>(link, CArticulatedEntity{actor});
        // A view of the actor's full pose, not a copy, so the link sees new values as soon as the
        // kinematics write them.
        registry.emplace<CArticulatedFullPoseRef>(
            link, CArticulatedFullPoseRef{ConstVectorView(fullPose.value.data(), fullPose.value.Rows())});
        CArticulatedRigidJacobian& block = registry.emplace<CArticulatedRigidJacobian>(link);
        block.dofs = bonesToDofs[size_t(j)];
        block.J.Resize(6, isize(block.dofs));
        std::fill_n(block.J.data(), 6 * block.dofs.size(), 0.0f);
        // The link's DoFs are part of the actor's system, so solving them separately as well would
        // count them twice.
        if (CActorSnle* linkSnle = registry.try_get<CActorSnle>(link)) linkSnle->useInSolver = false;
        // The link's motion follows from the reduced pose, so it must not be integrated as a free
        // rigid body. `remove` accepts links that lack these components.
        registry.remove<CIntegrationRigidStates, CRigidPoseStep>(link);
    }

    registry.emplace<CArticulatedAssemblyScratch>(actor);
    EmplaceContactLayer(registry, actor, params.skin.has_value() ? params.skin->layer.c_str() : "");
    registry.emplace<CColliderInfo>(actor).type = ColliderType::None;
    if (skinShape != nullptr) {
        InitSkinnedMesh(registry, actor, actor, skinShape, error);
        if (withSkinContact && error.IsOK()) {
            // Dereferenced without a check: a caller that asks for skin contact must also supply
            // params.skin.
            const ArticulatedSkinParams& skin = *params.skin;
            // The discretization comes before the collision setup, which needs its sample count.
            const int numSamples = InitDiscretizationSkinMesh(registry, actor, *skinShape, skin.boundarySubsampling,
                                                              skin.boundaryElementType, error);
            const ContactPartitionStrategy strategies[] = {ContactPartitionStrategy::Skinning};
            if (error.IsOK())
                InitCollidingSkinMesh(registry, actor, actor, *skinShape,
                                      Span<const ContactPartitionStrategy>(strategies), skin.contact, numSamples);
        }
        // A skin failure ends the setup before the start pose and velocities are set, so the
        // caller has to look at `error` before using the actor.
        if (!error.IsOK()) return;
    }

    // every joint at its zero position: identity quaternions
    alignas(16) std::byte buffer[1024];
    FiloAllocator scratch(buffer, sizeof(buffer));
    VectorXf zeros(&scratch);
    zeros.Resize(D);
    std::fill_n(zeros.data(), D, 0.0f);
    CArticulatedReducedPose<TimeStep::Current>& current = registry.get<CArticulatedReducedPose<TimeStep::Current>>(actor);
    // Zeros are converted from DoF layout instead of being written into the pose directly: three
    // zero DoFs of a spherical joint become the four entries of the identity quaternion.
    ConvertDofsToPose(info.jointTypes, info.dofInfos, Span<const ArticulatedPoseInfo>(poseInfos),
                      ConstVectorView(zeros.data(), D), VectorView(current.value.data(), P));
    // Previous equals current, so the difference between the two poses shows no motion at the
    // start.
    std::copy_n(current.value.data(), P,
                registry.get<CArticulatedReducedPose<TimeStep::Previous>>(actor).value.data());
    // The links follow the pose, the skin follows the links and the contact geometry follows the
    // skin, so these three calls cannot be reordered.
    UpdateLinksFromReducedPose(registry, actor, members);
    ResolveSkinningOf<TimeStep::Current, true>(registry, actor);
    UpdateSkinContactGeometry<TimeStep::Current>(registry, Span<const entt::entity>(&actor, 1));

    // Zero velocity unless a non-empty list is given. The list keeps its own length, so one that
    // does not have D values reaches SetArticulatedJointVelocities unchanged.
    std::vector<float> velocities(size_t(D), 0.0f);
    if (params.jointVelocities.has_value() && !params.jointVelocities->empty())
        velocities.assign(params.jointVelocities->begin(), params.jointVelocities->end());
    SetArticulatedJointVelocities(registry, actor, Span<const float>(velocities), error);
}

// Takes the restored reduced pose, root transform and shape tables as input and overwrites what is
// derived from them: joint and link transforms, the full pose and the Jacobians. Actors that lack
// a component of the view are skipped.
void RebuildAfterRestore(entt::registry& registry) {
    const auto actors =
        registry.view<TagArticulatedActor, CArticulatedBodyShape, CArticulatedJointPoseInfo, CArticulatedParents,
                      CArticulatedRestTransforms, CArticulatedReducedPose<TimeStep::Current>, CRootTransform,
                      CArticulatedJointTransforms<TimeStep::Current>, CArticulatedLinkTransforms<TimeStep::Current>,
                      CArticulatedFullPose, CArticulatedJacobian>();
    for (const entt::entity e : actors) {
        const KinematicTables tables{actors.get<CArticulatedBodyShape>(e), actors.get<CArticulatedJointPoseInfo>(e),
                                     actors.get<CArticulatedParents>(e), actors.get<CArticulatedRestTransforms>(e),
                                     actors.get<CRootTransform>(e)};
        const ArticulatedPose& pose = actors.get<CArticulatedReducedPose<TimeStep::Current>>(e);
        auto& joints = actors.get<CArticulatedJointTransforms<TimeStep::Current>>(e);
        auto& links = actors.get<CArticulatedLinkTransforms<TimeStep::Current>>(e);
        ComputeKinematics(tables, ConstVectorView(pose.value.data(), pose.value.Rows()),
                          {joints, links, actors.get<CArticulatedFullPose>(e)});
        // Runs after ComputeKinematics because it reads the joint and link transforms just
        // written.
        UpdateJacobianState<TimeStep::Current>(tables.parents, tables.rest, tables.root, tables.shape, joints, links,
                                               actors.get<CArticulatedJacobian>(e));
        // The members are not part of the view, hence the check. The links' Jacobians are updated
        // once the actor's own is current.
        if (const auto* members = registry.try_get<CGroupMembers>(e))
            rigid::UpdateLinkJacobians(registry, Span<const entt::entity>(members->actors.data(), members->actors.size()));
        // the skin, its derivatives and its samples follow the restored links
        ResolveSkinningOf<TimeStep::Current, true>(registry, e);
        // Done after the links and the skin are in place; the samples' contact geometry is
        // refreshed last.
        ResolveSkinningJacobianOf(registry, e);
        UpdateSkinContactGeometry<TimeStep::Current>(registry, Span<const entt::entity>(&e, 1));
    }
}

}  // namespace tavik::articulated::compound
