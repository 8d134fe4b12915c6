#include <actor/tavik_actor_convergence.h>

#include <articulated/tavik_articulated_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <shape/tavik_shape.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_scene_components.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_rod.h>
#include <rod/tavik_rod_hooks.h>
#include <rom/tavik_rom_jacobian.h>
#include <shell/tavik_shell_mass.h>
#include <skinned/tavik_soft_skinned.h>
#include <soft/tavik_soft_hooks.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tavik {

namespace {

using Row = Simd<float, 4>;
using RowMat3 = NdArray<Row, 3>;

// D(A)_i = Σ_k sqrt(max(λ_k, 0)) v_k[i]², the diagonal of the principal square root of A.
NdArray<float, 3> SqrtDiagonal(const RowMat3& A) {
    const NdArray<Row, 2> packed{Row::Set(A[0][0], A[1][1], A[2][2], 0), Row::Set(A[0][1], A[0][2], A[1][2], 0)};
    Row lambda;
    RowMat3 v{};
    AnalyticalEigendecompSym3x3(packed, lambda, &v);
    NdArray<float, 3> d{};
    for (int k = 0; k < 3; ++k) {
        const float s = std::sqrt(std::max(lambda[k], 0.0f));
        for (int i = 0; i < 3; ++i) d[i] += s * v[k][i] * v[k][i];
    }
    return d;
}

// Three translational weights 1 / (m g)², then three rotational 1 / (d_i sqrt(m) g)².
void RigidWeights(const CRigidBodyInertia& inertia, const CRootTransform& root, float g, VectorXf& out) {
    const float m = inertia.mass;
    out.Resize(6, 1);
    const float mg = m * g;
    for (int i = 0; i < 3; ++i) out(i) = mg > 0 ? 1 / (mg * mg) : 1;
    const float s = std::sqrt(m) * g;
    const NdArray<float, 3> d = SqrtDiagonal(RotateTensorRows(root.worldFromLocal.rotation, inertia.inertia));
    for (int i = 0; i < 3; ++i) {
        const float ds = d[i] * s;
        out(3 + i) = ds > 0 ? 1 / (ds * ds) : 1;
    }
}

// A subtree's mass, centre of mass and rotational inertia about that centre (world axes), the
// inertia by rows and the centre in lanes 0 to 2 with lane 3 zero. Plain floats: a stack array of
// them is not zeroed first.
struct SubtreeInertia {
    alignas(16) float inertia[3][4];
    alignas(16) float centre[4];
    float mass;
};

// links whose subtrees go on the stack (some 22 KB of a fiber's 256); a longer tree takes them from
// the heap
constexpr size_t kStackLinks = 272;

// a += b, the two subtrees joined: with Δ the step between their centres and μ = m_a m_b / m the
// reduced mass, I = I_a + I_b + μ (|Δ|² 1 - Δ Δᵀ) about the joint centre c_a + (m_b / m) Δ. A row's
// lanes round as its entries do one by one.
void Join(SubtreeInertia& a, const SubtreeInertia& b) {
    const float m = a.mass + b.mass;
    const Row mu(m > 0 ? a.mass * b.mass / m : 0);
    const Row share(m > 0 ? b.mass / m : 0);
    const Row centre = Row::Load(a.centre);
    const Row delta = Row::Load(b.centre) - centre;
    const Row squares = delta * delta;
    const Row d2((squares[0] + squares[1]) + squares[2]);
    const Row zero(0.0f);
    const Row diagonal[3] = {Row(_mm_blend_ps(zero.v, d2.v, 1)), Row(_mm_blend_ps(zero.v, d2.v, 2)),
                             Row(_mm_blend_ps(zero.v, d2.v, 4))};
    for (int i = 0; i < 3; ++i) {
        const Row di(_mm_permutevar_ps(delta.v, _mm_set1_epi32(i)));
        (Row::Load(a.inertia[i]) + (Row::Load(b.inertia[i]) + mu * (diagonal[i] - di * delta))).Store(a.inertia[i]);
    }
    (centre + share * delta).Store(a.centre);
    a.mass = m;
}

// What a link carries of skinned parts, as a subtree of its own.
SubtreeInertia CarriedSubtree(const skinned::CarriedInertia& c) {
    SubtreeInertia s;
    for (size_t i = 0; i < 3; ++i) Row::Set(c.inertia[i][0], c.inertia[i][1], c.inertia[i][2], 0).Store(s.inertia[i]);
    Row::Set(c.centre[0], c.centre[1], c.centre[2], 0).Store(s.centre);
    s.mass = c.mass;
    return s;
}

// The scales g sqrt(M) e of one DoF group into `scale`: e the square-root diagonal of the group's
// inertia M vᵀv + wᵀ I w over its `count` columns, from link j's rows of J at those columns, w = JA
// and v = JL + JA × r the motion of the subtree's centre (r = C - c_j). One column needs no matrix;
// its sums run in the matrix form's order.
void GroupScales(const float* rows, size_t stride, int count, const float r[3], const SubtreeInertia& s, float gRoot,
                 float* scale) {
    const auto& I = s.inertia;
    if (count == 1) {
        const float w0 = rows[3 * stride], w1 = rows[4 * stride], w2 = rows[5 * stride];
        const float v0 = rows[0] + (w1 * r[2] - w2 * r[1]);
        const float v1 = rows[stride] + (w2 * r[0] - w0 * r[2]);
        const float v2 = rows[2 * stride] + (w0 * r[1] - w1 * r[0]);
        const float lin = (v0 * v0 + v1 * v1) + v2 * v2;
        float ang = w0 * I[0][0] * w0;
        ang = (ang + w0 * I[0][1] * w1) + w0 * I[0][2] * w2;
        ang = ((ang + w1 * I[1][0] * w0) + w1 * I[1][1] * w1) + w1 * I[1][2] * w2;
        ang = ((ang + w2 * I[2][0] * w0) + w2 * I[2][1] * w1) + w2 * I[2][2] * w2;
        scale[0] = gRoot * std::sqrt(std::max(s.mass * lin + ang, 0.0f));
        return;
    }
    float v[3][3], w[3][3];
    for (int a = 0; a < count; ++a) {
        for (size_t i = 0; i < 3; ++i) w[a][i] = rows[(3 + i) * stride + size_t(a)];
        const float cross[3] = {w[a][1] * r[2] - w[a][2] * r[1], w[a][2] * r[0] - w[a][0] * r[2],
                                w[a][0] * r[1] - w[a][1] * r[0]};
        for (size_t i = 0; i < 3; ++i) v[a][i] = rows[i * stride + size_t(a)] + cross[i];
    }
    // the upper triangle: the square root reads no other entry
    RowMat3 M{};
    for (int a = 0; a < count; ++a)
        for (int b = a; b < count; ++b) {
            float lin = 0, ang = 0;
            for (size_t i = 0; i < 3; ++i) {
                lin += v[a][i] * v[b][i];
                for (size_t l = 0; l < 3; ++l) ang += w[a][i] * I[i][l] * w[b][l];
            }
            M[a][b] = s.mass * lin + ang;
        }
    const NdArray<float, 3> e = SqrtDiagonal(M);
    for (int a = 0; a < count; ++a) scale[a] = gRoot * e[size_t(a)];
}

}  // namespace

namespace detail {

// One weight per DoF: 1 / (scale_d S) with scale_d = g sqrt(subtree mass) e_d, e the square-root
// diagonal of the DoF group's inertia Σ_k m_k JLᵀJL + JAᵀ Iw_k JA over the links k below the joint,
// and S the sum of the scales of all linear (or all angular) groups. A column of J moves the links
// below its joint rigidly, JL_k = JL_j + JA × (c_k - c_j) from the joint's own link j, so that sum
// is M |JL_j + JA × (C - c_j)|² + JAᵀ I_C JA with the subtree's mass M, centre C and inertia I_C
// about C (the composite-rigid-body inertia, Featherstone 2008, ch. 6): one pass up the tree, not
// one per joint over its subtree. The scales are built in `out` itself.
void ArticulatedWeights(const ArticulatedWeightInputs& in, float g, VectorXf& out) {
    const size_t N = std::min(in.links.size(), in.frames.size());
    const size_t L = std::min(N, in.dofs.size());
    const size_t stride = size_t(in.stride);
    out.Resize(in.n, 1);
    float* const scale = out.data();
    std::fill(scale, scale + in.n, 0.0f);
    SubtreeInertia local[kStackLinks];
    const std::unique_ptr<SubtreeInertia[]> heap(N > kStackLinks ? new SubtreeInertia[N] : nullptr);
    SubtreeInertia* const subtree = heap != nullptr ? heap.get() : local;
    for (size_t k = 0; k < N; ++k) {
        const CRigidBodyInertia& body = in.bodies->get(in.links[k]);
        const RowMat3 Iw = RotateTensorRows(in.frames[k].rotation, body.inertia);
        for (size_t i = 0; i < 3; ++i) Iw[i].Store(subtree[k].inertia[i]);
        TranslationLanes(in.frames[k]).Store(subtree[k].centre);
        subtree[k].mass = body.mass;
    }
    // the posed mass of soft skinned parts moves with the links too (links without a shape have none
    // of their own, which would leave every weight at 1)
    if (in.carried.size() >= N)
        for (size_t k = 0; k < N; ++k) Join(subtree[k], CarriedSubtree(in.carried[k]));
    // children come after their parents: going backwards, each subtree is whole when its joint is reached
    for (size_t j = N; j-- > 0;) {
        const SubtreeInertia& s = subtree[j];
        if (j < L) {
            const ArticulatedDofInfo& dofs = in.dofs[j];
            const NdArray<float, 3>& c = in.frames[j].translation;
            const float r[3] = {s.centre[0] - c[0], s.centre[1] - c[1], s.centre[2] - c[2]};
            const float gRoot = g * std::sqrt(s.mass);
            const float* rows = in.J + 6 * j * stride + size_t(dofs.offset);  // link j's rows at the joint's columns
            if (dofs.numLinear > 0) GroupScales(rows, stride, dofs.numLinear, r, s, gRoot, scale + dofs.offset);
            if (dofs.numAngular > 0)
                GroupScales(rows + dofs.numLinear, stride, dofs.numAngular, r, s, gRoot,
                            scale + dofs.offset + dofs.numLinear);
        }
        const int parent = j < in.parents.size() ? in.parents[j] : -1;
        if (parent >= 0 && size_t(parent) < j) Join(subtree[size_t(parent)], s);
    }
    float sums[2] = {0, 0};  // linear, angular
    for (size_t j = 0; j < L; ++j) {
        const ArticulatedDofInfo& dofs = in.dofs[j];
        for (int d = dofs.offset; d < dofs.offset + dofs.numLinear + dofs.numAngular; ++d)
            sums[d < dofs.offset + dofs.numLinear ? 0 : 1] += scale[d];
    }
    for (size_t j = 0; j < L; ++j) {
        const ArticulatedDofInfo& dofs = in.dofs[j];
        for (int d = dofs.offset; d < dofs.offset + dofs.numLinear + dofs.numAngular; ++d) {
            const float S = sums[d < dofs.offset + dofs.numLinear ? 0 : 1];
            scale[d] = S > 0 && scale[d] > 0 ? 1 / (scale[d] * S) : 1;
        }
    }
}

}  // namespace detail

namespace {

// The weights of an articulated actor from its components.
void ArticulatedWeights(const entt::registry& reg, entt::entity actor, float g, VectorXf& out) {
    const CGroupMembers& members = reg.get<CGroupMembers>(actor);
    const ArticulatedShapeInfo info = reg.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    const articulated::JacobianMatrix& J = reg.get<CArticulatedJacobian>(actor).value;
    const std::vector<TransformRT>& links = reg.get<CArticulatedLinkTransforms<TimeStep::Current>>(actor).value;
    detail::ArticulatedWeightInputs in;
    in.bodies = reg.storage<CRigidBodyInertia>();
    in.links = Span<const entt::entity>(members.actors.data(), members.actors.size());
    in.frames = Span<const TransformRT>(links.data(), links.size());
    in.parents = info.linkParents;
    in.dofs = info.dofInfos;
    in.J = J.data();
    in.stride = J.Cols();
    in.n = reg.get<CActorDofInfo>(actor).dofsSize;
    if (!reg.all_of<CBlendedComposition>(actor)) return detail::ArticulatedWeights(in, g, out);
    const size_t N = std::min(members.actors.size(), links.size());
    alignas(16) std::byte buffer[8192];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<skinned::CarriedInertia> carried(N, &scratch);
    if (skinned::CarriedLinkInertia(reg, actor, Span<skinned::CarriedInertia>(carried.data(), N)))
        in.carried = Span<const skinned::CarriedInertia>(carried.data(), N);
    detail::ArticulatedWeights(in, g, out);
}

// s = 1 / (g² M), then s / l_d per lumped mass l_d (1 where it is not positive); all ones for M <= 0.
void SoftWeights(float M, const CLumpedMassMatrix& lumped, float g, VectorXf& out) {
    const int n = isize(lumped);
    out.Resize(n, 1);
    const float s = M > 0 ? 1 / (g * g * M) : 0;
    for (int d = 0; d < n; ++d) out(d) = s > 0 && lumped[size_t(d)] > 0 ? s / lumped[size_t(d)] : 1;
}

// One weight per reduced coordinate c: s / q_c, q_c = sum_i l_i J(i, c)^2 the generalized mass over
// the rows of the evaluated nodes (the active ones of a sample mesh, else all).
void RomWeights(const entt::registry& reg, entt::entity actor, float g, VectorXf& out) {
    const rom::DenseMatrix& J = std::get<rom::DenseMatrix>(reg.get<rom::CRomJacobian>(actor).variant);
    const CLumpedMassMatrix& lumped = reg.get<CLumpedMassMatrix>(actor);
    const CActiveUniqueNodes* active = reg.try_get<CActiveUniqueNodes>(actor);
    const int r = J.Cols();
    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<double> q(size_t(r), &scratch);
    for (double& value : q) value = 0.0;
    const auto addRow = [&](int i) {
        const double l = size_t(i) < lumped.size() ? double(lumped[size_t(i)]) : 0.0;
        for (int c = 0; c < r; ++c) q[size_t(c)] += l * double(J(i, c)) * double(J(i, c));
    };
    if (active != nullptr) {
        for (const int n : active->_nodes)
            for (int k = 0; k < 3; ++k) addRow(3 * n + k);
    } else {
        for (int i = 0; i < J.Rows(); ++i) addRow(i);
    }
    const float M = soft::GetActorMass(reg, actor);
    const float s = M > 0 ? 1 / (g * g * M) : 0;
    out.Resize(r, 1);
    for (int c = 0; c < r; ++c) out(c) = s > 0 && q[size_t(c)] > 0 ? float(double(s) / q[size_t(c)]) : 1;
}

// Four weights per node: the translations by the node's mass, the twist by the larger of a
// bending scale (the node pair's curvature, its change from rest weighted by the bending to
// twisting stiffness ratio) and the element's twist inertia; an open rod's last twist gets 0.
void RodWeights(const entt::registry& reg, entt::entity actor, float g, VectorXf& out) {
    const CPolylineMesh& polyline = reg.get<CPolylineMesh>(actor);
    const DynamicArray<float>& masses = reg.get<CNodalMasses>(actor).values;
    const DynamicArray<float>& inertias = reg.get<CElementRotationalInertias>(actor).values;
    const DynamicArray<NdArray<float, 3>>& reference = reg.get<CReferenceNodeCurvatureBinormal>(actor).values;
    const CRodMaterialParams& material = reg.get<CRodMaterialParams>(actor);
    const int n = isize(masses);
    const int N = isize(polyline.nodes);
    out.Resize(4 * n, 1);
    // curvature of the deformed nodes, on the stack for short rods
    alignas(16) std::byte buffer[64 * 12 + FiloAllocator::kHeaderBytes];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<NdArray<float, 3>> kappa(size_t(N), &scratch);
    for (NdArray<float, 3>& k : kappa) k = {0, 0, 0};
    float rho = 0.0f;
    if (material.torsionalStiffness > 0) {
        DynamicArray<NdArray<float, 3>> x(size_t(N), &scratch);
        const VectorXf& u = reg.get<CRodPose<TimeStep::Current>>(actor).value.displacements;
        for (int i = 0; i < N; ++i)
            for (size_t c = 0; c < 3; ++c) x[size_t(i)][c] = polyline.nodes[size_t(i)][c] + u(4 * i + int(c));
        rod::ComputeRodNodeCurvatureBinormals(Span<const NdArray<float, 3>>(x.data(), x.size()), polyline.closed,
                                              Span<NdArray<float, 3>>(kappa.data(), kappa.size()));
        rho = std::max(material.flexuralStiffness[0], material.flexuralStiffness[1]) / material.torsionalStiffness;
    }
    const float M = rod::GetActorMass(reg, actor);
    const float sLin = M > 0 ? 1 / (g * g * M) : 0;
    float sRot = 0;
    if (material.rotationalInertia > 0) {
        const float r2 = material.rotationalInertia / material.linearDensity;
        float Jsum = 0;
        for (float J : inertias) Jsum += J;
        sRot = Jsum > 0 ? r2 / (g * g * Jsum) : 0;
    }
    const auto norm = [](const NdArray<float, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    for (int i = 0; i < n; ++i) {
        const float m = masses[size_t(i)];
        for (int c = 0; c < 3; ++c) out(4 * i + c) = sLin > 0 && m > 0 ? sLin / m : 1;
        if (!polyline.closed && i == n - 1) {
            out(4 * i + 3) = 0;
            continue;
        }
        const int j = (i + 1) % N;
        const float mbar = (m + masses[size_t(j)]) * 0.5f;
        NdArray<float, 3> kbar, change;
        for (size_t c = 0; c < 3; ++c) {
            kbar[c] = (kappa[size_t(i)][c] + kappa[size_t(j)][c]) * 0.5f;
            change[c] = kbar[c] - (reference[size_t(i)][c] + reference[size_t(j)][c]) * 0.5f;
        }
        const float b = norm(kbar) + rho * norm(change);
        const float bend = mbar > 0 && sLin > 0 ? sLin * b * b / mbar : 0;
        const float J = size_t(i) < inertias.size() ? inertias[size_t(i)] : 0.0f;
        const float twist = sRot > 0 && J > 0 ? sRot / J : 0;
        const float v = twist <= bend ? bend : twist;
        out(4 * i + 3) = v > 0 ? v : 1;
    }
}

// The weights rebuilt. Out of line: most calls find them valid, and return without this frame's
// register saves.
[[gnu::noinline]] void RebuildWeights(const entt::registry& reg, entt::entity actor,
                                      CActorConvergenceWeights& outWeights) {
    const NdArray<float, 3>& gravity = reg.ctx().find<CSceneGravity>()->gravity;
    const float g = std::max(1.0f, std::sqrt(gravity[0] * gravity[0] + gravity[1] * gravity[1] + gravity[2] * gravity[2]));
    // a rigid actor is of no other kind: asked first by its tag, it spares the others two lookups
    const auto* inertia = reg.all_of<TagRigidActor>(actor) ? reg.try_get<CRigidBodyInertia>(actor) : nullptr;
    const auto* root = inertia != nullptr ? reg.try_get<CRootTransform>(actor) : nullptr;
    if (inertia != nullptr && root != nullptr) {
        // written in place: the weights are rebuilt every step and keep their storage
        RigidWeights(*inertia, *root, g, outWeights.values);
    } else if (reg.all_of<TagArticulatedActor>(actor)) {
        ArticulatedWeights(reg, actor, g, outWeights.values);
    } else if (reg.all_of<TagSoftActor, TagRomActor, rom::CRomJacobian, CLumpedMassMatrix>(actor)) {
        RomWeights(reg, actor, g, outWeights.values);
    } else if (reg.all_of<TagSoftActor, CLumpedMassMatrix>(actor) && !reg.all_of<TagRomActor>(actor)) {
        SoftWeights(soft::GetActorMass(reg, actor), reg.get<CLumpedMassMatrix>(actor), g, outWeights.values);
    } else if (reg.all_of<TagShellActor, CLumpedMassMatrix>(actor)) {
        SoftWeights(shell::GetActorMass(reg, actor), reg.get<CLumpedMassMatrix>(actor), g, outWeights.values);
    } else if (reg.all_of<TagRodActor, CNodalMasses, CPolylineMesh>(actor)) {
        RodWeights(reg, actor, g, outWeights.values);
    } else {
        TAVIK_ASSERT(false, "Unexpected actor type.");
    }
    outWeights.isValid = true;
}

}  // namespace

void UpdateActorConvergenceWeights(const entt::registry& reg, entt::entity actor, const CActorSnle& snle,
                                   CActorConvergenceWeights& outWeights) {
    TAVIK_ASSERT(!outWeights.isValid || outWeights.values.Rows() == 0 ||
                     (outWeights.values.Rows() == reg.get<CActorDofInfo>(actor).dofsSize),
                 "Convergence weights have stale DoF count. Please call InvalidateActorConvergenceWeights.");
    if (snle.useInSolver && !outWeights.isValid) RebuildWeights(reg, actor, outWeights);
}

}  // namespace tavik
