#include <articulated/tavik_articulated_step.h>

#include <ecs/tavik_ecs_invoker.h>
#include <ecs/tavik_ecs_schedule.h>
#include <rigid/tavik_rigid_step.h>
#include <tavik_core/articulated_body/articulated_kinematics.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace tavik::articulated {

namespace compound {

void ComputeKinematics(const KinematicTables& tables, ConstVectorView pose, CurrentKinematics out) {
    ComputeKinematics(tables.shape.shape->GetArticulatedShapeInfo(), tables, pose, out);
}

void ComputeKinematics(const ArticulatedShapeInfo& info, const KinematicTables& tables, ConstVectorView pose,
                       CurrentKinematics out) {
    ComputeFullPose(info.jointTypes, info.jointAxes, Span<const ArticulatedPoseInfo>(tables.poseInfos.value),
                    Span<const int>(tables.parents.value), Span<const ArticulatedRestTransform>(tables.rest.value),
                    tables.root.worldFromLocal, pose, Span<TransformRT>(out.joints.value),
                    Span<TransformRT>(out.links.value), VectorView(out.fullPose.value.data(), out.fullPose.value.Rows()));
}

void IncrementStep(entt::get_t<TagArticulatedActor>, const CArticulatedReducedPose<TimeStep::Current>& pose,
                   CArticulatedJointVels<TimeStep::Current>& velocities,
                   CArticulatedReducedPose<TimeStep::Previous>& previousPose,
                   CArticulatedJointVels<TimeStep::Previous>& previousVelocities) {
    const int n = std::min(previousPose.value.Rows(), pose.value.Rows());
    std::copy_n(pose.value.data(), n, previousPose.value.data());
    for (size_t i = 0; i < velocities.value.size(); ++i) {
        previousVelocities.value[i].value = velocities.value[i].value;
        velocities.value[i].value = RigidBodyVel{};
    }
}

void UpdateVSym(entt::get_t<TagArticulatedActor>, ecs::CtxGlobal<const CSceneTime> time,
                Span<const ArticulatedJointType> types, const CTimeIntegratorState* state,
                CArticulatedJointVels<TimeStep::Current>& velocities) {
    const auto h = static_cast<float>(time->_deltaSeconds);
    const auto hBefore = static_cast<float>(time->_deltaSecondsPrev);
    for (size_t j = 0; j < velocities.value.size(); ++j) {
        RigidBodyVel& v = velocities.value[j].value;
        const ArticulatedJointType type = j < types.size() ? types[j] : ArticulatedJointType::Invalid;
        const bool turns = type == ArticulatedJointType::Free || type == ArticulatedJointType::Spherical;
        // the flag byte as stored: a velocity written from outside may hold any byte
        unsigned char flag;
        std::memcpy(&flag, &v.isVSymDirty, 1);
        if (flag != 1) {
            if (turns && state != nullptr && h != hBefore) tavik::rigid::CarryTurnToStep(*state, hBefore, h, v);
        } else if (turns) {
            tavik::rigid::RebuildVSymOfRate(h, v);
        } else {
            tavik::rigid::RebuildVSym(h, v);
        }
    }
}

void EntityGetSolution(PoseView solution, const CArticulatedReducedPose<TimeStep::Current>& pose) {
    std::copy_n(pose.value.data(), solution.Rows(), solution.data());
}

void EntitySetSolution(ConstPoseView solution, const KinematicTables& tables,
                       CArticulatedReducedPose<TimeStep::Current>& pose, CurrentKinematics out) {
    std::copy_n(solution.data(), solution.Rows(), pose.value.data());
    ComputeKinematics(tables, ConstVectorView(pose.value.data(), pose.value.Rows()), out);
}

void EntityPostNewSolution(ConstPoseView solution, const CDofOffset& offset, const CActorDofInfo& info,
                           const KinematicTables& tables, CArticulatedReducedPose<TimeStep::Current>& pose,
                           CurrentKinematics out) {
    std::copy_n(solution.data() + offset.posesOffset, info.posesSize, pose.value.data());
    ComputeKinematics(tables, ConstVectorView(pose.value.data(), pose.value.Rows()), out);
}

void EntityPostNewIncrement(ConstPoseView solution, ConstPoseView increment, const CDofOffset& offset,
                            const CActorDofInfo& info, const KinematicTables& tables,
                            const CDirichletBC<float>& dirichlet, CArticulatedReducedPose<TimeStep::Current>& pose,
                            CurrentKinematics out) {
    EntityPostNewIncrement(tables.shape.shape->GetArticulatedShapeInfo(), solution, increment, offset, info, tables,
                           dirichlet, pose, out);
}

void EntityPostNewIncrement(const ArticulatedShapeInfo& shape, ConstPoseView solution, ConstPoseView increment,
                            const CDofOffset& offset, const CActorDofInfo& info, const KinematicTables& tables,
                            const CDirichletBC<float>& dirichlet, CArticulatedReducedPose<TimeStep::Current>& pose,
                            CurrentKinematics out) {
    // the new pose is built in place: each joint's values are read before its own are written,
    // and no two joints share one
    const Span<const ArticulatedPoseInfo> poseInfos(tables.poseInfos.value);
    const VectorView p(pose.value.data(), info.posesSize);
    AddLieDeltaToReducedPose(shape.jointTypes, shape.dofInfos, poseInfos,
                             ConstVectorView(solution.data() + offset.posesOffset, info.posesSize),
                             ConstVectorView(increment.data() + offset.dofsOffset, info.dofsSize), p);
    NormalizeQuaternions(shape.jointTypes, poseInfos, p);
    SetDirichletBCs(dirichlet, PoseView(p.data(), p.Rows()));
    ComputeKinematics(shape, tables, ConstVectorView(pose.value.data(), pose.value.Rows()), out);
}

namespace {

// The rigid finite difference over the stage, with the joint transforms in the roles of the body
// frames.
void JointFiniteDifference(const CTimeIntegratorState& state, const TransformRT& stageStart, const TransformRT& current,
                           CRigidVel<TimeStep::Current>& out) {
    CRigidState<TimeStep::StageStart> from;
    from.value = stageStart;
    CRigidState<TimeStep::Current> to;
    to.value = current;
    tavik::rigid::ComputeVelocityAtStageEnd(state, from, to, out);
}

}  // namespace

void ComputeJointVelocitiesAtStageEnd(const CTimeIntegratorState& state, const ArticulatedShapeInfo& info,
                                      const CArticulatedJointPoseInfo& poseInfos,
                                      const CArticulatedReducedPose<TimeStep::StageStart>& stagePose,
                                      const CArticulatedReducedPose<TimeStep::Current>& pose,
                                      const CArticulatedJointTransforms<TimeStep::StageStart>& stageStart,
                                      const CArticulatedJointTransforms<TimeStep::Current>& current,
                                      CArticulatedJointVels<TimeStep::Current>& velocities) {
    const size_t singles = std::min(info.jointTypes.size(), poseInfos.value.size());
    const int entries = std::min(pose.value.Rows(), stagePose.value.Rows());
    // e (q - q0) with e = 1/h, as the single-DoF inertia term forms its rate
    const float e = 1.0f / state.stageStepSize;
    using V4 = Simd<float, 4>;
    const V4 zero(0.0f);
    const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    // counted once, as the velocities' stores could alias the size
    const size_t n = current.value.size();
    for (size_t j = 0; j < n; ++j) {
        const ArticulatedJointType type = j < singles ? info.jointTypes[j] : ArticulatedJointType::Invalid;
        const bool revolute = type == ArticulatedJointType::Revolute;
        const int o = j < singles ? poseInfos.value[j].offset : -1;
        if ((!revolute && type != ArticulatedJointType::Prismatic) || o < 0 || o >= entries) {
            JointFiniteDifference(state, stageStart.value[j], current.value[j], velocities.value[j]);
            continue;
        }
        // the axis in lanes 0 to 2, each entry's products those of a scalar form; lane 3 stays zero
        const V4 a = PointLanes(info.jointAxes[j]);
        const float dq = pose.value(o) - stagePose.value(o);
        const float rate = e * dq;
        const V4 along = a * V4(rate);
        RigidBodyVel& v = velocities.value[j].value;
        v.vcom = revolute ? zero : along;
        v.omega = revolute ? along : zero;
        // a turn by dq about a: vsym = (1 - cos dq) / h (I - a a^T), with 1 - cos dq = 2 sin²(dq / 2);
        // the diagonal (1 - a_i²) c, the rest -c (a_0 a_1, a_0 a_2, a_1 a_2)
        const float half = revolute ? std::sin(0.5f * dq) : 0.0f;
        const float c = (2.0f * half * half) * e;
        const V4 firsts(_mm_permute_ps(a.v, _MM_SHUFFLE(3, 1, 0, 0)));
        const V4 seconds(_mm_permute_ps(a.v, _MM_SHUFFLE(3, 2, 2, 1)));
        v.vsym[0] = V4(_mm_and_ps((V4(c) * (V4(1.0f) - a * a)).v, xyz));
        v.vsym[1] = V4(_mm_and_ps((V4(-c) * (firsts * seconds)).v, xyz));
        v.isVSymDirty = false;
    }
}

namespace {

// A transform as one 32-byte lane vector: it copies byte for byte, padding included.
static_assert(sizeof(TransformRT) == sizeof(__m256i));
__m256i TransformBytes(const TransformRT& t) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&t)); }

// Whether `run` holds the bytes at `key`, transform by transform, up to the first that differs.
bool SameTransformBytes(Span<const TransformRT> run, const TransformRT* key) {
    for (const TransformRT& t : run) {
        const __m256i d = _mm256_xor_si256(TransformBytes(t), TransformBytes(*key++));
        if (!_mm256_testz_si256(d, d)) return false;
    }
    return true;
}

// `run` copied to `out` in place of a call for a few hundred bytes; the end of the copy.
TransformRT* CopyTransformBytes(Span<const TransformRT> run, TransformRT* out) {
    for (const TransformRT& t : run) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out++), TransformBytes(t));
    return out;
}

}  // namespace

template <TimeStep S>
void UpdateJacobianState(const CArticulatedParents& parents, const CArticulatedRestTransforms& rest,
                         const CRootTransform& root, const CArticulatedBodyShape& shape,
                         const CArticulatedJointTransforms<S>& joints, const CArticulatedLinkTransforms<S>& links,
                         CArticulatedJacobian& jacobian) {
    std::vector<TransformRT>& key = jacobian.evaluatedAt;
    // the Jacobian is a function of these transforms alone: the actor's structure is fixed
    const Span<const TransformRT> runs[3] = {Span<const TransformRT>(&root.worldFromLocal, 1),
                                             Span<const TransformRT>(joints.value), Span<const TransformRT>(links.value)};
    const size_t n = 1 + runs[1].size() + runs[2].size();
    const auto sameRuns = [&] {
        const TransformRT* k = key.data();
        for (const Span<const TransformRT>& run : runs) {
            if (!SameTransformBytes(run, k)) return false;
            k += run.size();
        }
        return true;
    };
    if (key.size() == n && sameRuns()) return;
    key.resize(n);
    TransformRT* k = key.data();
    for (const Span<const TransformRT>& run : runs) k = CopyTransformBytes(run, k);
    jacobian.revision = NewJacobianRevision();
    const ArticulatedShapeInfo info = shape.shape->GetArticulatedShapeInfo();
    JacobianMatrix& J = jacobian.value;
    Jacobian(info.jointTypes, Span<const int>(parents.value), info.jointAxes, info.dofInfos,
             Span<const ArticulatedRestTransform>(rest.value), root.worldFromLocal, Span<const TransformRT>(joints.value),
             Span<const TransformRT>(links.value), JacobianView(J.data(), J.Rows(), J.Cols()));
}

template void UpdateJacobianState<TimeStep::Current>(const CArticulatedParents&, const CArticulatedRestTransforms&,
                                                     const CRootTransform&, const CArticulatedBodyShape&,
                                                     const CArticulatedJointTransforms<TimeStep::Current>&,
                                                     const CArticulatedLinkTransforms<TimeStep::Current>&,
                                                     CArticulatedJacobian&);
template void UpdateJacobianState<TimeStep::StageStart>(const CArticulatedParents&, const CArticulatedRestTransforms&,
                                                        const CRootTransform&, const CArticulatedBodyShape&,
                                                        const CArticulatedJointTransforms<TimeStep::StageStart>&,
                                                        const CArticulatedLinkTransforms<TimeStep::StageStart>&,
                                                        CArticulatedJacobian&);

template <TimeStep S>
void UpdateJacobiansStatePipeline(entt::registry& registry, Span<const entt::entity> entities) {
    if (entities.empty()) return;
    // a lone actor needs no task (nor its heap record)
    if (entities.size() == 1) {
        ecs::TryInvokeOnEntity(&UpdateJacobianState<S>, registry, entities[0]);
        return;
    }
    // each task reads its own actor and writes only its CArticulatedJacobian
    TaskSemaphore semaphore(0);
    for (const entt::entity e : entities)
        ecs::TryScheduleInvokeOnEntity(semaphore, "Evaluate articulated Jacobian on state", &UpdateJacobianState<S>,
                                       registry, e);
    semaphore.Wait();
}

template void UpdateJacobiansStatePipeline<TimeStep::Current>(entt::registry&, Span<const entt::entity>);
template void UpdateJacobiansStatePipeline<TimeStep::StageStart>(entt::registry&, Span<const entt::entity>);

}  // namespace compound

namespace rigid {

namespace {

// Columns c .. c+3 of the six rows into the column-major block at `out`: each row's run of four
// loaded once and transposed in registers (copies, the same bits).
void CopyFourColumns(const float* const rows[6], int c, float* out) {
    __m128 r0 = _mm_loadu_ps(rows[0] + c), r1 = _mm_loadu_ps(rows[1] + c), r2 = _mm_loadu_ps(rows[2] + c),
           r3 = _mm_loadu_ps(rows[3] + c);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    // rows 4 and 5 of columns c, c+1 in the low pair's halves, of c+2, c+3 in the high's
    const __m128 low = _mm_unpacklo_ps(_mm_loadu_ps(rows[4] + c), _mm_loadu_ps(rows[5] + c));
    const __m128 high = _mm_unpackhi_ps(_mm_loadu_ps(rows[4] + c), _mm_loadu_ps(rows[5] + c));
    _mm_storeu_ps(out, r0);
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 4), low);
    _mm_storeu_ps(out + 6, r1);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + 10), low);
    _mm_storeu_ps(out + 12, r2);
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 16), high);
    _mm_storeu_ps(out + 18, r3);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + 22), high);
}

}  // namespace

void EntityUpdateJacobian(ecs::PartialRegistryRead<const CArticulatedJacobian> owners, const CArticulatedEntity& owner,
                          const CDofOffset& offset, const CActorDofInfo&, CArticulatedRigidJacobian& link) {
    CopyLinkJacobian(owners.Get<const CArticulatedJacobian>(owner.value), offset, link);
}

void CopyLinkJacobian(const CArticulatedJacobian& jacobian, const CDofOffset& offset, CArticulatedRigidJacobian& link) {
    const int d = offset.dofsOffset;
    // revision 0: a Jacobian no evaluation has written, whose content is unknown
    if (jacobian.revision != 0 && link.revision == jacobian.revision && link.dofsOffset == d) return;
    link.revision = jacobian.revision;
    link.dofsOffset = d;
    const JacobianMatrix& J = jacobian.value;
    constexpr int m = 6;  // a rigid body's DoFs
    const size_t k = link.dofs.size();
    // a link moved by no DoF (hard joints only) has nothing to copy, and its owner no rows
    if (k == 0) return;
    TAVIK_ASSERT(link.J.Rows() == m && size_t(link.J.Cols()) == k && d + m <= J.Rows(),
                 "The link's block must match its rows of J.");
    // column by column, the six rows at once: the column-major block is written in one sweep; a
    // run of four consecutive columns (a chain's links hold such runs) four at a time
    const float* rows[m];
    for (int r = 0; r < m; ++r) rows[r] = J.data() + size_t(d + r) * size_t(J.Cols());
    const int* cols = link.dofs.data();
    float* out = link.J.data();
    size_t i = 0;
    while (i < k) {
        const int c = cols[i];
        if (i + 4 <= k && cols[i + 1] == c + 1 && cols[i + 2] == c + 2 && cols[i + 3] == c + 3) {
            CopyFourColumns(rows, c, out);
            i += 4;
            out += 4 * m;
            continue;
        }
        for (int r = 0; r < m; ++r) out[r] = rows[r][c];
        ++i;
        out += m;
    }
}

void UpdateLinkJacobians(entt::registry& registry, Span<const entt::entity> entities) {
    // the storages are looked up once for the whole list, not per link and component
    const entt::registry& reader = registry;
    const auto* owners = reader.storage<CArticulatedEntity>();
    const auto* offsets = reader.storage<CDofOffset>();
    const auto* infos = reader.storage<CActorDofInfo>();
    auto* blocks = registry.try_storage<CArticulatedRigidJacobian>();
    if (owners == nullptr || offsets == nullptr || infos == nullptr || blocks == nullptr) return;
    const ecs::PartialRegistryRead<const CArticulatedJacobian> jacobians(registry);
    for (const entt::entity e : entities)
        if (owners->contains(e) && offsets->contains(e) && infos->contains(e) && blocks->contains(e))
            EntityUpdateJacobian(jacobians, owners->get(e), offsets->get(e), infos->get(e), blocks->get(e));
}

}  // namespace rigid

}  // namespace tavik::articulated
