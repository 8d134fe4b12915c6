#include <articulated/tavik_articulated_assembly.h>

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_composite.h>
#include <articulated/tavik_articulated_load_curvature.h>
#include <articulated/tavik_joint_kernels.h>
#include <articulated/tavik_transmission.h>
#include <rigid/tavik_rigid_assembly.h>
#include <rigid/tavik_rigid_inertia.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>

#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/simd.h>
#include <ecs/tavik_ecs_gather_changes.h>
#include <ecs/tavik_ecs_pools.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace tavik::articulated::compound {

namespace articulated_assembly {

using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
using Vec6 = NdArray<float, 6>;
using Mat6 = NdArray<float, 6, 6>;

// out[i] += row[i] s for i in [first, last), eight lanes at a time and the last few in one partial
// pass (a chain's short rows are mostly that); each entry is the same product and sum as one at a
// time.
void AddScaledRow(const float* row, float s, int first, int last, float* out) {
    using V = Simd<float, 8>;
    const V scale(s);
    int i = first;
    for (; i + 8 <= last; i += 8)
        (V::LoadUnaligned(out + i) + V::LoadUnaligned(row + i) * scale).StoreUnaligned(out + i);
    if (i == last) return;
    const int n = last - i;
    (V::LoadFirst(out + i, n) + V::LoadFirst(row + i, n) * scale).StoreFirst(out + i, n);
}

// What one joint's term reads.
struct JointState {
    ArticulatedJointType type;
    ArticulatedDofInfo dofs;
    int poseOffset;
    const TransformRT* x;   // current joint transform
    const TransformRT* x0;  // stage-start joint transform
};

// The outputs of the joint terms: objective, reduced residual and dense reduced DResidual.
struct ReducedOut {
    const AssemblyParams& params;
    double objective = 0;
    float* residual = nullptr;
    Dense* hessian = nullptr;
};

// Adds one joint's rigid-body (Free, Spherical) or single-DoF (Prismatic, Revolute) term at its
// DoFs; of a 6 x 6 Hessian only the two diagonal 3 x 3 blocks are kept.
template <typename RigidTerm, typename SingleTerm>
void AddJointTerm(const JointState& joint, ReducedOut& out, RigidTerm&& rigidTerm, SingleTerm&& singleTerm) {
    const AssemblyParams& p = out.params;
    double* objective = p.assemObj ? &out.objective : nullptr;
    const int o = joint.dofs.offset, nL = joint.dofs.numLinear;
    if (joint.type == ArticulatedJointType::Free || joint.type == ArticulatedJointType::Spherical) {
        Vec6 r{};
        Mat6 H{};
        if (!rigidTerm(objective, p.assemRes ? &r : nullptr, p.assemDRes ? &H : nullptr)) return;
        const bool free = joint.type == ArticulatedJointType::Free;
        if (p.assemRes) {
            if (free)
                for (int i = 0; i < 3; ++i) out.residual[o + i] += r[size_t(i)];
            for (int i = 0; i < 3; ++i) out.residual[o + nL + i] += r[size_t(3 + i)];
        }
        if (p.assemDRes) {
            Dense& K = *out.hessian;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    if (free) K(o + i, o + j) += H[i][j];
                    K(o + nL + i, o + nL + j) += H[3 + i][3 + j];
                }
        }
    } else if (joint.type == ArticulatedJointType::Prismatic || joint.type == ArticulatedJointType::Revolute) {
        float r = 0, H = 0;
        if (!singleTerm(objective, p.assemRes ? &r : nullptr, p.assemDRes ? &H : nullptr)) return;
        if (p.assemRes) out.residual[o] += r;
        if (p.assemDRes) (*out.hessian)(o, o) += H;
    }
}

// The value of a single-DoF joint (its one pose entry).
float Value(const ArticulatedPose& pose, const JointState& joint) { return pose.value(joint.poseOffset); }

// a NaN parameter counts as set
bool IsSet(float v) { return !(v == 0); }

// The per-joint loop over every joint with a term, in joint order.
template <typename Term>
void ForEachJoint(const ActorRecord& a, Term&& term) {
    const ArticulatedShapeInfo& info = a.info;
    const auto& poseInfos = a.c.poseInfos->value;
    const auto& x = a.c.joints->value;
    const auto& x0 = a.c.stageJoints->value;
    for (size_t i = 0; i < x.size(); ++i)
        term(i, JointState{info.jointTypes[i], info.dofInfos[i], poseInfos[i].offset, &x[i], &x0[i]});
}

// A Free or Spherical joint's term through AddJointTerm; out of line, so that a loop over joints
// of one coordinate keeps its code together.
template <typename RigidTerm>
[[gnu::noinline]] void AddRigidJointTerm(const ActorRecord& a, size_t i, ReducedOut& out, RigidTerm& rigidTerm) {
    const JointState joint{a.info.jointTypes[i], a.info.dofInfos[i], a.c.poseInfos->value[i].offset,
                           &a.c.joints->value[i], &a.c.stageJoints->value[i]};
    AddJointTerm(
        joint, out, [&](double* o, Vec6* r, Mat6* H) { return rigidTerm(i, joint, o, r, H); },
        [](double*, float*, float*) { return false; });
}

// A joint term: rigid(i, joint, objective, r, H) for a Free or Spherical joint, single(i, x, x0,
// objective, r, H) for one of one coordinate; either returns false where it adds nothing.
template <typename Rigid, typename Single>
struct JointTerm {
    Rigid rigid;
    Single single;
};
template <typename Rigid, typename Single>
JointTerm<Rigid, Single> MakeJointTerm(Rigid rigid, Single single) {
    return {rigid, single};
}

// The terms of each joint in joint order, for each joint the terms in their order. A joint of one
// coordinate calls single with its value now and at the stage start, its r and H then added at its
// DoF (the diagonal entry of the DResidual); a Free or Spherical one calls rigid through
// AddJointTerm. Each entry belongs to one joint, so it sums its terms in the same order whether
// the terms come in one pass or one pass each; the objective, one sum over all, does not.
template <typename... Terms>
void ForEachJointTerm(const ActorRecord& a, ReducedOut& out, Terms&... terms) {
    const AssemblyParams& p = out.params;
    double* objective = p.assemObj ? &out.objective : nullptr;
    float* residual = p.assemRes ? out.residual : nullptr;
    // entry (o, o) at o (D + 1)
    float* diagonal = p.assemDRes ? out.hessian->data() : nullptr;
    const size_t step = p.assemDRes ? size_t(out.hessian->LeadingDimension()) + 1 : 0;
    const ArticulatedShapeInfo& info = a.info;
    const auto& poseInfos = a.c.poseInfos->value;
    const float* pose = a.c.pose->value.data();
    const float* pose0 = a.c.stagePose->value.data();
    const size_t n = a.c.joints->value.size();
    for (size_t i = 0; i < n; ++i) {
        const ArticulatedJointType type = info.jointTypes[i];
        if (type == ArticulatedJointType::Prismatic || type == ArticulatedJointType::Revolute) {
            const int k = poseInfos[i].offset;
            const int o = info.dofInfos[i].offset;
            const auto add = [&](auto& term) {
                float r = 0, H = 0;
                if (!term.single(i, pose[k], pose0[k], objective, residual != nullptr ? &r : nullptr,
                                 diagonal != nullptr ? &H : nullptr))
                    return;
                if (residual != nullptr) residual[o] += r;
                if (diagonal != nullptr) diagonal[size_t(o) * step] += H;
            };
            (add(terms), ...);
        } else if (type == ArticulatedJointType::Free || type == ArticulatedJointType::Spherical) {
            (AddRigidJointTerm(a, i, out, terms.rigid), ...);
        }
    }
}

// fn(std::integral_constant<int, g>) for g in [0, kCount): each target's loop its own code, with
// no branch on the target per joint
template <int kCount, typename Fn>
void WithTarget(int g, Fn&& fn) {
    if constexpr (kCount > 0) {
        if (g == kCount - 1) return fn(std::integral_constant<int, kCount - 1>{});
        WithTarget<kCount - 1>(g, fn);
    }
}

// The joints' damping, inertia and friction terms, in that order. Without the objective one pass
// over the joints adds them all; with it, a pass per term keeps the objective's order of sums.
void AssembleJointTerms(const AssemblyParams& params, const ActorRecord& a, float h, ReducedOut& out) {
    const int g = params.gradTarget;
    const auto& friction = a.c.friction->value;
    const auto& inertia = a.c.inertia->value;
    const bool newtonEuler = a.c.newtonEuler;
    const auto& v0 = a.c.stageVelocities->value;
    const auto& axes = a.info.jointAxes;
    const bool fitted = params.fittedSaturationHessian.jointFriction;
    const bool project = params.psdProjection;
    WithTarget<3>(g, [&](auto target) {
        constexpr int kG = decltype(target)::value;
        constexpr RigidGradTarget kRigidG = kG == 0   ? RigidGradTarget::CurrentPose
                                            : kG == 1 ? RigidGradTarget::StageStartPose
                                                      : RigidGradTarget::StageStartVelocity;
        auto inertiaTerm = MakeJointTerm(
            [&](size_t i, const JointState& joint, double* o, Vec6* r, Mat6* H) {
                const float m = inertia[i];
                if (!IsSet(m)) return false;
                Mat6 local{};
                Mat6* raw = H != nullptr ? &local : nullptr;
                const RigidBodyVel& w0 = v0[i].value;
                if (newtonEuler)
                    AddRigidBodyInertiaNewtonEuler<float>(m, m * 1.0f, h, *joint.x, *joint.x0, w0, o, r, raw);
                else
                    AddRigidBodyInertiaFromMerit<kRigidG, float>(m, m * 0.5f, h, *joint.x, *joint.x0, w0, o, r, raw);
                if (H != nullptr) {
                    if (params.psdProjection)
                        tavik::rigid::AddProjectedRotationalBlock(local, *H);
                    else
                        *H = local;
                }
                return true;
            },
            [&](size_t i, float x, float x0, double* o, float* r, float* H) {
                const float m = inertia[i];
                if (!IsSet(m)) return false;
                const NdArray<float, 3>& axis = axes[i];
                const Simd<float, 4>& v =
                    a.info.jointTypes[i] == ArticulatedJointType::Revolute ? v0[i].value.omega : v0[i].value.vcom;
                const float speed = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
                AddSingleDofInertia<kG>(x, m, x0, speed, h, o, r, H);
                return true;
            });
        // the stage-start velocity sees inertia alone
        if constexpr (kG == 2) {
            if (std::any_of(inertia.begin(), inertia.end(), IsSet)) ForEachJointTerm(a, out, inertiaTerm);
        } else {
            auto damping = MakeJointTerm(
                [&](size_t i, const JointState& joint, double* o, Vec6* r, Mat6* H) {
                    const float c = friction[i].viscous;
                    if (!IsSet(c)) return false;
                    AddRigidBodyDamping<kG>(*joint.x, c, *joint.x0, h, o, r, H);
                    return true;
                },
                [&](size_t i, float x, float x0, double* o, float* r, float* H) {
                    const float c = friction[i].viscous;
                    if (!IsSet(c)) return false;
                    AddSingleDofDamping<kG>(x, c, x0, h, o, r, H);
                    return true;
                });
            auto frictionTerm = MakeJointTerm(
                [&](size_t i, const JointState& joint, double* o, Vec6* r, Mat6* H) {
                    const ArticulatedJointFrictionParams& f = friction[i];
                    if (!IsSet(f.coulomb + f.stictionExtra)) return false;
                    AddRigidBodyFriction<kG>(fitted, project, f, h, *joint.x, *joint.x0, o, r, H);
                    return true;
                },
                [&](size_t i, float x, float x0, double* o, float* r, float* H) {
                    const ArticulatedJointFrictionParams& f = friction[i];
                    if (!IsSet(f.coulomb + f.stictionExtra)) return false;
                    AddSingleDofFriction<kG>(fitted, project, f, h, x, x0, o, r, H);
                    return true;
                });
            if (!params.assemObj) {
                ForEachJointTerm(a, out, damping, inertiaTerm, frictionTerm);
                return;
            }
            const auto any = [](const auto& values, auto set) { return std::any_of(values.begin(), values.end(), set); };
            if (any(friction, [](const auto& f) { return IsSet(f.viscous); })) ForEachJointTerm(a, out, damping);
            if (any(inertia, IsSet)) ForEachJointTerm(a, out, inertiaTerm);
            if (any(friction, [](const auto& f) { return IsSet(f.coulomb + f.stictionExtra); }))
                ForEachJointTerm(a, out, frictionTerm);
        }
    });
}

// Forces on reduced DoFs, as work; a later entry for a DoF replaces an earlier one. Never touches
// the DResidual.
void AssembleExternalForces(const AssemblyParams& params, const ActorRecord& a, std::vector<float>& F,
                            ReducedOut& out) {
    const CExternalForces& forces = *a.c.forces;
    if (forces.dofs.empty() || params.gradTarget % 3 != 0) return;
    const ArticulatedPose& pose = *a.c.pose;
    F.assign(size_t(a.c.props->value.reducedDofDim), 0.0f);
    for (size_t j = 0; j < forces.dofs.size(); ++j)
        if (forces.dofs[j] >= 0 && size_t(forces.dofs[j]) < F.size()) F[size_t(forces.dofs[j])] = forces.forces[j];
    AssemblyParams noHessian = params;
    noHessian.assemDRes = false;
    ReducedOut forceOut{noHessian, 0, out.residual, nullptr};
    static constexpr int kAll[6] = {0, 1, 2, 3, 4, 5};
    ForEachJoint(a, [&](size_t, const JointState& joint) {
        const int o = joint.dofs.offset, nL = joint.dofs.numLinear;
        AddJointTerm(
            joint, forceOut,
            [&](double* obj, Vec6* r, Mat6*) {
                float f[6] = {0, 0, 0, F[size_t(o + nL)], F[size_t(o + nL + 1)], F[size_t(o + nL + 2)]};
                if (joint.type == ArticulatedJointType::Free)
                    for (int k = 0; k < 3; ++k) f[k] = F[size_t(o + k)];
                if (std::all_of(f, f + 6, [](float v) { return v == 0; })) return false;
                AddRigidBodyExternalForces(*joint.x, *joint.x0, Span<const int>(kAll, 6), Span<const float>(f, 6), obj,
                                           r);
                return true;
            },
            [&](double* obj, float* r, float*) {
                const float phi = F[size_t(o)];
                if (phi == 0) return false;
                if (obj != nullptr) *obj -= double(phi * Value(pose, joint));
                if (r != nullptr) *r -= phi;
                return true;
            });
    });
    out.objective += forceOut.objective;
}

// H's rows and columns d .. d + 5 += block(r, c): the pattern holds the dense diagonal block of
// every link, columns ascending.
template <typename Block>
void AddLinkBlock(int d, Block&& block, SparseMatrix<float>& H) {
    for (int r = 0; r < 6; ++r) {
        const int row = d + r;
        int k = H._ptr[size_t(row)];
        const int end = H._ptr[size_t(row) + 1];
        while (k < end && H._idx[size_t(k)] < d) ++k;
        for (int c = 0; c < 6 && k < end; ++c, ++k) H._v[size_t(k)] += block(r, c);
    }
}

// The link bodies' blocks: objectives summed, residual entries copied, with `hessian` their 6 x 6
// blocks added.
void GatherLinks(const AssemblyParams& params, bool hessian, const ActorRecord& a, CActorSnle& snle) {
    SparseMatrix<float>* H = hessian ? &std::get<SparseMatrix<float>>(snle.fullDResidual) : nullptr;
    if (!params.assemObj && !params.assemRes && H == nullptr) return;
    for (const LinkRecord& link : a.links) {
        const CActorSnle& body = *link.snle;
        const int d = link.offset->dofsOffset;
        if (params.assemObj) snle.objective += body.objective;
        if (params.assemRes) {
            TAVIK_ASSERT(body.fullResidual.Rows() == 6, "bodySnle.fullResidual.size() == RigidSize::kDAll");
            TAVIK_ASSERT(d + 6 <= snle.fullResidual.Rows(),
                         "bodyDofOffset.dofsOffset + RigidSize::kDAll <= outCompoundSnle.fullResidual.size()");
            std::copy_n(body.fullResidual.data(), 6, snle.fullResidual.data() + d);
        }
        if (H == nullptr) continue;
        TAVIK_ASSERT(std::holds_alternative<Dense>(body.fullDResidual), "Expected dense storage.");
        const Dense& block = std::get<Dense>(body.fullDResidual);
        TAVIK_ASSERT(block.Rows() == 6 && block.Cols() == 6,
                     "bodyFullDRes.Rows() == RigidSize::kDAll && bodyFullDRes.Cols() == RigidSize::kDAll");
        TAVIK_ASSERT(d + 6 <= H->Rows(), "bodyDofOffset.dofsOffset + RigidSize::kDAll <= outCompoundFullDRes.Rows()");
        AddLinkBlock(d, [&](int r, int c) { return block(r, c); }, *H);
    }
}

// The compound constraints' block, added at its offset.
void GatherConstraints(const AssemblyParams& params, const CCompoundConstraintSnle& constraints, CActorSnle& snle) {
    if (params.assemObj) snle.objective += constraints.objective;
    if (params.assemRes) {
        TAVIK_ASSERT(constraints.residuals.size() == 1, "Expected 1 residual.");
        const auto& [o, r] = constraints.residuals.front();
        TAVIK_ASSERT(o + r.Rows() <= snle.fullResidual.Rows(),
                     "CCompoundConstraintSnle should have been resized to the number of full DOFs in this "
                     "articulated compound");
        for (int i = 0; i < r.Rows(); ++i) snle.fullResidual(o + i) += r(i);
    }
    if (params.assemDRes) {
        TAVIK_ASSERT(constraints.dresiduals.size() == 1, "Expected 1 DResidual.");
        const auto& block = constraints.dresiduals.front();
        TAVIK_ASSERT(block.rOffset == 0 && block.cOffset == 0, "Expected zero row and col offsets.");
        const SparseMatrix<float>& C = std::get<SparseMatrix<float>>(block.matrix);
        SparseMatrix<float>& H = std::get<SparseMatrix<float>>(snle.fullDResidual);
        TAVIK_ASSERT(C.Rows() <= H.Rows(), "CCompoundConstraintSnle should have been resized to the number of full "
                                           "DOFs in this articulated compound");
        // C's pattern is a sub-pattern of H's, both with ascending columns
        for (int r = 0; r < C.Rows(); ++r) {
            int k = H._ptr[size_t(r)];
            for (int kc = C._ptr[size_t(r)]; kc < C._ptr[size_t(r) + 1]; ++kc) {
                while (H._idx[size_t(k)] < C._idx[size_t(kc)]) ++k;
                H._v[size_t(k)] += C._v[size_t(kc)];
            }
        }
    }
}

// The links' forces of a Newton residual (its full residual's first three entries per link, the
// compound constraints' included), kept with the Jacobian revision of their pose: a DResidual
// assembled alone reads them where the pose has not changed since.
void KeepLinkForces(const ActorRecord& a, const CActorSnle& snle, CArticulatedAssemblyScratch& scratch) {
    const size_t L = size_t(snle.fullResidual.Rows()) / 6;
    scratch.linkForces.resize(3 * L);
    const float* r = snle.fullResidual.data();
    float* forces = scratch.linkForces.data();
    for (size_t l = 0; l < L; ++l) std::copy_n(r + 6 * l, 3, forces + 3 * l);
    scratch.linkForcesRevision = a.c.jacobian->revision;
}

// The Newton system's share of the change of J with the pose (AddLoadCurvature) added to the
// links' blocks C; nothing when the kept forces are not of the current pose.
void AddLinkLoadCurvature(const ActorRecord& a, CArticulatedAssemblyScratch& scratch, std::vector<Mat6>& C) {
    const std::vector<TransformRT>& x = a.c.links->value;
    if (scratch.linkForces.size() != 3 * x.size() || scratch.linkForcesRevision != a.c.jacobian->revision) return;
    AddLoadCurvature(Span<const int>(a.c.parents->value), Span<const TransformRT>(x.data(), x.size()),
                     Span<const ArticulatedRestTransform>(a.c.rest->value),
                     scratch.linkForces.data(), scratch.subtreeForces, Span<Mat6>(C.data(), x.size()));
}

// K := Σ_l J_lᵀ H_l J_l for links without coupling between them, through composite blocks, with the
// Newton system's load curvature.
void ReduceLinkBlocks(const ActorRecord& a, int gradTarget, CArticulatedAssemblyScratch& scratch, Dense& K) {
    const int D = K.Rows();
    std::fill_n(K.data(), size_t(D) * size_t(D), 0.0f);
    const size_t L = a.links.size();
    std::vector<Mat6>& C = scratch.composite;
    if (C.size() < L) C.resize(L);
    for (size_t l = 0; l < L; ++l) {
        // the link's column-major block into C's rows: the columns of the row-major block it reads as
        Simd<float, 8> columns[6], rows[6];
        RowsAndColumns(std::get<Dense>(a.links[l].snle->fullDResidual).data(), columns, rows);
        for (int i = 0; i < 6; ++i) rows[i].StoreFirst(&C[l][size_t(i)][0], 6);
    }
    if (gradTarget == 0) AddLinkLoadCurvature(a, scratch, C);
    const std::vector<TransformRT>& x = gradTarget == 1 ? a.c.stageLinks->value : a.c.links->value;
    const JacobianMatrix& J = a.c.jacobian->value;
    ReduceCompositeBlocks(
        Span<const int>(a.c.parents->value), Span<const TransformRT>(x.data(), x.size()), a.info.dofInfos,
        Span<Mat6>(C.data(), L), [&](size_t m) -> const std::vector<int>& { return a.links[m].jacobian->dofs; },
        J.data(), size_t(J.Cols()), K.data(), 1, size_t(D));
}

// The full DResidual of coupled links += the Newton system's load curvature, at each link's
// rotational rows, before the reduction.
void AddCoupledLoadCurvature(const ActorRecord& a, CArticulatedAssemblyScratch& scratch, SparseMatrix<float>& H) {
    std::vector<Mat6>& C = scratch.composite;
    C.assign(a.links.size(), Mat6{});
    AddLinkLoadCurvature(a, scratch, C);
    for (size_t l = 0; l < a.links.size(); ++l)
        AddLinkBlock(a.links[l].offset->dofsOffset, [&](int r, int c) { return C[l][size_t(r)][size_t(c)]; }, H);
}

// out[i] += Σ_k J_k[i] s_k over a link's six rows J_k (`stride` apart), k in order, and with
// kMagnitude mag[i] += Σ_k |J_k[i]| m_k, for i in [first, last): each entry read and written once,
// its sums the same as row by row. One loop body, eight lanes or the last few (masked loads): a
// chain's rows are short, and the loop's code is read once a step.
template <bool kMagnitude>
void AddLinkRows(const float* rows, size_t stride, const float* s, const float* m, int first, int last, float* out,
                 float* mag) {
    using V = Simd<float, 8>;
    V scale[6], magnitude[6];
    for (int k = 0; k < 6; ++k) {
        scale[k] = V(s[k]);
        if constexpr (kMagnitude) magnitude[k] = V(m[k]);
    }
    for (int i = first; i < last; i += 8) {
        const int n = std::min(8, last - i);
        V o = V::LoadPartial(out + i, n), g{};
        if constexpr (kMagnitude) g = V::LoadPartial(mag + i, n);
        for (int k = 0; k < 6; ++k) {
            const V r = V::LoadPartial(rows + size_t(k) * stride + size_t(i), n);
            o = o + r * scale[k];
            if constexpr (kMagnitude) g = g + Abs(r) * magnitude[k];
        }
        o.StoreFirst(out + i, n);
        if constexpr (kMagnitude) g.StoreFirst(mag + i, n);
    }
}

// rᵣ := Jᵀ r over the links' rows, and the magnitudes of its entries, |J|ᵀ m over the links'
// magnitudes m (and the compound constraints' at the full DoFs they reach), in the same pass over
// J: each entry sums the links' terms through J. The magnitudes are empty when a link estimates
// none, and for the differentiable targets.
void ReduceResidual(const AssemblyParams& params, const ActorRecord& a, bool coupled, const JacobianMatrix& J,
                    CActorSnle& snle) {
    const int D = J.Cols();
    if (snle.reducedResidual.Rows() != D) snle.reducedResidual.Resize(D);
    float* out = snle.reducedResidual.data();
    std::fill_n(out, D, 0.0f);
    ActorSnle::Vector& magnitudes = snle.reducedResidualMagnitude;
    bool withMagnitudes = params.gradTarget == 0;
    if (withMagnitudes) {
        if (magnitudes.Rows() != D) magnitudes.Resize(D);
        std::fill_n(magnitudes.data(), D, 0.0f);
    }
    const CCompoundConstraintSnle* constraints = coupled ? a.c.constraints : nullptr;
    const ActorSnle::Vector* joined = constraints != nullptr && !constraints->residualMagnitudes.empty()
                                          ? &constraints->residualMagnitudes.front().second
                                          : nullptr;
    const float* joinedValues = joined != nullptr ? joined->data() : nullptr;
    const int joinedRows = joined != nullptr ? joined->Rows() : 0;
    for (size_t l = 0; l < a.links.size(); ++l) {
        float mr[6];
        if (withMagnitudes) {
            const ActorSnle::Vector& m = a.links[l].snle->fullResidualMagnitude;
            withMagnitudes = m.Rows() == 6;
            const float* own = m.data();
            // the constraints' magnitudes at the link's rows, 0 past them; with none a sum with 0
            if (withMagnitudes && joinedValues == nullptr)
                for (int k = 0; k < 6; ++k) mr[k] = own[k] + 0.0f;
            else if (withMagnitudes)
                for (int k = 0; k < 6; ++k) {
                    const int r = int(6 * l) + k;
                    mr[k] = own[k] + (r < joinedRows ? joinedValues[r] : 0.0f);
                }
        }
        // rᵣ[i] = Σ_r J[r][i] r[r], per entry the rows in order
        const float* rows = J.data() + 6 * l * size_t(D);
        const float* r = snle.fullResidual.data() + 6 * l;
        ForEachColumnRun(a.links[l].jacobian->dofs, [&](int first, int last) {
            if (withMagnitudes)
                AddLinkRows<true>(rows, size_t(D), r, mr, first, last, out, magnitudes.data());
            else
                AddLinkRows<false>(rows, size_t(D), r, nullptr, first, last, out, nullptr);
        });
    }
    if (!withMagnitudes) magnitudes.Reset();
}

// reduced residual := Jᵀ r; reduced DResidual := Jᵀ (H J), J row-major with the nonzero columns
// of link l's rows listed in its CArticulatedRigidJacobian.
void Reduce(const AssemblyParams& params, const ActorRecord& a, bool coupled, CActorSnle& snle) {
    const JacobianMatrix& J = a.c.jacobian->value;
    const int D = J.Cols(), rows = J.Rows();
    if (params.assemRes && params.gradTarget == 2) {
        // the derived state is the reduced block followed by the full 6-per-link block
        const CActorDerivedStateInfo* derived = a.c.derived;
        TAVIK_ASSERT(derived != nullptr, "registry.all_of<CActorDerivedStateInfo>(entity)");
        const int full = snle.fullResidual.Rows();
        const int n = derived != nullptr ? derived->size : D + full;
        TAVIK_ASSERT(n == D + full, "The derived state holds the reduced and the full DoFs.");
        if (snle.reducedResidual.Rows() != n) snle.reducedResidual.Resize(n);
        float* out = snle.reducedResidual.data();
        std::fill_n(out, n, 0.0f);
        std::copy_n(snle.fullResidual.data(), std::clamp(n - D, 0, full), out + std::min(D, n));
    } else if (params.assemRes) {
        ReduceResidual(params, a, coupled, J, snle);
    }
    if (!params.assemDRes) return;
    TAVIK_ASSERT(std::holds_alternative<Dense>(snle.reducedDResidual),
                 "std::holds_alternative<Matrix<real>>(outCompoundSnle.reducedDResidual)");
    Dense& K = std::get<Dense>(snle.reducedDResidual);
    CArticulatedAssemblyScratch& scratch = *a.c.scratch;
    if (!coupled) {
        ReduceLinkBlocks(a, params.gradTarget, scratch, K);
        return;
    }
    std::vector<float>& HJ = scratch.HJ;
    SparseMatrix<float>& H = std::get<SparseMatrix<float>>(snle.fullDResidual);
    if (params.gradTarget == 0) AddCoupledLoadCurvature(a, scratch, H);
    HJ.assign(size_t(rows) * size_t(D), 0.0f);
    // (HJ)[r][:] = Σ_c H[r][c] J[c][:], over the columns that move link c / 6
    for (int r = 0; r < rows; ++r) {
        float* t = HJ.data() + size_t(r) * size_t(D);
        for (int k = H._ptr[size_t(r)]; k < H._ptr[size_t(r) + 1]; ++k) {
            const int c = H._idx[size_t(k)];
            const float v = H._v[size_t(k)];
            ForEachColumnRun(a.links[size_t(c / 6)].jacobian->dofs, [&](int first, int last) {
                AddScaledRow(J.data() + size_t(c) * size_t(D), v, first, last, t);
            });
        }
    }
    // K(i, j) = Σ_r J[r][i] (HJ)[r][j]
    std::fill_n(K.data(), size_t(D) * size_t(D), 0.0f);
    for (size_t l = 0; l < a.links.size(); ++l) {
        const std::vector<int>& cols = a.links[l].jacobian->dofs;
        for (int r = int(6 * l); r < int(6 * l + 6); ++r) {
            const float* t = HJ.data() + size_t(r) * size_t(D);
            ForEachColumnRun(cols, [&](int first, int last) {
                for (int j = 0; j < D; ++j)
                    if (t[j] != 0)
                        AddScaledRow(J.data() + size_t(r) * size_t(D), t[j], first, last,
                                     K.data() + size_t(j) * size_t(D));
            });
        }
    }
}

}  // namespace articulated_assembly

namespace {

using LinkPools = ecs::Pools<CActorSnle, CDofOffset, CArticulatedRigidJacobian>;

// An infinite step: a small share of the largest diagonal entry keeps the system regular.
[[gnu::cold, gnu::noinline]] void ShiftDiagonal(articulated_assembly::Dense& K) {
    float largest = 0;
    for (int i = 0; i < K.Rows(); ++i) largest = std::max(largest, K(i, i));
    for (int i = 0; i < K.Rows(); ++i) K(i, i) += largest * 1e-6f;
}

// The actor's components, each looked up where `c` does not hold it yet; false where a required one
// is missing.
bool FindActorComponents(entt::registry& registry, entt::entity actor, ActorComponents& c) {
    const auto find = [&registry, actor](auto*& pointer) {
        using T = std::remove_const_t<std::remove_pointer_t<std::remove_reference_t<decltype(pointer)>>>;
        if (pointer == nullptr) pointer = registry.try_get<T>(actor);
        return pointer != nullptr;
    };
    const bool complete =
        registry.all_of<TagArticulatedActor>(actor) && find(c.snle) && find(c.members) && find(c.props) &&
        find(c.scratch) && find(c.jacobian) && find(c.integrator) && find(c.shape) && find(c.poseInfos) &&
        find(c.parents) && find(c.rest) && find(c.root) && find(c.joints) && find(c.stageJoints) && find(c.links) &&
        find(c.stageLinks) && find(c.fullPose) && find(c.pose) && find(c.stagePose) && find(c.stageVelocities) &&
        find(c.friction) && find(c.inertia) && find(c.forces) && find(c.offset) && find(c.dofInfo) &&
        find(c.dirichlet);
    if (!complete) return false;
    find(c.constraints);
    find(c.transmissions);
    find(c.derived);
    c.newtonEuler = registry.all_of<TagUseNewtonEulerInertia>(actor);
    return true;
}

// A link's components, each looked up where `r` does not hold it yet; false where one is missing.
bool FindLinkRecord(const LinkPools& pools, entt::entity link, LinkRecord& r) {
    if (r.snle == nullptr) r.snle = pools.TryGet<CActorSnle>(link);
    if (r.offset == nullptr) r.offset = pools.TryGet<CDofOffset>(link);
    if (r.jacobian == nullptr) r.jacobian = pools.TryGet<CArticulatedRigidJacobian>(link);
    return r.snle != nullptr && r.offset != nullptr && r.jacobian != nullptr;
}

}  // namespace

bool GatherActorRecord(entt::registry& registry, entt::entity actor, std::vector<LinkRecord>& links,
                       ActorRecord& out) {
    out.actor = actor;
    if (!FindActorComponents(registry, actor, out.c)) return false;
    out.info = out.c.shape->shape->GetArticulatedShapeInfo();
    // looked up once for the links
    const LinkPools pools(registry);
    const auto& members = out.c.members->actors;
    if (links.size() != members.size()) links.assign(members.size(), LinkRecord{});
    for (size_t l = 0; l < members.size(); ++l)
        if (!FindLinkRecord(pools, members[l], links[l])) return false;
    out.links = Span<const LinkRecord>(links.data(), links.size());
    return true;
}

void WatchActorRecord(entt::registry& registry) {
    ecs::GatherTypes<ecs::GatherKind::IslandLookups, TagArticulatedActor, TagUseNewtonEulerInertia, CActorSnle,
                     CGroupMembers, CArticulatedProps, CCompoundConstraintSnle, CArticulatedAssemblyScratch,
                     CArticulatedJacobian, CTimeIntegratorState, CArticulatedBodyShape, CArticulatedJointPoseInfo,
                     CArticulatedParents, CArticulatedRestTransforms, CRootTransform,
                     CArticulatedJointTransforms<TimeStep::Current>, CArticulatedJointTransforms<TimeStep::StageStart>,
                     CArticulatedLinkTransforms<TimeStep::Current>, CArticulatedLinkTransforms<TimeStep::StageStart>,
                     CArticulatedFullPose, CArticulatedReducedPose<TimeStep::Current>,
                     CArticulatedReducedPose<TimeStep::StageStart>, CArticulatedJointVels<TimeStep::StageStart>,
                     CArticulatedJointFrictionParams, CArticulatedInertiaParams, CExternalForces, CTransmissions,
                     CActorDerivedStateInfo, CDofOffset, CActorDofInfo, CDirichletBC<float>,
                     CArticulatedRigidJacobian>::Watch(registry);
}

bool ActorRecordCurrent(entt::registry& registry, const ActorRecord& record) {
    // allocates nothing: a warm step is checked too
    ActorComponents now;
    if (!FindActorComponents(registry, record.actor, now) || !(now == record.c) ||
        now.members->actors.size() != record.links.size())
        return false;
    const LinkPools pools(registry);
    for (size_t l = 0; l < record.links.size(); ++l) {
        LinkRecord r;
        if (!FindLinkRecord(pools, now.members->actors[l], r) || !(r == record.links[l])) return false;
    }
    return true;
}

void Assemble(const AssemblyParams& params, const ActorRecord& a) {
    using namespace articulated_assembly;
    CActorSnle& snle = *a.c.snle;
    const int g = params.gradTarget;
    if (g == 3 || g == 4) {
        snle.reducedResidual.Resize(0);
        return;
    }
    TAVIK_ASSERT(std::holds_alternative<SparseMatrix<float>>(snle.fullDResidual),
                 "std::holds_alternative<SparseMatrix<real>>(outCompoundSnle.fullDResidual)");
    const int fullDofs = a.c.props->value.fullDofDim;
    if (params.assemObj) snle.objective = 0;
    if (params.assemRes) {
        if (snle.fullResidual.Rows() != fullDofs) snle.fullResidual.Resize(fullDofs);
        std::fill_n(snle.fullResidual.data(), fullDofs, 0.0f);
    }
    const CCompoundConstraintSnle* constraints = a.c.constraints;
    const bool coupled = constraints != nullptr && g % 3 < 2;
    // uncoupled links' blocks are reduced straight from the links: the full matrix is only gathered
    // for the constraints that couple them
    const bool fullHessian = params.assemDRes && coupled;
    if (fullHessian) SetValuesZero(snle.fullDResidual);
    GatherLinks(params, fullHessian, a, snle);
    if (coupled) GatherConstraints(params, *constraints, snle);
    if (g == 0 && params.assemRes) KeepLinkForces(a, snle, *a.c.scratch);
    Reduce(params, a, coupled, snle);

    const float h = a.c.integrator->stageStepSize;
    Dense* K = params.assemDRes ? &std::get<Dense>(snle.reducedDResidual) : nullptr;
    if (K != nullptr && !std::isfinite(h)) [[unlikely]]
        ShiftDiagonal(*K);
    ReducedOut out{params, 0, params.assemRes ? snle.reducedResidual.data() : nullptr, K};
    AssembleJointTerms(params, a, h, out);
    AssembleExternalForces(params, a, a.c.scratch->forces, out);
    if (params.assemObj) snle.objective += out.objective;
    // a transmission without an actuator adds nothing: an actor with none skips the call
    const CTransmissions* transmissions = a.c.transmissions;
    if (transmissions != nullptr && std::any_of(transmissions->value.begin(), transmissions->value.end(),
                                                [](const auto& t) { return t->GetActuator() != nullptr; }))
        AssembleTransmissionForces(params, a.c, snle);
}

void EntityAssemble(const AssemblyParams& params, entt::registry& registry, entt::entity actor) {
    CActorSnle* snle = registry.try_get<CActorSnle>(actor);
    if (snle == nullptr) return;
    if (params.gradTarget == 3 || params.gradTarget == 4) {
        snle->reducedResidual.Resize(0);
        return;
    }
    ActorRecord record;
    std::vector<LinkRecord>& links = registry.get<CArticulatedAssemblyScratch>(actor).links;
    links.clear();
    [[maybe_unused]] const bool found = GatherActorRecord(registry, actor, links, record);
    TAVIK_ASSERT(found, "An articulated actor lacks a component its assembly reads.");
    if (found) Assemble(params, record);
}

}  // namespace tavik::articulated::compound
