#include <step/tavik_solve.h>

#include <actor/tavik_actor_convergence.h>
#include <deformable/tavik_deformable_recording.h>
#include <articulated/tavik_articulated_assembly.h>
#include <articulated/tavik_articulated_chain_stages.h>
#include <articulated/tavik_articulated_pipelines.h>
#include <articulated/tavik_articulated_recording.h>
#include <articulated/tavik_articulated_skin.h>
#include <articulated/tavik_articulated_skin_contact.h>
#include <articulated/tavik_articulated_step.h>
#include <world/tavik_common_components.h>
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_collision_detection.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_jacobians.h>
#include <contact/tavik_skinned_contact.h>
#include <contact/tavik_sync_contact_assembly.h>
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_assembly.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_integration.h>
#include <world/tavik_island_solver_state.h>
#include <recording/tavik_query_recording.h>
#include <world/tavik_recording_data.h>
#include <rigid/tavik_rigid_assembly.h>
#include <rigid/tavik_rigid_contact_guess.h>
#include <rigid/tavik_rigid_step.h>
#include <rod/tavik_rod_assembly.h>
#include <rod/tavik_rod_contact.h>
#include <rod/tavik_rod_hooks.h>
#include <rod/tavik_rod_visual_mesh.h>
#include <shell/tavik_shell_assembly.h>
#include <shell/tavik_shell_contact.h>
#include <shell/tavik_shell_hooks.h>
#include <soft/tavik_soft_assembly.h>
#include <soft/tavik_soft_contact.h>
#include <soft/tavik_soft_hooks.h>
#include <rom/tavik_soft_rom_active_elements.h>
#include <rom/tavik_soft_rom_projection.h>
#include <rom/tavik_soft_rom_systems.h>
#include <step/tavik_island_assembly_inputs.h>
#include <step/tavik_residual_floor.h>
#include <step/tavik_deformable_start.h>
#include <skinned/tavik_blended.h>
#include <skinned/tavik_soft_skinned.h>
#include <ecs/tavik_ecs_gather_changes.h>
#include <ecs/tavik_ecs_invoker.h>
#include <ecs/tavik_ecs_only_empty.h>
#include <ecs/tavik_ecs_pools.h>
#include <world/tavik_scene_components.h>
#include <world/tavik_simulation.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/elements/rigid_transform_eval.h>
#include <tavik_core/elements/rod_pose.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/newton_solver.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/sparsity_utils.h>
#include <tavik_core/utils/task_semaphore.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavik {

namespace {

using Entities = Span<const entt::entity>;

Entities AsSpan(const std::vector<entt::entity>& list) { return Entities(list.data(), list.size()); }

const CIslandDescendants& DescendantsOf(const entt::registry& reg, entt::entity island) {
    return reg.get<CIslandDescendants>(island);
}

// Whether the island holds a deformable, skinned or blended body: an island of rigid and
// articulated bodies skips their hooks at the call, so that their code is not fetched.
bool HoldsDeformableOrSkinned(const CIslandDescendants& d) {
    return !(d.softActors.empty() && d.shellActors.empty() && d.rodActors.empty() && d.skinnedActors.empty() &&
             d.blendedActors.empty());
}

// Whether a member of the scene has a rigid frame at an evaluation point: an island of rigid and
// articulated bodies most often has none, and skips the pass that makes them.
bool AnyRigidTransformEval(const entt::registry& reg) {
    const auto* evals = reg.storage<CRigidTransformEval>();
    return evals != nullptr && !evals->empty();
}

// Runs a per-entity hook on each listed entity that has its parameters, in list order. An empty
// list (the kinds an island lacks) returns before the invoker's code is fetched.
template <typename... Ext, typename... Args>
void RunOnEach(void (*system)(Args...), entt::registry& reg, const std::vector<entt::entity>& list, Ext... ext) {
    if (list.empty()) return;
    const ecs::ForEachInvokerImpl<entt::type_list<>, Ext...> invoker{std::move(ext)...};
    invoker.InvokeForEachEntityInSet(system, reg, list);
}

// RunOnEach for a rigid hook of components alone (after its pose views): the invoker's filter (a
// rigid actor that is no link and has every component) and list order, each body's components
// tried first at its tag's packed position, where those made with the body most often sit (a
// comparison instead of a lookup each).
template <typename... C, typename Call>
void ForEachRigidBody(entt::registry& reg, const std::vector<entt::entity>& bodies, const Call& call) {
    if (bodies.empty()) return;
    const ecs::Pools<TagRigidActor, TagArticulatedLinkActor, std::remove_const_t<C>...> pools(reg);
    for (entt::entity e : bodies) {
        const std::size_t pos = pools.template IndexOf<TagRigidActor>(e);
        if (pos == entt::basic_sparse_set<entt::entity>::npos || pools.template Has<TagArticulatedLinkActor>(e)) continue;
        const std::tuple<C*...> found{pools.template TryGetAt<std::remove_const_t<C>>(e, pos)...};
        if (((std::get<C*>(found) == nullptr) || ...)) continue;
        std::apply([&call](C*... c) { call(*c...); }, found);
    }
}

template <typename... C>
void RunOnEachRigid(void (*system)(rigid::OwnRigid, rigid::NotLink, C&...), entt::registry& reg,
                    const std::vector<entt::entity>& bodies) {
    ForEachRigidBody<C...>(reg, bodies, [system](C&... c) { system({}, {}, c...); });
}

template <typename... C>
void RunOnEachRigid(void (*system)(rigid::ConstPoseView, rigid::OwnRigid, rigid::NotLink, C&...), entt::registry& reg,
                    const std::vector<entt::entity>& bodies, rigid::ConstPoseView pose) {
    ForEachRigidBody<C...>(reg, bodies, [system, pose](C&... c) { system(pose, {}, {}, c...); });
}

template <typename... C>
void RunOnEachRigid(void (*system)(rigid::ConstPoseView, rigid::ConstPoseView, rigid::OwnRigid, rigid::NotLink, C&...),
                    entt::registry& reg, const std::vector<entt::entity>& bodies, rigid::ConstPoseView pose,
                    rigid::ConstPoseView increment) {
    ForEachRigidBody<C...>(reg, bodies,
                           [system, pose, increment](C&... c) { system(pose, increment, {}, {}, c...); });
}

}  // namespace

namespace {

// The slice of a rod, soft, shell or ROM actor, out of line: an island of rigid and articulated
// bodies fetches neither its code nor its kinds' storages.
[[gnu::noinline]] void GetDeformableSolution(const entt::registry& reg, entt::entity e, SolutionView slice) {
    const ecs::ConstPools<CRodPose<TimeStep::Current>, TagRodActor, CRigidState<TimeStep::Current>,
                          soft::DisplacementSlice<TimeStep::Current>, TagSoftActor, TagShellActor, TagRomActor,
                          CRomModeAmplitudes, TagRomActorFixRigidTransformInSolve>
        pools(reg);
    if (const auto* rodPose = pools.TryGet<CRodPose<TimeStep::Current>>(e); rodPose != nullptr && pools.Has<TagRodActor>(e))
        rod::EntityGetSolution(slice, *rodPose);
    const auto* displacement = pools.TryGet<soft::DisplacementSlice<TimeStep::Current>>(e);
    const bool rom = pools.Has<TagRomActor>(e);
    if (displacement != nullptr && (pools.Has<TagSoftActor>(e) || pools.Has<TagShellActor>(e)) && !rom)
        soft::EntityGetSolution(slice, *displacement);
    const auto* amplitudes = pools.TryGet<CRomModeAmplitudes>(e);
    const auto* pose = pools.TryGet<CRigidState<TimeStep::Current>>(e);
    if (amplitudes != nullptr && pose != nullptr && rom)
        rom::EntityGetSolution(slice, rom::FixRigid(pools.Has<TagRomActorFixRigidTransformInSolve>(e)), *amplitudes,
                               *pose);
}

}  // namespace

void GetSolutions(SolutionView out, const entt::registry& reg, Entities actors, int baseOffset) {
    // looked up once: the solver gathers its solution after every increment
    const ecs::ConstPools<CDofOffset, CActorDofInfo, TagArticulatedLinkActor, CRigidState<TimeStep::Current>, TagRigidActor,
                          TagArticulatedActor, TagCompoundActor>
        pools(reg);
    // an actor owns a slice of the pose vector when it has offsets and is no articulated link; its
    // other components are tried first where its offset sits (those made with it most often do)
    for (entt::entity e : actors) {
        const std::size_t at = pools.IndexOf<CDofOffset>(e);
        const auto* offset = pools.TryGetOnlyAt<CDofOffset>(e, at);
        const auto* info = pools.TryGetAt<CActorDofInfo>(e, at);
        if (offset == nullptr || info == nullptr || pools.Has<TagArticulatedLinkActor>(e)) continue;
        const SolutionView slice(out.data() + offset->posesOffset - baseOffset, info->posesSize, 1);
        // each kind is of no other: the first found spares the others' lookups
        if (const auto* pose = pools.TryGetAt<CRigidState<TimeStep::Current>>(e, at);
            pose != nullptr && pools.HasAt<TagRigidActor>(e, at))
            rigid::EntityGetSolution(slice, *pose);
        else if (pools.Has<TagArticulatedActor>(e))
            articulated::GetSolution(reg, e, slice);
        // a compound of constraints has no pose of its own: its members have theirs
        else if (!pools.Has<TagCompoundActor>(e))
            GetDeformableSolution(reg, e, slice);
    }
}

void SetSolutions(entt::registry& reg, Entities actors, ConstSolutionView in, bool articulatedCurrent) {
    // looked up once: the rigid actors, most often links, come many to an island
    const ecs::Pools<CDofOffset, TagRigidActor, TagArticulatedLinkActor, CRigidState<TimeStep::Current>, CActorDofInfo>
        pools(reg);
    for (entt::entity e : actors) {
        // the other components tried first where the offset sits, as in GetSolutions
        const std::size_t at = pools.IndexOf<CDofOffset>(e);
        const auto* offset = pools.TryGetOnlyAt<CDofOffset>(e, at);
        // a rigid actor is of no other kind: taken first, it spares the other kinds' lookups
        if (pools.HasAt<TagRigidActor>(e, at)) {
            if (pools.Has<TagArticulatedLinkActor>(e)) continue;
            auto* state = pools.TryGetAt<CRigidState<TimeStep::Current>>(e, at);
            if (offset == nullptr || state == nullptr || !pools.HasAt<CActorDofInfo>(e, at)) continue;
            const float* slice = in.data() + offset->posesOffset;
            TransformRT& pose = state->value;
            pose.rotation = Quaternion{slice[3], slice[4], slice[5], slice[6]};
            pose.translation = {slice[0], slice[1], slice[2]};
            continue;
        }
        if (offset != nullptr && reg.all_of<TagArticulatedActor, CActorDofInfo>(e)) {
            if (!articulatedCurrent)
                articulated::SetSolution(reg, e, ConstSolutionView(in.data() + offset->posesOffset,
                                                                   reg.get<CActorDofInfo>(e).posesSize, 1));
            continue;
        }
        auto* displacement = reg.try_get<soft::DisplacementSlice<TimeStep::Current>>(e);
        if (offset != nullptr && displacement != nullptr && reg.any_of<TagSoftActor, TagShellActor>(e) &&
            reg.all_of<CActorDofInfo>(e) &&
            !reg.all_of<TagRomActor>(e)) {
            const int n = reg.get<CActorDofInfo>(e).posesSize;
            soft::EntitySetSolution(ConstSolutionView(in.data() + offset->posesOffset, n, 1), *displacement);
            continue;
        }
        auto* amplitudes = reg.try_get<CRomModeAmplitudes>(e);
        auto* frame = reg.try_get<CRigidState<TimeStep::Current>>(e);
        if (offset != nullptr && amplitudes != nullptr && frame != nullptr && reg.all_of<TagRomActor, CActorDofInfo>(e)) {
            const int n = reg.get<CActorDofInfo>(e).posesSize;
            rom::EntitySetSolution(ConstSolutionView(in.data() + offset->posesOffset, n, 1),
                                   rom::FixRigid(reg.all_of<TagRomActorFixRigidTransformInSolve>(e)), *amplitudes, *frame);
            continue;
        }
        auto* rodPose = reg.try_get<CRodPose<TimeStep::Current>>(e);
        if (offset != nullptr && rodPose != nullptr && reg.all_of<TagRodActor, CActorDofInfo>(e)) {
            const int n = reg.get<CActorDofInfo>(e).posesSize;
            rod::EntitySetSolution(ConstSolutionView(in.data() + offset->posesOffset, n, 1), *rodPose);
            continue;
        }
    }
}

namespace solver {

void PostNewSolutionLocalPipeline(entt::registry& reg, entt::entity island, SolutionView solution) {
    const CIslandDescendants& descendants = DescendantsOf(reg, island);
    const ConstSolutionView pose(solution.data(), solution.Rows());
    RunOnEachRigid(&rigid::EntityPostNewSolution, reg, descendants.rigidActors, pose);
    articulated::PostNewSolutionPipeline(reg, AsSpan(descendants.compoundActors), AsSpan(descendants.rigidActors),
                                         pose);
    RunOnEach(&soft::EntityPostNewSolution, reg, descendants.softActors, pose);
    if (!descendants.softActors.empty()) rom::PostNewSolutionPipeline(reg, AsSpan(descendants.softActors), pose);
    RunOnEach(&shell::EntityPostNewSolution, reg, descendants.shellActors, pose);
    RunOnEach(&rod::EntityPostNewSolution, reg, descendants.rodActors, pose);
    GetSolutions(solution, reg, AsSpan(descendants.actors), 0);
}

namespace {

// Whether the lone chain's records are what a new finding would gather now.
[[maybe_unused]] bool ChainRecordCurrent(entt::registry& reg, const CIslandAssemblyInputs& inputs, Entities links) {
    const articulated::ChainStageParts& parts = inputs.chainParts;
    return articulated::compound::ActorRecordCurrent(reg, parts.record) &&
           articulated::LinkPoseRecordsCurrent(reg, links, Span<const articulated::LinkPoseRecord>(parts.linkPoses));
}

// The lone chain's PostNewIncrementPipeline and GetSolutions on its gathered records: the same
// kernels on the same components, without their lookups.
void ChainPostNewIncrement(entt::registry& reg, const CIslandAssemblyInputs& inputs, Entities links,
                           ConstSolutionView previous, ConstSolutionView increment, SolutionView solution) {
    TAVIK_ASSERT(ChainRecordCurrent(reg, inputs, links), "The lone chain's components moved since they were gathered.");
    const articulated::compound::ActorComponents& c = inputs.chainParts.record.c;
    articulated::compound::EntityPostNewIncrement(
        inputs.chainParts.record.info, previous, increment, *c.offset, *c.dofInfo,
        {*c.shape, *c.poseInfos, *c.parents, *c.rest, *c.root}, *c.dirichlet, *c.pose, {*c.joints, *c.links, *c.fullPose});
    articulated::LinksFromFullPose(Span<const articulated::LinkPoseRecord>(inputs.chainParts.linkPoses));
    articulated::compound::EntityGetSolution(
        SolutionView(solution.data() + c.offset->posesOffset, c.dofInfo->posesSize, 1), *c.pose);
}

}  // namespace

void PostNewIncrementLocalPipeline(entt::registry& reg, entt::entity island, ConstSolutionView increment,
                                   SolutionView solution) {
    const int n = increment.Rows();
    // a NaN compares unequal to zero, so it counts as a change
    bool allZero = true;
    for (int i = 0; i < n && allZero; ++i) allZero = increment(i) == 0;
    if (allZero) {
        PostNewSolutionLocalPipeline(reg, island, solution);
        return;
    }
    const CIslandDescendants& descendants = DescendantsOf(reg, island);
    const ConstSolutionView previous(solution.data(), solution.Rows());
    // a lone chain's links move with its actor alone (asked only of an island that may be one)
    const auto* inputs = descendants.compoundActors.size() == 1 && descendants.softActors.empty()
                             ? std::as_const(reg).try_get<CIslandAssemblyInputs>(island)
                             : nullptr;
    if (inputs != nullptr && inputs->valid && inputs->chain != entt::null) {
        ChainPostNewIncrement(reg, *inputs, AsSpan(descendants.rigidActors), previous, increment, solution);
        return;
    }
    RunOnEachRigid(&rigid::EntityPostNewIncrement, reg, descendants.rigidActors, previous, increment);
    articulated::PostNewIncrementPipeline(reg, AsSpan(descendants.compoundActors), AsSpan(descendants.rigidActors),
                                          previous, increment);
    RunOnEach(&soft::EntityPostNewIncrement, reg, descendants.softActors, previous, increment);
    if (!descendants.softActors.empty())
        rom::PostNewIncrementPipeline(reg, AsSpan(descendants.softActors), increment, previous);
    RunOnEach(&shell::EntityPostNewIncrement, reg, descendants.shellActors, previous, increment);
    RunOnEach(&rod::EntityPostNewIncrement, reg, descendants.rodActors, previous, increment);
    GetSolutions(solution, reg, AsSpan(descendants.actors), 0);
}

namespace {

// The convergence weights that depend on the pose, of every member, to be made anew.
void InvalidatePoseWeights(entt::registry& reg, const CIslandDescendants& descendants) {
    const ecs::Pools<CActorConvergenceWeights, TagArticulatedActor, TagRigidActor, TagRomActor, TagRodActor> pools(reg);
    for (entt::entity e : descendants.actors) {
        const std::size_t at = pools.IndexOf<CActorConvergenceWeights>(e);
        auto* weights = pools.TryGetOnlyAt<CActorConvergenceWeights>(e, at);
        if (weights == nullptr) continue;
        // a rigid actor, most often a link, asked first (where its weights sit): it spares the other
        // kinds' lookups
        if (pools.HasAt<TagRigidActor>(e, at) || pools.Has<TagArticulatedActor>(e) || pools.Has<TagRomActor>(e) ||
            pools.Has<TagRodActor>(e))
            weights->isValid = false;
    }
}

}  // namespace

void PreFirstStageLocalPipeline(entt::registry& reg, const CIslandDescendants& descendants) {
    RunOnEachRigid(&rigid::EntityPreFirstStage, reg, descendants.rigidActors);
    articulated::PreFirstStagePipeline(reg, AsSpan(descendants.compoundActors), AsSpan(descendants.rigidActors));
    RunOnEach(&rom::EntityPreFirstStage, reg, descendants.softActors);
    RunOnEach(&soft::EntityPreFirstStage, reg, descendants.softActors);
    RunOnEach(&shell::EntityPreFirstStage, reg, descendants.shellActors);
    RunOnEach(&rod::EntityPreFirstStage, reg, descendants.rodActors);
    RunOnEach(&skinned::EntityPreFirstStage, reg, descendants.skinnedActors);
    InvalidatePoseWeights(reg, descendants);
}

namespace {

// The stage-start geometry of the deformable kinds' contact, skipped for the kinds an island lacks.
void UpdateStageStartContactGeometry(entt::registry& reg, const CIslandDescendants& descendants) {
    if (!descendants.softActors.empty())
        soft::UpdateSoftContactGeometry<TimeStep::StageStart>(reg, descendants.softActors);
    if (!descendants.shellActors.empty())
        shell::UpdateShellContactGeometry<TimeStep::StageStart>(reg, descendants.shellActors);
    if (!descendants.rodActors.empty()) rod::UpdateRodContactGeometry<TimeStep::StageStart>(reg, descendants.rodActors);
    if (!descendants.compoundActors.empty())
        articulated::compound::UpdateSkinContactGeometry<TimeStep::StageStart>(reg, AsSpan(descendants.compoundActors));
    // after the soft bodies' own samples, which follow their unposed displacement
    if (!descendants.skinnedActors.empty())
        skinned::UpdateSkinContactGeometry<TimeStep::StageStart>(reg, AsSpan(descendants.skinnedActors));
}

// The stage-start hooks of every kind, all but the solution gather: a stage's solve gathers its
// first iterate once, after the pose prediction.
void PreStageHooks(entt::registry& reg, const CIslandDescendants& descendants) {
    RunOnEachRigid(&rigid::EntityPreStage, reg, descendants.rigidActors);
    articulated::PreStagePipeline(reg, AsSpan(descendants.compoundActors), AsSpan(descendants.rigidActors));
    if (!descendants.softActors.empty()) rom::PreStagePipeline(reg, AsSpan(descendants.softActors));
    RunOnEach(&soft::EntityPreStage, reg, descendants.softActors);
    RunOnEach(&shell::EntityPreStage, reg, descendants.shellActors);
    RunOnEach(&rod::EntityPreStage, reg, descendants.rodActors);
    if (!descendants.skinnedActors.empty()) skinned::PreStagePipeline(reg, AsSpan(descendants.skinnedActors));
    if (!descendants.blendedActors.empty()) blended::PreStagePipeline(reg, AsSpan(descendants.blendedActors));
    UpdateStageStartContactGeometry(reg, descendants);
    const CSimulationParams* settings = reg.ctx().find<CSimulationParams>();
    if (settings != nullptr && settings->experimentalEval.explicitNormals) {
        // the stage-start detection narrows colliders by the current bounds: taken at the stage start
        RunOnEach(&soft::UpdateBounds<TimeStep::StageStart>, reg, descendants.softActors);
        RunOnEach(&articulated::compound::UpdateBounds<TimeStep::StageStart>, reg, descendants.compoundActors);
        RunOnEach(&shell::UpdateBounds<TimeStep::StageStart>, reg, descendants.shellActors);
        RunOnEach(&rod::UpdateBoundsVisualMesh<TimeStep::StageStart>, reg, descendants.rodActors);
        RunOnEach(&rod::UpdateBounds<TimeStep::StageStart>, reg, descendants.rodActors);
        CollisionDetectionPipeline<TimeStep::StageStart>(reg, descendants);
    }
}

}  // namespace

void PreStageLocalPipeline(entt::registry& reg, const CIslandDescendants& descendants, SnleProblem<float>& problem) {
    PreStageHooks(reg, descendants);
    // the contact geometry and detection of the hooks read the poses and leave them
    GetSolutions(problem.GetSolution(), reg, AsSpan(descendants.actors), 0);
}

void PostStageLocalPipeline(entt::registry& reg, const CIslandDescendants& descendants) {
    RunOnEachRigid(&rigid::EntityPostStage, reg, descendants.rigidActors);
    articulated::PostStagePipeline(reg, AsSpan(descendants.compoundActors), AsSpan(descendants.rigidActors));
    RunOnEach(&soft::EntityPostStage, reg, descendants.softActors);
    if (!descendants.softActors.empty()) rom::PostStagePipeline(reg, AsSpan(descendants.softActors));
    RunOnEach(&shell::EntityPostStage, reg, descendants.shellActors);
    RunOnEach(&rod::EntityPostStage, reg, descendants.rodActors);
    RunOnEach(&skinned::EntityPostStage, reg, descendants.skinnedActors);
}

void PostLastStageLocalPipeline(entt::registry& reg, const CIslandDescendants& descendants) {
    RunOnEachRigid(&rigid::EntityPostLastStage, reg, descendants.rigidActors);
    articulated::PostLastStagePipeline(reg, AsSpan(descendants.compoundActors), AsSpan(descendants.rigidActors));
    RunOnEach(&soft::EntityPostLastStage, reg, descendants.softActors);
    RunOnEach(&rom::EntityPostLastStage, reg, descendants.softActors);
    RunOnEach(&shell::EntityPostLastStage, reg, descendants.shellActors);
    RunOnEach(&rod::EntityPostLastStage, reg, descendants.rodActors);
    if (!descendants.skinnedActors.empty()) skinned::PostLastStagePipeline(reg, AsSpan(descendants.skinnedActors));
    if (!descendants.blendedActors.empty()) blended::PostLastStagePipeline(reg, AsSpan(descendants.blendedActors));
    // the rigid frame at the evaluation point of every member that has one
    if (AnyRigidTransformEval(reg)) RunOnEach(&soft::UpdateRigidTransformEval, reg, descendants.actors);
}

void RecordingLocalPipeline(entt::registry& reg, const CIslandDescendants& descendants) {
    if (reg.ctx().find<TagSceneRecordingEnabled>() == nullptr) return;
    // the settings travel with the tag
    const RecordingParams& params = *reg.ctx().find<RecordingParams>();
    if (params.recordTargetState) articulated::compound::TargetRecordingPipeline(reg, AsSpan(descendants.compoundActors));
    if (params.recordDynamicActorState) {
        RunOnEach(&rigid::RecordState, reg, descendants.rigidActors);
        std::vector<entt::entity> deformables;
        for (const std::vector<entt::entity>* list :
             {&descendants.softActors, &descendants.shellActors, &descendants.rodActors})
            deformables.insert(deformables.end(), list->begin(), list->end());
        if (!deformables.empty()) deformable::RecordingPipeline(reg, AsSpan(deformables));
        rom::RecordingPipeline(reg, AsSpan(descendants.softActors));
        articulated::compound::RecordingPipeline(reg, AsSpan(descendants.compoundActors));
    }
    scene_recorder::RecordActorQueries(reg, AsSpan(descendants.actors));
}

int GetMinNumPreviousSteps(Entities actors, const entt::registry& reg) {
    int minimum = std::numeric_limits<int>::max();
    for (entt::entity e : actors) {
        int count = 3;
        if (reg.all_of<TagStaticActor>(e)) {
            count = 3;
        } else if (reg.all_of<TagRigidActor>(e)) {
            const auto* history = reg.try_get<CIntegrationRigidVels>(e);
            count = history != nullptr ? isize(history->prevSteps) : 0;
        } else if (reg.any_of<TagSoftActor, TagShellActor>(e)) {
            const auto* history = reg.try_get<CIntegrationDisplacementSlices>(e);
            count = history != nullptr ? isize(history->prevSteps) : 0;
        } else if (reg.all_of<TagRodActor>(e)) {
            const auto* history = reg.try_get<CIntegrationRodPoses>(e);
            count = history != nullptr ? isize(history->prevSteps) : 0;
        } else if (reg.all_of<TagArticulatedActor>(e)) {
            const auto* history = reg.try_get<CIntegrationArticulatedReducedPose>(e);
            count = history != nullptr ? isize(history->prevSteps) : 0;
        }
        minimum = std::min(minimum, count);
    }
    // the current step counts too; no actors keep the largest count
    return minimum == std::numeric_limits<int>::max() ? minimum : minimum + 1;
}

IntegrationMethod GetIslandIntegrationMethod(const entt::registry& reg, const CIslandDescendants& descendants,
                                             IntegrationMethod method) {
    if (method != IntegrationMethod::BDF2 && method != IntegrationMethod::BDF3) return method;
    const int n = GetMinNumPreviousSteps(AsSpan(descendants.actors), reg);
    if (method == IntegrationMethod::BDF3 && n >= 3) return IntegrationMethod::BDF3;
    return n >= 2 ? IntegrationMethod::BDF2 : IntegrationMethod::BackwardEuler;
}

const TimeIntegratorParams& CreateIslandTimeIntegrationParams(const entt::registry& reg,
                                                              const CIslandDescendants& descendants,
                                                              const IntegrationMethod& method) {
    return GetTimeIntegratorParams(GetIslandIntegrationMethod(reg, descendants, method));
}

namespace {

// Only the detections of targets 0 and 1 release an actor's async-contact count, so only they
// may raise it: a differentiable assembly must not leave it raised.
bool DetectsCollisionsAtCurrentState(int32_t gradTarget) { return gradTarget == 0 || gradTarget == 1; }

}  // namespace

namespace {

// The derived state before the contact detection; true when the detection and the contact
// Jacobians follow (only at the current state).
// `linkBlocks`: the links' copies of their rows of the Jacobian as well (a solve that reads none
// makes them once, at its end)
bool UpdateDerivedStateBeforeDetection(entt::registry& reg, int32_t gradTarget, const CIslandDescendants& descendants,
                                       bool linkBlocks = true) {
    articulated::UpdateJacobiansPipeline(reg, gradTarget, AsSpan(descendants.compoundActors),
                                         linkBlocks ? AsSpan(descendants.rigidActors) : Entities());
    const bool deformable = HoldsDeformableOrSkinned(descendants);
    const Entities skinnedActors = AsSpan(descendants.skinnedActors);
    const Entities blendedActors = AsSpan(descendants.blendedActors);
    if (deformable) {
        if (gradTarget == 0)
            for (const entt::entity e : descendants.rodActors)
                ecs::TryInvokeOnEntity(&rod::ResolveRodSkinningJacobian, reg, e);
        skinned::UpdateDerivedStatePipeline(reg, skinnedActors);
        if (gradTarget == 0) {
            // the skeletons' own skin Jacobians are resolved above; each blend reads its sources'
            skinned::UpdateJacobiansPipeline(reg, skinnedActors);
            blended::UpdateJacobiansPipeline(reg, blendedActors);
        }
    }
    // the Jacobian work above ran on this thread: no actor Jacobian task is pending
    if (!DetectsCollisionsAtCurrentState(gradTarget)) return false;
    if (deformable) {
        soft::UpdateSoftContactGeometry<TimeStep::Current>(reg, descendants.softActors);
        shell::UpdateShellContactGeometry<TimeStep::Current>(reg, descendants.shellActors);
        rod::UpdateRodContactGeometry<TimeStep::Current>(reg, descendants.rodActors);
    }
    articulated::compound::UpdateSkinContactGeometry<TimeStep::Current>(reg, AsSpan(descendants.compoundActors));
    if (deformable) {
        // the skins skinned above are blended toward their sources, then sampled again
        blended::UpdateDerivedStatePipeline(reg, blendedActors);
        articulated::compound::UpdateSkinSamples<TimeStep::Current>(reg, blendedActors);
        skinned::UpdateSkinContactGeometry<TimeStep::Current>(reg, skinnedActors);
    }
    return true;
}

// the Jacobian work before the detection runs on the island's thread: no actor Jacobian task is pending
const TaskSemaphore& NoActorJacobianTasks() {
    static const TaskSemaphore none(0);
    return none;
}

void SetUpCollidingJacobians(entt::registry& reg, const CIslandDescendants& descendants) {
    if (descendants.skinnedActors.empty() && descendants.blendedActors.empty()) return;
    skinned::SetUpCollidingJacobians(reg, AsSpan(descendants.skinnedActors));
    blended::SetUpCollidingJacobians(reg, AsSpan(descendants.blendedActors));
}

}  // namespace

void UpdateDerivedStateBeforeAssembly(entt::registry& reg, int32_t gradTarget, const CIslandDescendants& descendants) {
    if (!UpdateDerivedStateBeforeDetection(reg, gradTarget, descendants)) return;
    CollisionDetectionPipeline<TimeStep::Current>(reg, descendants);
    ContactJacobiansPipeline(reg, gradTarget, descendants, NoActorJacobianTasks());
    SetUpCollidingJacobians(reg, descendants);
}

namespace {

using WritableView = WritableMatrixViewVariant<float>;

WritableView AsWritableView(OwningMatrixVariant<float>& matrix) {
    return std::visit(
        [](auto& m) -> WritableView {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 3>>) {
                return BlockSparseMatrixView<float, 3>(m);
            } else if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 4>>) {
                return BlockSparseMatrixView<float, 4>(m);
            } else if constexpr (std::is_same_v<M, SparseMatrix<float>>) {
                return SparseMatrixView<float>(m);
            } else {
                using View = std::variant_alternative_t<3, WritableView>;
                return View(m.data(), m.Rows(), m.Cols());
            }
        },
        matrix);
}

// only the checks ask
[[maybe_unused]] int64_t NumValues(const OwningMatrixVariant<float>& matrix) {
    return std::visit(
        [](const auto& m) -> int64_t {
            using M = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<M, SparseMatrix<float>>)
                return m.NumNonZeros();
            else if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 3>> ||
                               std::is_same_v<M, BlockSparseMatrix<float, 4>>)
                return m.NumNonZeroBlocks();
            else
                return int64_t(m.Rows()) * m.Cols();
        },
        matrix);
}

// Registers one interaction block's requested parts with the problem.
void AddInteractionSnleToProblem(SnleProblem<float>& problem, const AssemblyParams& params, bool isInputTarget,
                                 InteractionSnle* snle) {
    if (snle == nullptr || !snle->useInSolver) return;
    if (params.assemObj) problem.objective += snle->objective;
    if (params.assemRes)
        for (auto& [offset, residual] : snle->residuals) {
            TAVIK_ASSERT(isInputTarget || !(residual.Rows() == 0), "Residual must not be empty.");
            problem.interactionResiduals.emplace_back(offset, &residual);
        }
    if (params.assemRes)
        for (const auto& [offset, magnitude] : snle->residualMagnitudes)
            if (magnitude.Rows() > 0)
                (snle->magnitudesOnceStalled ? problem.interactionStalledResidualMagnitudes
                                             : problem.interactionResidualMagnitudes)
                    .emplace_back(offset, &magnitude);
    if (params.assemDRes)
        for (InteractionSnle::DResidual& block : snle->dresiduals) {
            TAVIK_ASSERT(NumValues(block.matrix) > 0, "DResidual must not be empty.");
            problem.interactionDResiduals.emplace_back(block.rOffset, block.cOffset, &block.matrix,
                                                       block.symmetricPair);
        }
    // the couplings' offsets are those of the Newton system
    if (params.assemDRes && params.gradTarget == 0)
        for (const InteractionSnle::Coupling& c : snle->preconditionerCouplings)
            problem.preconditionerCouplings.emplace_back(
                c.fineOffset, c.coarseOffset,
                PreconditionerCoupling<float>::CouplingMatrix(c.W.data(), c.W.Rows(), c.W.Cols()));
}

int BlockOffset(const entt::registry& reg, entt::entity e, int32_t gradTarget) {
    switch (gradTarget) {
        case 0:
        case 1: return reg.get<CDofOffset>(e).dofsOffset;
        case 2: return reg.get<CDerivedStateOffset>(e).offset;
        case 3:
        case 4: return reg.get<CDiffInputOffset>(e).offset;
        default: return 0;
    }
}

// Empties the problem's lists that `params` refills.
void ClearBlockLists(const AssemblyParams& params, SnleProblem<float>& problem) {
    if (params.assemObj) problem.objective = 0;
    if (params.assemRes) {
        problem.actorResiduals.clear();
        problem.interactionResiduals.clear();
        problem.actorConvergenceWeights.clear();
        problem.actorResidualMagnitudes.clear();
        problem.actorResidualEntryMagnitudes.clear();
        problem.actorNodeStrides.clear();
        problem.actorNodeOrigins.clear();
        problem.actorMasses.clear();
        problem.interactionResidualMagnitudes.clear();
        problem.interactionStalledResidualMagnitudes.clear();
        problem.actorsInContact.clear();
    }
    if (params.assemDRes) {
        problem.actorDResiduals.clear();
        problem.interactionDResiduals.clear();
        problem.actorPreconditioners.clear();
        problem.preconditionerCouplings.clear();
    }
}

// The DoFs a node of a deformable body whose net residual the stop test weighs: a full-order one
// with no DoF held but an open rod's padding (a held DoF's entry bears its support's reaction), 4
// for a rod (its twist last), else 3.
int NetNodeStride(const entt::registry& reg, entt::entity e, const CActorSnle& snle, bool rod) {
    if (snle.UseReduced()) return 0;
    if (!rod::LeavesFree(reg.try_get<CDirichletBC<float>>(e), rod ? reg.try_get<CPolylineMesh>(e) : nullptr))
        return 0;
    return rod ? 4 : 3;
}

// Registers an actor's own block (its convergence weights refreshed first); `perEntry`: its
// magnitudes hold entry by entry; `nodeStride`: DoFs a node of a free body of nodes whose net
// residual is tested (0: none).
void AddActorBlock(entt::registry& reg, entt::entity e, CActorSnle* snle, CActorConvergenceWeights* weights,
                   bool perEntry, int nodeStride, const AssemblyParams& params, SnleProblem<float>& problem) {
    const bool isInputTarget = params.gradTarget == 3 || params.gradTarget == 4;
    // each actor's weights only depend on the actor itself: refreshed right before its blocks
    if (weights != nullptr) UpdateActorConvergenceWeights(reg, e, *snle, *weights);
    if (snle == nullptr || !snle->useInSolver) return;
    const int offset = BlockOffset(reg, e, params.gradTarget);
    const bool reduced = snle->UseReduced();
    if (params.assemObj) problem.objective += snle->objective;
    if (params.assemRes) {
        ActorSnle::Vector& res = reduced ? snle->reducedResidual : snle->fullResidual;
        TAVIK_ASSERT(isInputTarget || !(res.Rows() == 0), "Residual must not be empty.");
        problem.actorResiduals.emplace_back(offset, &res);
        if (FoundContact(reg, e)) problem.actorsInContact.emplace_back(offset, int(res.Rows()));
        const CActorConvergenceWeights& kept = weights != nullptr ? *weights : reg.get<CActorConvergenceWeights>(e);
        TAVIK_ASSERT(kept.isValid, "Invalid actor convergence weights.");
        problem.actorConvergenceWeights.emplace_back(offset, &kept.values);
        const ActorSnle::Vector& magnitude = reduced ? snle->reducedResidualMagnitude : snle->fullResidualMagnitude;
        const ActorSnle::Vector* given = magnitude.Rows() == 0 ? nullptr : &magnitude;
        problem.actorResidualMagnitudes.emplace_back(offset, perEntry ? nullptr : given);
        problem.actorResidualEntryMagnitudes.emplace_back(offset, perEntry ? given : nullptr);
        if (nodeStride > 0) problem.actorNodeStrides.emplace_back(offset, nodeStride);
        // a full-order soft body's DoFs are its nodes' displacements from the rest mesh, a shell's
        // from its rest sheet, an open rod's from its rest centre line (each node's fourth DoF the
        // twist of the element after it)
        const auto* mesh = nodeStride == 3 ? reg.try_get<CSimplicialMesh>(e) : nullptr;
        const auto* sheet = nodeStride == 3 && reg.all_of<TagShellActor>(e) ? reg.try_get<CTriangularMesh>(e) : nullptr;
        const auto* line = nodeStride == 4 ? reg.try_get<CPolylineMesh>(e) : nullptr;
        if (mesh != nullptr && reg.all_of<TagSoftActor>(e) && mesh->mesh != nullptr &&
            3 * isize(mesh->mesh->GetCoordinates()) == res.Rows()) {
            problem.actorNodeOrigins.emplace_back(offset,
                                                 reinterpret_cast<const float*>(mesh->mesh->GetCoordinates().data()));
            // its consistent mass lies in its Hessian's pattern, value for value, times the inertia
            // coefficient (a skinned body's inertia is its skeleton's)
            const auto* hessian = std::get_if<BlockSparseMatrix<float, 3>>(&snle->fullDResidual);
            const auto* mass = reg.try_get<CMassMatrix>(e);
            const auto* state = reg.try_get<CTimeIntegratorState>(e);
            const auto* material = reg.try_get<CSoftMaterialParams>(e);
            const auto* skinned = reg.try_get<CSkinnedEnergy>(e);
            const bool useInertia = reg.all_of<TagUseInertia>(e) && !(skinned != nullptr && skinned->skinnedInertia);
            const float inertia = state != nullptr && material != nullptr && state->stageStepSize > 0
                                      ? soft::InertiaCoefficient(useInertia, *material, state->stageStepSize)
                                      : 0.0f;
            if (hessian != nullptr && mass != nullptr && inertia > 0 && mass->values.size() == hessian->_v.size() &&
                3 * (isize(hessian->_ptr) - 1) == res.Rows())
                problem.actorMasses.emplace_back(offset,
                                                 SnleProblem<float>::ActorMass{hessian, mass->values.data(), inertia});
        } else if (sheet != nullptr && sheet->mesh != nullptr &&
                   3 * isize(sheet->mesh->GetCoordinates()) == res.Rows()) {
            problem.actorNodeOrigins.emplace_back(offset,
                                                 reinterpret_cast<const float*>(sheet->mesh->GetCoordinates().data()));
        } else if (line != nullptr && !line->closed && 4 * isize(line->nodes) == res.Rows()) {
            problem.actorNodeOrigins.emplace_back(offset, reinterpret_cast<const float*>(line->nodes.data()));
        }
    }
    if (params.assemDRes) {
        OwningMatrixVariant<float>& dRes = reduced ? snle->reducedDResidual : snle->fullDResidual;
        TAVIK_ASSERT(NumRows(dRes) > 0, "DResidual must not be empty.");
        problem.actorDResiduals.emplace_back(offset, &dRes);
        if (reduced)
            problem.actorPreconditioners.emplace_back(offset, std::ref(snle->reducedPreconditioner),
                                                      snle->reducedPreconditionerType);
        else
            problem.actorPreconditioners.emplace_back(offset, std::ref(snle->fullPreconditioner),
                                                      snle->fullPreconditionerType);
    }
}

void CollectBlocks(entt::registry& reg, entt::entity island, const CIslandDescendants& descendants,
                   const AssemblyParams& params, SnleProblem<float>& problem) {
    const bool isInputTarget = params.gradTarget == 3 || params.gradTarget == 4;
    ClearBlockLists(params, problem);
    // looked up once: the blocks are collected after every assembly, line-search trials included
    const ecs::Pools<CActorSnle, CActorConvergenceWeights, TagSoftActor, TagShellActor, TagRodActor,
                     CCompoundConstraintSnle, CSkinnedContactSnle, CSkinnedInteractionSnle>
        pools(reg);
    for (entt::entity e : descendants.actors) {
        if (CActorSnle* snle = pools.TryGet<CActorSnle>(e)) {
            // a deformable body's magnitudes come from its Hessian and hold entry by entry
            const bool perEntry = snle->useInSolver && (pools.Has<TagSoftActor>(e) || pools.Has<TagShellActor>(e) ||
                                                        pools.Has<TagRodActor>(e));
            AddActorBlock(reg, e, snle, pools.TryGet<CActorConvergenceWeights>(e), perEntry,
                          perEntry ? NetNodeStride(reg, e, *snle, pools.Has<TagRodActor>(e)) : 0, params, problem);
        }
        AddInteractionSnleToProblem(problem, params, isInputTarget, pools.TryGet<CCompoundConstraintSnle>(e));
        AddInteractionSnleToProblem(problem, params, isInputTarget, pools.TryGet<CSkinnedContactSnle>(e));
        AddInteractionSnleToProblem(problem, params, isInputTarget, pools.TryGet<CSkinnedInteractionSnle>(e));
    }
    AddInteractionSnleToProblem(problem, params, isInputTarget, reg.try_get<CIslandContactSnle>(island));
}

// the storages a step's start reads of every member of an island that is no lone body
using MemberPools = ecs::Pools<CConvergenceStatus, CDirichletBC<float>>;

// Whether an actor of the island has Dirichlet poses (which the initial guess writes) and DOFs
// (whose rows and columns each assembly zeroes). Both are set before the step's solves.
struct DirichletKinds {
    bool poses = false;
    bool dofs = false;
};

template <typename Pools>
DirichletKinds FindDirichletKinds(const entt::registry& reg, const Pools& pools, const CIslandDescendants& descendants) {
    // with every condition of the scene empty, the common case, read whole where no other
    // island's step may be writing them
    const auto none = [](const CDirichletBC<float>& d) { return d.poseIndices.empty() && d.dofIndices.empty(); };
    if (HoldsOneIsland(reg) &&
        ecs::HoldsOnlyEmpty<CDirichletBC<float>>(reg, ecs::ScanLimit(descendants.actors.size()), none))
        return {};
    DirichletKinds kinds;
    // without branches: most actors have neither
    for (entt::entity e : descendants.actors)
        if (const auto* dirichlet = pools.template TryGet<CDirichletBC<float>>(e)) {
            kinds.poses |= !dirichlet->poseIndices.empty();
            kinds.dofs |= !dirichlet->dofIndices.empty();
        }
    return kinds;
}

// Constrained DOFs get a zero residual and an identity row and column in the island matrix.
void ZeroDirichletDofs(entt::registry& reg, const CIslandDescendants& descendants, const AssemblyParams& params,
                       SnleProblem<float>& problem) {
    // looked up once: most actors have no constrained DOF, and the pass runs after every assembly
    const ecs::ConstPools<CDirichletBC<float>, CDofOffset> pools(reg);
    for (entt::entity e : descendants.actors) {
        const auto* dirichlet = pools.TryGet<CDirichletBC<float>>(e);
        if (dirichlet == nullptr || dirichlet->dofIndices.empty()) continue;
        const auto* offset = pools.TryGet<CDofOffset>(e);
        if (offset == nullptr) continue;
        const Span<const int> dofs(dirichlet->dofIndices.data(), dirichlet->dofIndices.size());
        const Span<const int> cached(dirichlet->colValueIndices.data(), dirichlet->colValueIndices.size());
        const int d = offset->dofsOffset;
        if (params.assemRes) {
            for (auto& [offset, residual] : problem.actorResiduals)
                if (offset == d) {
                    SetZeroOnRows(residual->AsView(), dofs, 0);
                    break;
                }
            for (auto& [offset, residual] : problem.interactionResiduals)
                SetZeroOnRows(residual->AsView(), dofs, d - offset);
        }
        if (!params.assemDRes) continue;
        for (auto& [offset, matrix] : problem.actorDResiduals) {
            if (offset != d) continue;
            using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
            TAVIK_ASSERT(std::holds_alternative<Dense>(*matrix) || !dirichlet->colValueIndices.empty(),
                         "Non-dense actors must cache column value indices for fast column zeroing of Dirichlet "
                         "BCs.");
            const WritableView view = AsWritableView(*matrix);
            SetZeroOnCols(view, dofs, 0, AsConstView(*matrix), cached);
            SetZeroOnRows(view, dofs, 0, 1.0f);
            break;
        }
        for (auto& block : problem.interactionDResiduals) {
            TAVIK_ASSERT((block.rOffset == block.cOffset) || block.symmetricPair.has_value(),
                         "Off-diagonal interaction matrices must have a symmetric pair.");
            const WritableView view = AsWritableView(*block.matrix);
            SetZeroOnCols(view, dofs, d - block.cOffset,
                          block.symmetricPair.has_value() ? *block.symmetricPair : AsConstView(*block.matrix),
                          Span<const int>());
            SetZeroOnRows(view, dofs, d - block.rOffset, 0.0f);
        }
    }
}

}  // namespace

namespace {

// 3 x 3 blocks unless the Hessian is requested and some solved actor has 4 x 4 blocks or a DoF
// count that is no multiple of 3
bool UseBlockContactMatrix(const entt::registry& reg, const CIslandDescendants& descendants,
                           const AssemblyParams& params) {
    if (!params.assemDRes) return true;
    const ecs::ConstPools<CActorSnle, CActorDofInfo> pools(reg);
    for (entt::entity e : descendants.actors) {
        const CActorSnle* snle = pools.TryGet<CActorSnle>(e);
        const CActorDofInfo* info = pools.TryGet<CActorDofInfo>(e);
        if (snle == nullptr || !snle->useInSolver || info == nullptr) continue;
        if (std::holds_alternative<BlockSparseMatrix<float, 4>>(snle->fullDResidual) || info->dofsSize % 3 != 0)
            return false;
    }
    return true;
}

// The constraint blocks of the island's compounds, one task per compound (none for the
// stage-start velocity, on which no constraint depends).
void AssembleCompoundConstraintBlocks(entt::registry& reg, const CIslandDescendants& descendants,
                                      const AssemblyParams& params) {
    if (params.gradTarget % 3 == 2 || descendants.compoundActors.empty()) return;
    // looked up here: a task must not create a storage
    auto* blocks = reg.try_storage<CCompoundConstraintSnle>();
    const auto* members = std::as_const(reg).storage<CGroupMembers>();
    auto* terms = reg.try_storage<CCompoundConstraintTerms>();
    if (blocks == nullptr || members == nullptr) return;
    const std::vector<entt::entity>& compounds = descendants.compoundActors;
    ParallelForRange("compound::AssembleConstraints", 0, isize(compounds), 1, 1, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const entt::entity c = compounds[size_t(i)];
            if (blocks->contains(c) && members->contains(c))
                compound::AssembleConstraints(params, members->get(c), reg, blocks->get(c),
                                              terms != nullptr && terms->contains(c) ? &terms->get(c) : nullptr);
        }
    });
}

// The compounds' constraint blocks and the deformable kinds' own and one-way contact blocks.
void AssembleDeformableBlocks(entt::registry& reg, const CIslandDescendants& descendants,
                              const AssemblyParams& params) {
    AssembleCompoundConstraintBlocks(reg, descendants, params);
    if (descendants.softActors.empty() && descendants.shellActors.empty() && descendants.rodActors.empty()) return;
    // each soft body's element loop fans out over the workers itself
    RunOnEach(&soft::AssembleBody, reg, descendants.softActors, std::cref(params));
    RunOnEach(&rom::AssembleAndProjectBody, reg, descendants.softActors, std::cref(params));
    RunOnEach(&shell::AssembleBody, reg, descendants.shellActors, std::cref(params));
    RunOnEach(&rod::AssembleBody, reg, descendants.rodActors, std::cref(params));
    // the detection above ran on this thread, so each actor's one-way contact data is ready
    for (const std::vector<entt::entity>* list :
         {&descendants.softActors, &descendants.shellActors, &descendants.rodActors})
        for (entt::entity e : *list)
            if (const auto* pending = reg.try_get<CActorAsyncContactSemaphore>(e);
                pending != nullptr && reg.all_of<TagUseContact>(e))
                pending->asyncContactUpToDate.Wait();
    RunOnEach(&soft::AssembleAsyncContact, reg, descendants.softActors, std::cref(params));
    RunOnEach(&rom::AssembleFullToReduced, reg, descendants.softActors, std::cref(params));
    RunOnEach(&rom::AssembleAndProjectAsyncContact, reg, descendants.softActors, std::cref(params));
    RunOnEach(&shell::AssembleAsyncContact, reg, descendants.shellActors, std::cref(params));
    RunOnEach(&rod::AssembleAsyncContact, reg, descendants.rodActors, std::cref(params));
}

}  // namespace

void AssembleIslandPipeline(entt::registry& reg, entt::entity island, const AssemblyParams& params,
                            SnleProblem<float>& problem) {
    IslandAssembly one{island, &DescendantsOf(reg, island), params, &problem};
    AssembleIslandsPipeline(reg, Span<IslandAssembly>(&one, 1));
}

namespace {

// The island's rigid bodies, from the inputs gathered at its stage's start where it has them.
void AssembleRigidBodies(entt::registry& reg, const IslandAssembly& a) {
    if (a.inputs == nullptr ||
        !rigid::AssembleBodies(a.params, reg, a.inputs->rigid))
        RunOnEach(&rigid::EntityAssemble, reg, a.descendants->rigidActors, std::cref(a.params));
}

// Whether the island's assembly is a lone chain's (FindLoneChain) at the current state, with
// nothing to detect: the articulated passes on its actor and links are all there is to it.
bool IsChainAssembly(const IslandAssembly& a) {
    const auto* inputs = a.inputs;
    return inputs != nullptr && inputs->valid && inputs->chain != entt::null && inputs->contactIdle &&
           a.params.gradTarget == 0;
}

// A lone chain's assembly: what the general one makes of such an island, without the other kinds'
// passes (the detection is idle, the island's contact block unused), on the chain's record (no
// skin: the Jacobian pipeline's skin pass has nothing to do).
void AssembleChain(entt::registry& reg, IslandAssembly& a) {
    const CIslandAssemblyInputs& inputs = *a.inputs;
    const articulated::compound::ActorRecord& chain = inputs.chainParts.record;
    const articulated::compound::ActorComponents& c = chain.c;
    TAVIK_ASSERT(ChainRecordCurrent(reg, inputs, AsSpan(a.descendants->rigidActors)),
                 "The lone chain's components moved since they were gathered.");
    a.contactIdle = true;
    a.detectionDue = false;
    if (a.problem->HasSolutionChangedSinceLastAssembly()) {
        articulated::compound::UpdateJacobianState(*c.parents, *c.rest, *c.root, *c.shape, *c.joints, *c.links,
                                                   *c.jacobian);
        if (!inputs.linkBlocksUnread) articulated::rigid::UpdateLinkJacobians(reg, AsSpan(a.descendants->rigidActors));
    }
    AssembleRigidBodies(reg, a);
    reg.get<CIslandContactSnle>(a.island).useInSolver = false;
    articulated::compound::Assemble(a.params, chain);
    ClearBlockLists(a.params, *a.problem);
    AddActorBlock(reg, inputs.chain, c.snle, inputs.chainWeights, false, 0, a.params, *a.problem);
}

void AssembleGeneralIslands(entt::registry& reg, Span<IslandAssembly> islands) {
    // each stage runs over all the islands before the next: the islands share nothing, and a
    // stage's code stays in the instruction cache from one island to the next
    for (IslandAssembly& a : islands) {
        const CIslandDescendants& descendants = *a.descendants;
        a.detectionDue = false;
        if (!a.problem->HasSolutionChangedSinceLastAssembly()) continue;
        // an idle detection would release the contact data it holds here at once
        a.contactIdle = a.inputs != nullptr && a.inputs->contactIdle;
        TAVIK_ASSERT(!a.contactIdle || (DetectionIsIdle(reg, descendants) && !HasContactRecords(reg, descendants)),
                     "An island without contacts at its solve's start found some during the solve.");
        if (DetectsCollisionsAtCurrentState(a.params.gradTarget) && !a.contactIdle)
            for (entt::entity e : descendants.actors) {
                const auto* comp = reg.try_get<CActorAsyncContactSemaphore>(e);
                if (comp == nullptr || !reg.all_of<TagUseContact>(e)) continue;
                TAVIK_ASSERT(comp->asyncContactUpToDate.IsDone(),
                             "Should be incremented and decremented exactly once per assembly");
                comp->asyncContactUpToDate.Add(1);
            }
        // every assembly below reads it: on this thread, without a task (and its heap record) that
        // would be waited for at once
        const bool linkBlocksLater = a.inputs != nullptr && a.inputs->linkBlocksUnread;
        a.detectionDue = UpdateDerivedStateBeforeDetection(reg, a.params.gradTarget, descendants, !linkBlocksLater);
    }
    for (const IslandAssembly& a : islands)
        if (a.detectionDue && !a.contactIdle) CollisionDetectionPipeline<TimeStep::Current>(reg, *a.descendants);
    for (const IslandAssembly& a : islands)
        if (a.detectionDue && !a.contactIdle)
            ContactJacobiansPipeline(reg, a.params.gradTarget, *a.descendants, NoActorJacobianTasks());
    for (const IslandAssembly& a : islands)
        if (a.detectionDue) SetUpCollidingJacobians(reg, *a.descendants);
    for (const IslandAssembly& a : islands) AssembleRigidBodies(reg, a);
    for (const IslandAssembly& a : islands) AssembleDeformableBlocks(reg, *a.descendants, a.params);
    for (const IslandAssembly& a : islands) {
        const CIslandDescendants& descendants = *a.descendants;
        const AssemblyParams& params = a.params;
        const bool blockContactMatrix = UseBlockContactMatrix(reg, descendants, params);
        AssembleIslandSyncContact(params, blockContactMatrix, reg, reg.get<CIslandDofInfo>(a.island), descendants,
                                  reg.get<CIslandContactSnle>(a.island));
        const bool deformable = HoldsDeformableOrSkinned(descendants);
        if (deformable) AssembleSkinnedContactOf(reg, AsSpan(descendants.rodActors), params, blockContactMatrix);
        AssembleSkinnedContactOf(reg, AsSpan(descendants.compoundActors), params, blockContactMatrix);
        if (deformable) AssembleSkinnedContactOf(reg, AsSpan(descendants.skinnedActors), params, blockContactMatrix);
        articulated::AssemblePipeline(reg, params, AsSpan(descendants.compoundActors));
        // after the soft bodies' and the skeletons' own blocks, which the posed terms add into
        if (deformable) {
            skinned::AssembleBodyPipeline(reg, AsSpan(descendants.skinnedActors), params);
            UpdateDeformableResidualMagnitudes(reg, descendants, params);
        }
    }
    for (const IslandAssembly& a : islands) {
        CollectBlocks(reg, a.island, *a.descendants, a.params, *a.problem);
        TAVIK_ASSERT(a.inputs == nullptr || a.inputs->dirichletDofs ||
                         !FindDirichletKinds(reg, MemberPools(reg), *a.descendants).dofs,
                     "An island without Dirichlet DOFs at its solve's start has some during the solve.");
        if (a.inputs == nullptr || a.inputs->dirichletDofs)
            ZeroDirichletDofs(reg, *a.descendants, a.params, *a.problem);
    }
}

}  // namespace

void AssembleIslandsPipeline(entt::registry& reg, Span<IslandAssembly> all) {
    for (IslandAssembly& a : all) {
        a.inputs = std::as_const(reg).try_get<CIslandAssemblyInputs>(a.island);
        if (a.inputs != nullptr && !a.inputs->valid) a.inputs = nullptr;
    }
    // the lone chains on their own, each run of other islands together
    size_t begin = 0;
    for (size_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && !IsChainAssembly(all[i])) continue;
        if (i > begin) AssembleGeneralIslands(reg, Span<IslandAssembly>(all.data() + begin, i - begin));
        if (i < all.size()) AssembleChain(reg, all[i]);
        begin = i + 1;
    }
}

namespace {

// Whether the island's operator has the structure of joints between bodies: an articulated actor
// whose dense reduced block exceeds the size below which the automatic choice factors anyway, or a
// compound of constraints between rigid bodies with no deformable body in the island. Such
// systems are too ill-conditioned for float conjugate gradients (with per-actor inverses as well)
// once a chain grows long, while their sparse factorization is cheap: it follows the joints.
bool HoldsJointedBodies(const entt::registry& reg, entt::entity island) {
    const auto* descendants = reg.try_get<CIslandDescendants>(island);
    if (descendants == nullptr) return false;
    const bool deformable =
        !descendants->softActors.empty() || !descendants->shellActors.empty() || !descendants->rodActors.empty();
    for (entt::entity e : descendants->compoundActors) {
        if (reg.all_of<TagArticulatedActor>(e)) {
            const auto* props = reg.try_get<CArticulatedProps>(e);
            if (props != nullptr && props->value.reducedDofDim > kMaxFactoredAutoDofs) return true;
        } else if (!deformable && reg.all_of<CCompoundConstraintSnle>(e)) {
            return true;
        }
    }
    return false;
}

}  // namespace

NewtonSolverParams CreateIslandNewtonParams(const entt::registry& reg, entt::entity island) {
    NewtonSolverParams params;
    const CSimulationParams& simulation = *reg.ctx().find<CSimulationParams>();
    GetIslandNewtonParams(reg.get<CIslandDofInfo>(island).dofsSize, simulation, params);
    if (simulation.linearSolver.solverType == LinearSolverType::Auto && HoldsJointedBodies(reg, island)) {
        params.lParams.solverType = LinearSolverType::LDLT;
        params.lParams.preconditionerType = PreconditionerType::None;
    }
    return params;
}

void CreateIslandSnleProblem(std::optional<SnleProblem<float>>& out, entt::registry& reg, entt::entity island,
                             const CIslandDescendants& descendants, bool withSolutionCallbacks) {
    const CIslandDofInfo& dofs = reg.get<CIslandDofInfo>(island);
    SnleProblemFunctions<float> functions;
    functions.assemble = [&reg, island](SnleProblem<float>& problem, const AssemblyParams& params) {
        AssembleIslandPipeline(reg, island, params, problem);
    };
    if (withSolutionCallbacks) {
        functions.onNewSolution = [&reg, island](SnleProblem<float>& problem) {
            PostNewSolutionLocalPipeline(reg, island, problem.GetSolution());
        };
        functions.onNewIncrement = [&reg, island](SnleProblem<float>& problem) {
            PostNewIncrementLocalPipeline(reg, island, std::as_const(problem).GetIncrement(), problem.GetSolution());
        };
    }
    SnleProblem<float>& problem = out.emplace(dofs.dofsSize, dofs.posesSize, std::move(functions));
    SetIslandInitialGuess(problem, reg, island, descendants);
}

void SetIslandInitialGuess(SnleProblem<float>& problem, entt::registry& reg, entt::entity island,
                           const CIslandDescendants& descendants) {
    // entries no actor writes (kinds still to come) start defined, so steps repeat bit for bit
    SolutionView solution = problem.GetSolution();
    for (int i = 0; i < solution.Rows(); ++i) solution(i) = 0;
    GetSolutions(solution, reg, AsSpan(descendants.actors), 0);

    bool anyWritten = false;
    for (entt::entity actor : descendants.actors) {
        const auto* dirichlet = reg.try_get<CDirichletBC<float>>(actor);
        if (dirichlet == nullptr || dirichlet->poseIndices.empty()) continue;
        TAVIK_ASSERT((!reg.any_of<TagRomActor>(actor)), "ROM does not support Dirichlet bc yet!");
        const int bcSize = isize(dirichlet->poseIndices);
        TAVIK_ASSERT(isize(dirichlet->poseValues) == bcSize);
        const int offset = reg.get<CDofOffset>(actor).posesOffset;
        // a short value list is read no further than its end
        const int n = std::min(bcSize, isize(dirichlet->poseValues));
        for (int i = 0; i < n; ++i) solution(offset + dirichlet->poseIndices[size_t(i)]) = dirichlet->poseValues[size_t(i)];
        anyWritten = anyWritten || n > 0;
    }
    if (anyWritten) {
        SetSolutions(reg, AsSpan(descendants.actors), std::as_const(problem).GetSolution());
        PostNewSolutionLocalPipeline(reg, island, problem.GetSolution());
    }
}

void AssembleIsland(entt::registry& reg, entt::entity island, const CIslandDescendants& descendants,
                    Matrix<float, -1, 1>& residual, Matrix<float, -1, -1>& dResidual) {
    const bool hasActors = isize(descendants.actors) > 0;
    TAVIK_CHECK(isize(descendants.actors) > 0, "Empty islands should have been pruned");
    if (!hasActors) return;
    const TimeIntegratorParams& integrationParams = CreateIslandTimeIntegrationParams(
        reg, descendants, reg.ctx().find<CSimulationParams>()->integrationMethod);
    const bool singleStage = integrationParams.numStages == 1;
    TAVIK_CHECK(integrationParams.numStages == 1, "Only one stage is supported for assembly");
    if (!singleStage) return;

    std::optional<SnleProblem<float>> problemStorage;
    CreateIslandSnleProblem(problemStorage, reg, island, descendants, false);
    SnleProblem<float>& problem = *problemStorage;
    solver::SetTimeIntegratorState(reg, AsSpan(descendants.actors), integrationParams, 0);
    PreFirstStageLocalPipeline(reg, descendants);
    PreStageLocalPipeline(reg, descendants, problem);

    AssemblyParams request;
    request.assemRes = residual.Rows() > 0;
    request.assemDRes = dResidual.Rows() > 0 && dResidual.Cols() > 0;
    problem.UpdateObjResDRes(request);
    if (request.assemRes) {
        // the assembled residual ends with the last contributing actor: rows past it are zero
        const ConstSolutionView assembled = problem.GetResidual();
        const int n = std::min(residual.Rows(), assembled.Rows());
        for (int i = 0; i < n; ++i) residual(i) = assembled(i);
        for (int i = n; i < residual.Rows(); ++i) residual(i) = 0;
    }
    if (request.assemDRes) dResidual = ToMatrix(problem.GetDResidual());
}

namespace {

// An actor's stage status: its own block's when the solve reports per actor, the island's otherwise.
// The blocks are sorted by offset and the actors mostly come in that order: the search starts at
// `hint`, the block after the last one found, and wraps round, so an island's actors cost one pass
// over its blocks rather than one each.
void UpdateConvergenceStatus(const CActorSnle* snle, const CDofOffset* offset, const NewtonSolverStatus<float>& result,
                             const SnleProblem<float>& problem, CConvergenceStatus& status, size_t& hint) {
    const ConvergenceStatus island = result.convergence;
    const DynamicArray<ConvergenceStatus>& perActor = result.actorConvergence;
    const bool lookup = !perActor.empty() && island != ConvergenceStatus::Diverged;
    ConvergenceStatus s = island;
    if (lookup && snle != nullptr && snle->useInSolver && offset != nullptr) {
        const auto& blocks = problem.actorResiduals;
        for (size_t k = 0; k < blocks.size(); ++k) {
            const size_t i = (hint + k) % blocks.size();
            if (blocks[i].first == offset->dofsOffset) {
                if (i < perActor.size()) s = perActor[i];
                hint = i + 1;
                break;
            }
        }
    }
    status.stageStatus = s;
    status.stepStatus = WorseConvergence(status.stepStatus, s);
}

void UpdateConvergenceStatuses(entt::registry& reg, const CIslandDescendants& descendants,
                               const NewtonSolverStatus<float>& result, const SnleProblem<float>& problem) {
    const ecs::Pools<CConvergenceStatus, CActorSnle, CDofOffset> pools(reg);
    size_t hint = 0;
    // an actor's block and offset tried first where its status sits (those made with it most often do)
    for (entt::entity e : descendants.actors) {
        const std::size_t at = pools.IndexOf<CConvergenceStatus>(e);
        if (CConvergenceStatus* status = pools.TryGetOnlyAt<CConvergenceStatus>(e, at))
            UpdateConvergenceStatus(pools.TryGetAt<CActorSnle>(e, at), pools.TryGetAt<CDofOffset>(e, at), result, problem,
                                    *status, hint);
    }
}

}  // namespace

namespace {

// An island's lone rigid body (no link, nothing else in the island) with its components, looked up
// once per step: its hooks run on them directly instead of through the per-entity invoker, which
// looks every component up at each call. The hooks and their order are those of the pipelines.
struct LoneRigidBody {
    CTimeIntegratorState* integrator = nullptr;
    CRigidBodyInertia* inertia = nullptr;
    CRigidState<TimeStep::Previous>* previousPose = nullptr;
    CRigidVel<TimeStep::Previous>* previousVelocity = nullptr;
    CRigidState<TimeStep::StageStart>* stagePose = nullptr;
    CRigidVel<TimeStep::StageStart>* stageVelocity = nullptr;
    CRigidState<TimeStep::Current>* pose = nullptr;
    CRigidVel<TimeStep::Current>* velocity = nullptr;
    CIntegrationRigidStates* poses = nullptr;
    CIntegrationRigidVels* velocities = nullptr;
    CRigidPoseStep* poseSteps = nullptr;
    CRigidVelStep* velocitySteps = nullptr;
    CRigidRoundedMove* rounded = nullptr;
    CRootTransform* root = nullptr;
    CDirichletBC<float>* dirichlet = nullptr;
    CConvergenceStatus* status = nullptr;
    const CDofOffset* offset = nullptr;
    const CActorDofInfo* dofInfo = nullptr;
    CActorSnle* snle = nullptr;                   // may be null
    CActorConvergenceWeights* weights = nullptr;  // may be null
};

// the storages the lone body's components are looked up in
using LonePools =
    ecs::Pools<TagRigidActor, TagArticulatedLinkActor, CTimeIntegratorState, CRigidBodyInertia,
               CRigidState<TimeStep::Previous>, CRigidVel<TimeStep::Previous>, CRigidState<TimeStep::StageStart>,
               CRigidVel<TimeStep::StageStart>, CRigidState<TimeStep::Current>, CRigidVel<TimeStep::Current>,
               CIntegrationRigidStates, CIntegrationRigidVels, CRigidPoseStep, CRigidVelStep, CRigidRoundedMove,
               CRootTransform, CDirichletBC<float>, CConvergenceStatus, CDofOffset, CActorDofInfo, CActorSnle,
               CActorConvergenceWeights>;

// Whether the island's only member is one rigid actor, which FindLoneRigidBody asks before any lookup.
bool HoldsOneRigidActor(const CIslandDescendants& d) {
    return d.actors.size() == 1 && d.rigidActors.size() == 1 && d.compoundActors.empty() && d.softActors.empty() &&
           d.shellActors.empty() && d.rodActors.empty() && d.skinnedActors.empty() && d.blendedActors.empty();
}

std::optional<LoneRigidBody> FindLoneRigidBody(const LonePools& pools, const CIslandDescendants& descendants) {
    if (!HoldsOneRigidActor(descendants)) return std::nullopt;
    const entt::entity e = descendants.rigidActors[0];
    if (e != descendants.actors[0] || !pools.Has<TagRigidActor>(e) || pools.Has<TagArticulatedLinkActor>(e))
        return std::nullopt;
    // a body's components sit at one packed position in most storages: found there, each costs a comparison
    const std::size_t pos = pools.IndexOf<CRigidState<TimeStep::Current>>(e);
    LoneRigidBody b;
    const auto found = [&pools, e, pos](auto*& pointer) {
        using T = std::remove_const_t<std::remove_pointer_t<std::remove_reference_t<decltype(pointer)>>>;
        pointer = pools.TryGetAt<T>(e, pos);
        return pointer != nullptr;
    };
    const bool complete = found(b.integrator) && found(b.inertia) && found(b.previousPose) &&
                          found(b.previousVelocity) && found(b.stagePose) && found(b.stageVelocity) && found(b.pose) &&
                          found(b.velocity) && found(b.poses) && found(b.velocities) && found(b.poseSteps) &&
                          found(b.velocitySteps) && found(b.rounded) && found(b.root) && found(b.dirichlet) &&
                          found(b.status) && found(b.offset) && found(b.dofInfo);
    if (!complete) return std::nullopt;
    found(b.snle);
    found(b.weights);
    return b;
}

// GetSolutions and SetSolutions for the lone body
void LoneGetSolution(const LoneRigidBody& b, SolutionView out) {
    rigid::EntityGetSolution(SolutionView(out.data() + b.offset->posesOffset, b.dofInfo->posesSize, 1), *b.pose);
}
void LoneSetSolution(const LoneRigidBody& b, ConstSolutionView in) {
    const float* slice = in.data() + b.offset->posesOffset;
    TransformRT& pose = b.pose->value;
    pose.rotation = Quaternion{slice[3], slice[4], slice[5], slice[6]};
    pose.translation = {slice[0], slice[1], slice[2]};
}

// The stage pipelines of an island of one rigid body: the rigid hooks, and what the pipelines do
// besides for any island (the stage-start detection with explicit normals; BeginStage gathers the solution).
void LonePreFirstStage(const LoneRigidBody& b) {
    rigid::EntityPreFirstStage(rigid::OwnRigid{}, rigid::NotLink{}, *b.integrator, *b.previousPose, *b.previousVelocity,
                               *b.poses, *b.velocities, *b.poseSteps, *b.velocitySteps);
    if (b.weights != nullptr) b.weights->isValid = false;
}

void LonePreStage(entt::registry& reg, const CIslandDescendants& descendants, const LoneRigidBody& b) {
    rigid::EntityPreStage(rigid::OwnRigid{}, rigid::NotLink{}, *b.inertia, *b.integrator, *b.poseSteps,
                          *b.velocitySteps, *b.stagePose, *b.stageVelocity, *b.root);
    const CSimulationParams* settings = reg.ctx().find<CSimulationParams>();
    if (settings != nullptr && settings->experimentalEval.explicitNormals)
        CollisionDetectionPipeline<TimeStep::StageStart>(reg, descendants);
}

}  // namespace

namespace {

// Test switch of SetGeneralChainPasses.
struct CGeneralChainPasses {
    bool enabled = false;
};

// An island's lone articulated actor with its links and no other actor, found once per step: its
// stage hooks, assemblies and Newton moves are the articulated passes on it and its links, run
// directly rather than with every kind's passes, which have nothing to do there (the rigid hooks
// pass links over). Found only where nothing else acts on them: no compound constraint, skin,
// skinned contact, Dirichlet DoF or block of a link's own, and no stage-start detection.
struct LoneChain {
    entt::entity actor = entt::null;
    articulated::ChainStageParts* parts = nullptr;  // the island's, found for the step
    Entities Actor() const { return Entities(&actor, 1); }
};

// the storages FindLoneChain reads, and the chain's weights, looked up once for the island's
// members (most are empty)
using ChainTypes = ecs::GatherTypes<ecs::GatherKind::IslandLookups, TagArticulatedActor, TagArticulatedLinkActor,
                                    CArticulatedEntity, CActorSnle, CDirichletBC<float>, CCompoundConstraintSnle,
                                    articulated::compound::CArticulatedSkinningData, TagSkinnedContact,
                                    CSkinnedContactSnle, CSkinnedInteractionSnle, CActorConvergenceWeights>;
using ChainPools = ChainTypes::ConstPools;
using ChainMemberValues = CIslandAssemblyInputs::ChainMemberValues;

// Whether a member has a component the general passes would act on besides its kind's own.
bool ActsBeyondItsKind(const ChainPools& pools, entt::entity e) {
    return pools.Has<CCompoundConstraintSnle>(e) || pools.Has<articulated::compound::CArticulatedSkinningData>(e) ||
           pools.Has<TagSkinnedContact>(e) || pools.Has<CSkinnedContactSnle>(e) || pools.Has<CSkinnedInteractionSnle>(e);
}

// Whether a member's values leave it to its kind's passes: no Dirichlet DoF, and a link has no
// block of its own in the solve.
bool ActsAlone(const ChainMemberValues& v) {
    return !(v.snle != nullptr && v.snle->useInSolver) && !(v.dirichlet != nullptr && !v.dirichlet->dofIndices.empty());
}

// Whether the scene's settings let a lone chain take its own passes: no test switch, and no
// stage-start detection.
bool ChainPassesAllowed(const entt::registry& reg) {
    if (const auto* general = reg.ctx().find<CGeneralChainPasses>(); general != nullptr && general->enabled)
        return false;
    const CSimulationParams* settings = reg.ctx().find<CSimulationParams>();
    return settings == nullptr || !settings->experimentalEval.explicitNormals;
}

// The island's lone chain, each member's values it was found by passed to `found` (the actor's
// first, then the links' in order), which returns whether they let it be one.
template <typename Found>
std::optional<LoneChain> FindLoneChain(const entt::registry& reg, const CIslandDescendants& d, Found found) {
    if (d.compoundActors.size() != 1 || d.actors.size() != d.rigidActors.size() + 1 || HoldsDeformableOrSkinned(d) ||
        !ChainPassesAllowed(reg))
        return std::nullopt;
    const ChainPools pools(reg);
    const entt::entity actor = d.compoundActors[0];
    if (!pools.Has<TagArticulatedActor>(actor) || ActsBeyondItsKind(pools, actor) ||
        !found(ChainMemberValues{nullptr, pools.TryGet<CDirichletBC<float>>(actor)}))
        return std::nullopt;
    for (const entt::entity link : d.rigidActors) {
        const auto* owner = pools.TryGet<CArticulatedEntity>(link);
        if (!pools.Has<TagArticulatedLinkActor>(link) || owner == nullptr || owner->value != actor ||
            ActsBeyondItsKind(pools, link) ||
            !found(ChainMemberValues{pools.TryGet<CActorSnle>(link), pools.TryGet<CDirichletBC<float>>(link)}))
            return std::nullopt;
    }
    return LoneChain{actor};
}

// Whether the island's members are `kept` (its actors, then its rigid and compound actors).
bool SameMembers(const std::vector<entt::entity>& kept, const CIslandDescendants& d) {
    const std::size_t a = d.actors.size(), r = d.rigidActors.size(), c = d.compoundActors.size();
    return kept.size() == a + r + c && std::equal(d.actors.begin(), d.actors.end(), kept.begin()) &&
           std::equal(d.rigidActors.begin(), d.rigidActors.end(), kept.begin() + std::ptrdiff_t(a)) &&
           std::equal(d.compoundActors.begin(), d.compoundActors.end(), kept.begin() + std::ptrdiff_t(a + r));
}

// Keeps the island's lookups where they stand: no watched component came, went or was replaced
// since they were made (which moves or changes what they point to) and the island has the same
// members in the same order (a merge or split, a link added or removed). Otherwise all are dropped.
void KeepLookups(const entt::registry& reg, const CIslandDescendants& d, CIslandAssemblyInputs& in) {
    const std::uint64_t changes = ecs::GatherChangeCount<ecs::GatherKind::IslandLookups>(reg);
    if (changes != ecs::kUnwatched && changes == in.keptChanges && SameMembers(in.keptMembers, d)) return;
    in.keptChanges = changes;
    in.keptMembers.assign(d.actors.begin(), d.actors.end());
    in.keptMembers.insert(in.keptMembers.end(), d.rigidActors.begin(), d.rigidActors.end());
    in.keptMembers.insert(in.keptMembers.end(), d.compoundActors.begin(), d.compoundActors.end());
    in.rigidKept = in.partsKept = false;
}

// Whether the kept chain's parts are what a new finding would make (the debug check); allocates
// nothing.
[[maybe_unused]] bool ChainPartsCurrent(entt::registry& reg, const CIslandDescendants& d,
                                        const CIslandAssemblyInputs& in) {
    std::size_t k = 0;
    const auto same = [&in, &k](const ChainMemberValues& v) {
        const bool kept = k < in.chainValues.size() && in.chainValues[k].snle == v.snle &&
                          in.chainValues[k].dirichlet == v.dirichlet;
        ++k;
        return kept && ActsAlone(v);
    };
    const std::optional<LoneChain> found = FindLoneChain(reg, d, same);
    return found.has_value() && k == in.chainValues.size() && found->actor == in.chainParts.actor &&
           articulated::ChainStagePartsCurrent(reg, AsSpan(d.rigidActors), in.chainParts) &&
           in.chainWeights == reg.try_get<CActorConvergenceWeights>(in.chainParts.actor);
}

// The island's lone chain with its parts (none without the island's inputs, which keep them):
// kept from the last step where the lookups stand and the values and settings it was found by
// still let it take its own passes, found anew otherwise.
std::optional<LoneChain> FindChainOfStep(entt::registry& reg, const CIslandDescendants& d,
                                         CIslandAssemblyInputs* inputs) {
    if (inputs == nullptr) return std::nullopt;
    KeepLookups(reg, d, *inputs);
    articulated::ChainStageParts& parts = inputs->chainParts;
    if (inputs->partsKept && ChainPassesAllowed(reg) &&
        std::all_of(inputs->chainValues.begin(), inputs->chainValues.end(), ActsAlone)) {
        // the masses are values too
        parts.carriesMotion = articulated::ChainCarriesMotion(parts);
        TAVIK_ASSERT(ChainPartsCurrent(reg, d, *inputs), "The lone chain's kept components moved or changed.");
        return LoneChain{parts.actor, &parts};
    }
    inputs->partsKept = false;
    std::vector<ChainMemberValues>& values = inputs->chainValues;
    values.clear();
    std::optional<LoneChain> chain = FindLoneChain(reg, d, [&values](const ChainMemberValues& v) {
        values.push_back(v);
        return ActsAlone(v);
    });
    if (!chain.has_value() || !articulated::FindChainStageParts(reg, chain->actor, AsSpan(d.rigidActors), parts))
        return std::nullopt;
    inputs->chainWeights = reg.try_get<CActorConvergenceWeights>(chain->actor);
    inputs->partsKept = true;
    chain->parts = &parts;
    return chain;
}

// One island's step between its stages and the solves, so that several islands can go through
// each part in turn.
struct IslandNewtonStep {
    entt::entity island = entt::null;
    const CIslandDescendants* descendants = nullptr;
    CIslandSolverStats* stats = nullptr;
    IslandSolverObjects* objects = nullptr;
    CIslandAssemblyInputs* inputs = nullptr;  // may be null
    const TimeIntegratorParams* integration = nullptr;
    std::optional<LoneRigidBody> lone;
    std::optional<LoneChain> chain;
    bool dirichletDofs = true;  // some member has Dirichlet DOFs
    bool converged = true;
};

// `pools` hold the members' statuses and Dirichlet conditions; `lonePools` (null where the island
// holds more than one rigid actor) its lone body's components.
template <typename Pools>
void BeginIslandNewtonStep(entt::registry& reg, const Pools& pools, const LonePools* lonePools, entt::entity island,
                           const CIslandDescendants& descendants, IslandNewtonStep& step) {
    TAVIK_ASSERT(descendants.actors.size() > 0, "Empty islands should have been pruned");
    step.island = island;
    step.descendants = &descendants;
    step.stats = &reg.get<CIslandSolverStats>(island);
    step.inputs = reg.try_get<CIslandAssemblyInputs>(island);
    step.stats->stageStats.resize(0);
    for (entt::entity e : descendants.actors)
        if (auto* status = pools.template TryGet<CConvergenceStatus>(e)) status->stepStatus = ConvergenceStatus::None;

    step.lone = lonePools != nullptr ? FindLoneRigidBody(*lonePools, descendants) : std::nullopt;
    // the chain's stage passes run on components kept by the island
    step.chain = step.lone.has_value() ? std::nullopt : FindChainOfStep(reg, descendants, step.inputs);
    // solver and problem are kept in the island from step to step: refreshed, not rebuilt. Each
    // stage gathers its first iterate after its hooks and prediction (BeginStage), so the guess
    // gathers the actors only where Dirichlet poses are written into it, which moves them
    const DirichletKinds dirichlet = FindDirichletKinds(reg, pools, descendants);
    step.dirichletDofs = dirichlet.dofs;
    step.objects = &PrepareIslandSolverObjects(reg, island, descendants, dirichlet.poses);
    if (!dirichlet.poses) {
        // entries no actor writes start defined, as in SetIslandInitialGuess
        SolutionView solution = step.objects->problem->GetSolution();
        for (int i = 0; i < solution.Rows(); ++i) solution(i) = 0;
    }
    const CSimulationParams& settings = *reg.ctx().find<CSimulationParams>();
    step.integration = &CreateIslandTimeIntegrationParams(reg, descendants, settings.integrationMethod);
    step.converged = true;
}

// Whether a compound of the island has constraints, whose assembly reads the links' Jacobian blocks.
bool HoldsCompoundConstraints(const entt::registry& reg, const CIslandDescendants& descendants) {
    return std::any_of(descendants.compoundActors.begin(), descendants.compoundActors.end(),
                       [&reg](entt::entity e) { return reg.all_of<CCompoundConstraintSnle>(e); });
}

// UpdateConvergenceStatuses on a lone chain: of its members only the actor may have a block in the
// solve (FindLoneChain), so the links take the island's status and the actor's search starts at 0.
void UpdateChainConvergenceStatuses(const entt::registry& reg, const articulated::ChainStageParts& parts,
                                    const NewtonSolverStatus<float>& result, const SnleProblem<float>& problem) {
    size_t hint = 0;
    UpdateConvergenceStatus(reg.try_get<CActorSnle>(parts.actor), reg.try_get<CDofOffset>(parts.actor), result,
                            problem, parts.components.Get<CConvergenceStatus>(), hint);
    for (const articulated::ChainLink& link : parts.links)
        UpdateConvergenceStatus(nullptr, nullptr, result, problem, link.components.Get<CConvergenceStatus>(), hint);
}

// Stage s up to its solve: the problem's solution is the stage's initial guess.
void BeginStage(entt::registry& reg, const IslandNewtonStep& step, int s) {
    const CIslandDescendants& descendants = *step.descendants;
    const std::optional<LoneRigidBody>& lone = step.lone;
    SnleProblem<float>& problem = *step.objects->problem;
    [[maybe_unused]] const bool isImplicitStage = step.integration->stageWeights(s, s) != 0;
    TAVIK_ASSERT(isImplicitStage, "Explicit time integration stages not supported yet.");
    if (step.chain.has_value())
        articulated::SetChainTimeIntegratorState(*step.chain->parts, *step.integration, s,
                                                 float(reg.ctx().find<CSceneTime>()->_deltaSeconds));
    else
        solver::SetTimeIntegratorState(reg, AsSpan(descendants.actors), *step.integration, s);
    if (lone.has_value()) {
        if (s == 0) LonePreFirstStage(*lone);
        LonePreStage(reg, descendants, *lone);
        rigid::EntityPredictPose(rigid::OwnRigid{}, rigid::NotLink{}, *lone->integrator, *lone->inertia,
                                 *lone->dirichlet, *lone->stagePose, *lone->stageVelocity, *lone->pose, *lone->root,
                                 *lone->rounded);
    } else if (step.chain.has_value()) {
        articulated::ChainPreStage(*step.chain->parts, s == 0);
        if (s == 0) InvalidatePoseWeights(reg, descendants);
    } else {
        if (s == 0) PreFirstStageLocalPipeline(reg, descendants);
        PreStageHooks(reg, descendants);
        PredictSoftDisplacements(reg, descendants);
        PredictShellTurns(reg, descendants);
        PredictRodTurns(reg, descendants);
        RunOnEachRigid(&rigid::EntityPredictPose, reg, descendants.rigidActors);
        articulated::PredictPosePipeline(reg, AsSpan(descendants.compoundActors), AsSpan(descendants.rigidActors));
    }
    // a lone body at rest carries nothing for the guess to limit, nor does a link, which moves
    // with its owner's prediction: links are passed over here, before the limit's own lookups (a
    // lone chain has nothing else). Nor does a body of an island with nothing to detect and no
    // contact record: the limit's detection finds no contact, and a rigid body has no async
    // contact count for it to release. Found so, the island stays so until its solve.
    float carried[6];
    bool idleBeforeLimits = false;
    if (!step.chain.has_value() &&
        (!lone.has_value() || rigid::CarriedDisplacement(*lone->integrator, *lone->stageVelocity, carried))) {
        idleBeforeLimits = DetectionIsIdle(reg, descendants) && !HasContactRecords(reg, descendants);
        const ecs::ConstPools<TagArticulatedLinkActor> links(reg);
        if (!idleBeforeLimits)
            for (entt::entity e : descendants.rigidActors)
                if (!links.Has<TagArticulatedLinkActor>(e)) rigid::LimitCarriedPoseByContact(reg, e);
    }
    if (lone.has_value())
        LoneGetSolution(*lone, problem.GetSolution());
    else
        GetSolutions(problem.GetSolution(), reg,
                     step.chain.has_value() ? step.chain->Actor() : AsSpan(descendants.actors), 0);
    // the solve adds and removes no component: what its assemblies read is looked up once
    if (step.inputs != nullptr) {
        // the lookups are kept, the stage's batches and terms made anew
        KeepLookups(reg, descendants, *step.inputs);
        if (!step.inputs->rigidKept)
            rigid::FindAssemblyInputs(reg, AsSpan(descendants.rigidActors), step.inputs->rigid);
        step.inputs->rigidKept = true;
        TAVIK_ASSERT(rigid::AssemblyInputsFound(reg, AsSpan(descendants.rigidActors), step.inputs->rigid),
                     "The island's kept rigid inputs moved or changed.");
        rigid::SetAssemblyBatches(reg, step.inputs->rigid);
        step.inputs->contactIdle =
            idleBeforeLimits || (DetectionIsIdle(reg, descendants) && !HasContactRecords(reg, descendants));
        step.inputs->linkBlocksUnread = step.inputs->contactIdle && !HoldsCompoundConstraints(reg, descendants);
        step.inputs->dirichletDofs = step.dirichletDofs;
        step.inputs->chain = step.chain.has_value() ? step.chain->actor : entt::null;
        step.inputs->valid = true;
    }
}

// The share of every earlier residual norm below which a solve's last one was still gaining.
constexpr float kStillGaining = 0.9f;

// Whether a rigid body's stage-end velocity keeps what its pose's rounding left out of the stage's
// move: a body that touches nothing and that no constraint binds, whose last increment is its
// motion to the last bits. A contact's or a constraint's force resolves only to its stiffness times
// the rounding of the positions, and the last bits of such a body's increments are that rounding's
// noise: kept as motion, 8 fallen dominoes ended 14 of their 300 resting steps Stopped (1 without).
bool KeepsRoundedMove(const entt::registry& reg, entt::entity e) {
    const auto* member = reg.try_get<CConstraintMemberInfo>(e);
    return !FoundContact(reg, e) && (member == nullptr || member->constraints.empty());
}

void DropRoundedMovesOfHeldBodies(entt::registry& reg, const CIslandDescendants& descendants) {
    for (entt::entity e : descendants.rigidActors)
        if (auto* rounded = reg.try_get<CRigidRoundedMove>(e); rounded != nullptr && !KeepsRoundedMove(reg, e))
            *rounded = {};
}

// The stage after its solve: the solution into the actors, their statuses and stage hooks.
// After the `last` stage the step end copies the links' rows of the Jacobian it leaves.
void EndStage(entt::registry& reg, IslandNewtonStep& step, bool last) {
    const CIslandDescendants& descendants = *step.descendants;
    const std::optional<LoneRigidBody>& lone = step.lone;
    SnleProblem<float>& problem = *step.objects->problem;
    const NewtonSolverStatus<float>& result = step.objects->status;
    if (step.inputs != nullptr) {
        // the links' copies the solve left out, of the Jacobian it evaluated last
        if (step.inputs->valid && step.inputs->linkBlocksUnread && !last)
            articulated::rigid::UpdateLinkJacobians(reg, AsSpan(descendants.rigidActors));
        step.inputs->valid = false;
    }
    // a solve stopped short of convergence settles with more iterations where it used them all
    // and was still gaining: its last residual well below every earlier one
    const bool atLimit = result.iter >= step.objects->newton.GetParams().maxIter;
    const bool gaining = result.resNorm < kStillGaining * result.leastEarlierResNorm;
    step.stats->stageStats.emplace_back(StageSolverStats{float(result.resNorm), result.iter,
                                                         float(result.maxConsistencyRatio), result.totalLineSearchIter,
                                                         result.convergence == ConvergenceStatus::Converged ||
                                                             (atLimit && gaining),
                                                         result.linearSolveFailed});
    if (lone.has_value())
        LoneSetSolution(*lone, std::as_const(problem).GetSolution());
    else
        // the solve's last move went through the hooks, which set the same poses and kinematics
        SetSolutions(reg, step.chain.has_value() ? step.chain->Actor() : AsSpan(descendants.actors),
                     std::as_const(problem).GetSolution(), problem.StateFollowsSolution());
    TAVIK_ASSERT(result.convergence != ConvergenceStatus::None, "Convergence status has not been set.");
    if (lone.has_value()) {
        size_t hint = 0;
        UpdateConvergenceStatus(lone->snle, lone->offset, result, problem, *lone->status, hint);
    } else if (step.chain.has_value()) {
        UpdateChainConvergenceStatuses(reg, *step.chain->parts, result, problem);
    } else {
        UpdateConvergenceStatuses(reg, descendants, result, problem);
    }
    if (!step.chain.has_value()) DropRoundedMovesOfHeldBodies(reg, descendants);
    if (lone.has_value())
        rigid::EntityPostStage(rigid::OwnRigid{}, rigid::NotLink{}, *lone->status, *lone->integrator, *lone->inertia,
                               *lone->previousPose, *lone->stagePose, *lone->root, *lone->pose, *lone->velocity,
                               *lone->poseSteps, *lone->velocitySteps, *lone->rounded);
    else if (step.chain.has_value())
        articulated::ChainPostStage(*step.chain->parts);
    else
        PostStageLocalPipeline(reg, descendants);
    step.converged = step.converged && result.convergence == ConvergenceStatus::Converged;
}

bool EndIslandNewtonStep(entt::registry& reg, const IslandNewtonStep& step) {
    const CIslandDescendants& descendants = *step.descendants;
    const std::optional<LoneRigidBody>& lone = step.lone;
    if (lone.has_value()) {
        rigid::EntityPostLastStage(rigid::OwnRigid{}, rigid::NotLink{}, *lone->inertia, *lone->integrator,
                                   *lone->poseSteps, *lone->velocitySteps, *lone->pose, *lone->velocity, *lone->root);
        if (AnyRigidTransformEval(reg)) RunOnEach(&soft::UpdateRigidTransformEval, reg, descendants.actors);
    } else if (step.chain.has_value()) {
        articulated::ChainPostLastStage(*step.chain->parts);
        if (AnyRigidTransformEval(reg)) RunOnEach(&soft::UpdateRigidTransformEval, reg, descendants.actors);
    } else {
        PostLastStageLocalPipeline(reg, descendants);
    }
    if (!reg.storage<CRequiresFarSdfEvaluation>().empty())
        for (const entt::entity e : descendants.actors) FarSdfCollisionDetection(reg, e);
    RecordingLocalPipeline(reg, descendants);
    return step.converged;
}

bool RunIslandNewtonStep(entt::registry& reg, IslandNewtonStep& step) {
    for (int s = 0; s < step.integration->numStages; ++s) {
        BeginStage(reg, step, s);
        step.objects->newton.Solve(*step.objects->problem, step.objects->status);
        EndStage(reg, step, s + 1 == step.integration->numStages);
    }
    return EndIslandNewtonStep(reg, step);
}

}  // namespace

bool StepIslandNewtonAsync(entt::registry& reg, entt::entity island, const CIslandDescendants& descendants) {
    IslandNewtonStep step;
    // the lone body's many storages are looked up only where the island may be one
    if (HoldsOneRigidActor(descendants)) {
        const LonePools pools(reg);
        BeginIslandNewtonStep(reg, pools, &pools, island, descendants, step);
    } else {
        BeginIslandNewtonStep(reg, MemberPools(reg), nullptr, island, descendants, step);
    }
    return RunIslandNewtonStep(reg, step);
}

void StepIslandsNewtonAsync(entt::registry& reg, Span<const entt::entity> islands) {
    std::array<IslandNewtonStep, kIslandsSolvedTogether> steps;
    std::array<IslandAssembly, kIslandsSolvedTogether> assemblies;
    const auto& allDescendants = reg.storage<CIslandDescendants>();
    // looked up once for all the islands: no island's step gives another island's body a component
    const LonePools pools(reg);
    for (size_t begin = 0; begin < islands.size(); begin += kIslandsSolvedTogether) {
        const size_t end = std::min(islands.size(), begin + kIslandsSolvedTogether);
        // islands of one stage whose first assembly may be made here go on together; the others
        // take their whole step at once
        int count = 0;
        for (size_t i = begin; i < end; ++i) {
            IslandNewtonStep& step = steps[size_t(count)];
            BeginIslandNewtonStep(reg, pools, &pools, islands[i], allDescendants.get(islands[i]), step);
            if (step.integration->numStages != 1 || !step.objects->newton.FirstAssemblyMayBeMadeOutside()) {
                RunIslandNewtonStep(reg, step);
                continue;
            }
            BeginStage(reg, step, 0);
            ++count;
        }
        for (int k = 0; k < count; ++k) {
            const IslandNewtonStep& step = steps[size_t(k)];
            SnleProblem<float>& problem = *step.objects->problem;
            problem.InvalidateCachedData();
            assemblies[size_t(k)] =
                IslandAssembly{step.island, step.descendants,
                               problem.DueAssembly(step.objects->newton.FirstAssemblyRequest()), &problem};
        }
        AssembleIslandsPipeline(reg, Span<IslandAssembly>(assemblies.data(), size_t(count)));
        for (int k = 0; k < count; ++k) {
            IslandNewtonStep& step = steps[size_t(k)];
            step.objects->problem->FinishAssembly(assemblies[size_t(k)].params);
            step.objects->newton.SolveAssembled(*step.objects->problem, step.objects->status);
            EndStage(reg, step, true);
            EndIslandNewtonStep(reg, step);
        }
    }
}

void SetGeneralChainPasses(entt::registry& reg, bool general) {
    reg.ctx().insert_or_assign(CGeneralChainPasses{general});
}

bool IsLoneChainIsland(const entt::registry& reg, const CIslandDescendants& descendants) {
    return FindLoneChain(reg, descendants, ActsAlone).has_value();
}

void SetKeptIslandLookups(entt::registry& reg, bool keep) {
    ecs::PauseGatherKeeping<ecs::GatherKind::IslandLookups>(reg, !keep);
}

void WatchKeptIslandLookups(entt::registry& reg) {
    ChainTypes::Watch(reg);
    articulated::WatchChainStageParts(reg);
    articulated::compound::WatchActorRecord(reg);
    rigid::WatchAssemblyInputs(reg);
}

}  // namespace solver

}  // namespace tavik
