#include <constraint/tavik_constraint_assembly.h>

#include <world/tavik_common_components.h>
#include <world/tavik_query_components.h>
#include <constraint/tavik_constraint_curvature.h>
#include <constraint/tavik_constraint_evaluation.h>
#include <constraint/tavik_constraint_init.h>
#include <constraint/tavik_constraint_kind_traits.h>
#include <constraint/tavik_constraint_penalty.h>
#include <constraint/tavik_constraint_scatter.h>

#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

namespace tavik {

namespace constraint_assembly {

template <typename M>
void SetZero(M& m) {
    std::fill_n(m.data(), m.Rows() * m.Cols(), 0.0f);
}

}  // namespace constraint_assembly

namespace constraint_assembly {

// Stack room for the transfer temporaries T and H T of one mixed-link constraint (2 · 12 · n
// floats): links of up to about 160 articulated DoFs take nothing from the heap.
constexpr size_t kScratchBytes = 0x4000;

// The stage step of the first actor that is integrated (a link's is its articulated actor's): a
// static body has none, so a joint to one is a pin to the world. None when no actor moves.
std::optional<float> StageStepSize(const entt::registry& registry, const CConstraintInfo& info) {
    for (entt::entity actor : info.actors) {
        if (const auto* state = registry.try_get<CTimeIntegratorState>(actor)) return state->stageStepSize;
        if (const auto* link = registry.try_get<CArticulatedEntity>(actor))
            if (const auto* state = registry.try_get<CTimeIntegratorState>(link->value)) return state->stageStepSize;
    }
    return std::nullopt;
}

// The kind's evaluation at time step S with that step's target.
template <typename Traits, TimeStep S>
void Eval(const entt::registry& registry, entt::entity e, const CConstraintInfo& info, typename Traits::Value* c,
          typename Traits::Jacobian* J, typename Traits::TargetJacobian* Jt, bool& active) {
    const typename Traits::Data& data = registry.get<typename Traits::Data>(e);
    if constexpr (Traits::T > 0) {
        const auto& target = registry.get<CConstraintTarget<typename Traits::Target, S>>(e).value;
        Traits::template Eval<S>(registry, info, data, target, c, J, Jt, active);
    } else {
        Traits::template Eval<S>(registry, info, data, NoTarget{}, c, J, nullptr, active);
    }
}

// The constraint's ConstraintForce query, when registered; found without creating a storage, as
// the compounds of an island are assembled side by side.
CQueryConstraintForce* ForceQuery(entt::registry& registry, entt::entity e) {
    auto* storage = registry.try_storage<CQueryConstraintForce>();
    return storage != nullptr && storage->contains(e) ? &storage->get(e) : nullptr;
}

void SetForce(CQueryConstraintForce* query, const AssemblyParams& params, int n, const float* residual) {
    if (query == nullptr || !params.assemRes) return;
    query->force.resize(size_t(n));
    for (int i = 0; i < n; ++i) query->force[size_t(i)] = residual ? -residual[i] : 0.0f;
}

// Whether the kind holds points of rigid bodies, whose rotation columns it names.
template <typename Traits>
inline constexpr bool HoldsRigidPoints = requires { Traits::kRigidPointRotationColumns; };

// dE/dc of the stiffness and damping terms: k c + x e, or with saturation k s a c + x e.
template <int M>
void PenaltyForce(const CConstraintInfo& info, float x, const float* c, const float* cOld, float* F) {
    const float k = info.stiffness, s = info.saturation;
    float scale = k;
    if (s >= 0.0f) {
        float c2 = 0.0f;
        for (int i = 0; i < M; ++i) c2 += c[i] * c[i];
        const float f = std::sqrt(c2);
        const float a = f < s ? (2.0f - f / s) / s : (c2 == 0.0f ? 0.0f : 1.0f / f);
        scale = k * s * a;
    }
    for (int i = 0; i < M; ++i) F[i] = scale * c[i] + x * (c[i] - cOld[i]);
}

// The world coordinates of a deformable node (rest position plus displacement through the root
// frame) at its DoFs `dofs` (x, y, z), into s: a constraint reads them rounded to those.
void DeformableNodeScales(const entt::registry& registry, entt::entity actor, const std::vector<int>& dofs, int first,
                          float* s) {
    if (dofs.size() < size_t(first + 3) || !registry.any_of<TagSoftActor, TagShellActor, TagRodActor>(actor)) return;
    const int stride = GetNodeDofStride(registry, actor);
    const int node = dofs[size_t(first)] / stride;
    Error error;
    const NdArray<float, 3> X = GetDeformableNodeRestPosition(registry, actor, node, error);
    const auto* root = registry.try_get<CRootTransform>(actor);
    if (!error.IsOK() || root == nullptr) return;
    const NdArray<float, 3> u = GetNodeDisplacement<TimeStep::Current>(registry, actor, dofs.data() + first);
    const NdArray<float, 3> x = TransformPoint(root->worldFromLocal, {X[0] + u[0], X[1] + u[1], X[2] + u[2]});
    for (int c = 0; c < 3; ++c) s[c] = std::abs(x[size_t(c)]);
}

// Calls f.template operator()<W>(j, n) over the columns 0 to N - 1 in blocks of W = 8, then 4
// lanes: n = W but in a last block of the n < 4 columns left. Inline, so that f's captures stay in
// registers.
template <int N, typename F>
[[gnu::always_inline]] inline void ForEachLaneBlock(const F& f) {
    int j = 0;
    for (; j + 8 <= N; j += 8) f.template operator()<8>(j, 8);
    for (; j + 4 <= N; j += 4) f.template operator()<4>(j, 4);
    if (j < N) f.template operator()<4>(j, N - j);
}

// The first n lanes at p, the others zero; the store writes the first n.
template <int W>
Simd<float, W> LoadLanes(const float* p, int n) {
    return n == W ? Simd<float, W>::LoadUnaligned(p) : Simd<float, W>::LoadPartial(p, n);
}

template <int W>
void StoreLanes(Simd<float, W> v, float* p, int n) {
    if (n == W)
        v.StoreUnaligned(p);
    else
        v.StorePartial(p, n);
}

// The magnitudes summed into the constraint's residual g = Jᵀ F by local DoF: the force terms
// |J|ᵀ |F|, and what the rounding of the state moves them by, (k + x) |J|ᵀ δc, with δc = |J| s the
// change of c when every coordinate moves by its own magnitude s (a rigid body's translation by
// its centre's coordinates, its rotation by twice the length of its quaternion's vector part; a
// deformable node's position by its world coordinates; other DoFs estimate none). Only a quarter
// of that counts: a float state comes within about a tenth of ε s of the exact solution in each
// coordinate, and the floor stays a few times above it (measured on chains of spherical joints,
// whose residuals are all joint force). F is the penalty force PenaltyForce gives.
template <typename Traits>
void ConstraintMagnitudes(const entt::registry& registry, const CConstraintInfo& info, float x, const float* F,
                          const typename Traits::Jacobian& J, float* magnitude) {
    constexpr int N = Traits::N, M = Traits::M;
    float s[N] = {};
    int column = 0;
    const auto* states = registry.storage<CRigidState<TimeStep::Current>>();
    for (size_t a = 0; a < info.actors.size(); ++a) {
        const entt::entity actor = info.actors[a];
        const std::vector<int>& dofs = info.actorDofs[a];
        // the columns past the Jacobian's last are left out
        const int count = std::clamp(N - column, 0, isize(dofs));
        if (const auto* state = states != nullptr ? states->try_get(actor) : nullptr) {
            const TransformRT& pose = state->value;
            const Quaternion& q = pose.rotation;
            // by DoF: the translation's three, then the rotation's
            const float scale[4] = {std::abs(pose.translation[0]), std::abs(pose.translation[1]),
                                    std::abs(pose.translation[2]), 2 * std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z)};
            for (int k = 0; k < count; ++k) s[column + k] = scale[std::min(dofs[size_t(k)], 3)];
        } else if (column + 3 <= N) {
            // a deformable actor's DoFs come node by node, x, y, z first
            DeformableNodeScales(registry, actor, dofs, 0, s + column);
        }
        column += count;
    }
    // |J|, row-major as J
    float A[M * N];
    ForEachLaneBlock<N>([&]<int W>(int j, int n) {
        for (int r = 0; r < M; ++r) StoreLanes<W>(Abs(LoadLanes<W>(J.data() + r * N + j, n)), A + r * N + j, n);
    });
    // (k + x) / 4 δc_r + |F_r|, δc_r = Σ_j |J_rj| s_j summed in column order: the rows side by side
    // in lanes
    const float stiffness = 0.25f * (info.stiffness + x);
    alignas(16) float spread[4];
    if constexpr (M == 1) {
        float dc = 0;
        for (int j = 0; j < N; ++j) dc += A[j] * s[j];
        spread[0] = std::abs(F[0]) + stiffness * dc;
    } else {
        using V = Simd<float, 4>;
        V dc(0.0f);
        // the products of four columns, rows in lanes, turned to columns of the three rows
        for (int j = 0; j < N; j += 4) {
            const int n = std::min(4, N - j);
            const V sj = LoadLanes<4>(s + j, n);
            const __m128 p0 = (LoadLanes<4>(A + j, n) * sj).v;
            const __m128 p1 = (LoadLanes<4>(A + N + j, n) * sj).v;
            const __m128 p2 = (LoadLanes<4>(A + 2 * N + j, n) * sj).v;
            const __m128 zero = _mm_setzero_ps();
            const __m128 low01 = _mm_unpacklo_ps(p0, p1), low2 = _mm_unpacklo_ps(p2, zero);
            const __m128 high01 = _mm_unpackhi_ps(p0, p1), high2 = _mm_unpackhi_ps(p2, zero);
            const V column[4] = {V(_mm_movelh_ps(low01, low2)), V(_mm_movehl_ps(low2, low01)),
                                 V(_mm_movelh_ps(high01, high2)), V(_mm_movehl_ps(high2, high01))};
            for (int t = 0; t < n; ++t) dc = dc + column[t];
        }
        const V f(_mm_setr_ps(F[0], F[1], F[2], 0.0f));
        (Abs(f) + V(stiffness) * dc).Store(spread);
    }
    // magnitude_i = Σ_r |J_ri| spread_r, in row order
    ForEachLaneBlock<N>([&]<int W>(int i, int n) {
        Simd<float, W> sum(0.0f);
        for (int r = 0; r < M; ++r) sum = sum + LoadLanes<W>(A + r * N + i, n) * Simd<float, W>(spread[r]);
        StoreLanes<W>(sum, magnitude + i, n);
    });
}

// Everything of the Newton instance but the addition into the block: reads shared state and writes
// only `out` and the constraint's own ConstraintForce query, so constraints may be evaluated side by side.
template <typename Traits>
void EvaluateNewton(entt::registry& registry, entt::entity e, const CConstraintInfo& info,
                    const AssemblyParams& params, const CCompoundConstraintSnle& snle, ConstraintNewtonTerms& out) {
    constexpr int N = Traits::N, M = Traits::M;
    static_assert(N <= kMaxConstraintDofs);
    out.add = false;
    CQueryConstraintForce* query = ForceQuery(registry, e);
    const float k = info.stiffness, d = info.damping, s = info.saturation;
    if (k == 0.0f && d == 0.0f) return SetForce(query, params, N, nullptr);
    // the force times the curvature of the points it holds joins the DResidual
    constexpr bool curved = HoldsRigidPoints<Traits>;
    const bool needValue = params.assemObj || params.assemRes || s > 0.0f || (curved && params.assemDRes);
    const bool needJacobian = params.assemRes || params.assemDRes;
    typename Traits::Value c, cOld;
    typename Traits::Jacobian J;
    SetZero(c);
    SetZero(cOld);
    SetZero(J);
    bool active = false;
    Eval<Traits, TimeStep::Current>(registry, e, info, needValue ? &c : nullptr, needJacobian ? &J : nullptr,
                                    nullptr, active);
    if (needValue && d > 0.0f) {
        bool wasActive = false;
        Eval<Traits, TimeStep::StageStart>(registry, e, info, &cOld, nullptr, nullptr, wasActive);
        active = active || wasActive;
    }
    const std::optional<float> h = StageStepSize(registry, info);
    if (!active || !h) return SetForce(query, params, N, nullptr);
    double objective = 0;
    // the penalty terms straight into `out`, written whole when asked for (N x N row-major)
    float* g = params.assemRes ? out.residual : nullptr;
    float* H = params.assemDRes ? out.dresidual : nullptr;
    ComputeConstraintObjResDRes<N>(info, params.fittedSaturationHessian.constraintSaturation, c, cOld, J,
                                   params.assemObj ? &objective : nullptr, *h, g, H);
    out.hasMagnitudes = g != nullptr && !snle.residualMagnitudes.empty();
    // dE/dc, shared by the curvature and the magnitudes
    float F[M];
    if ((curved && H != nullptr) || out.hasMagnitudes) PenaltyForce<M>(info, d / *h, c.data(), cOld.data(), F);
    if constexpr (curved) {
        if (H != nullptr)
            for (int column : Traits::kRigidPointRotationColumns) AddRigidPointCurvature<N>(J, F, column, H);
    }
    out.add = true;
    out.objective = objective;
    if (out.hasMagnitudes) ConstraintMagnitudes<Traits>(registry, info, d / *h, F, J, out.magnitudes);
    SetForce(query, params, N, g);
}

// Adds what EvaluateNewton found into the block.
template <typename Traits>
void AddNewton(entt::registry& registry, entt::entity e, const CConstraintInfo& info, const AssemblyParams& params,
               const ConstraintNewtonTerms& terms, CCompoundConstraintSnle& snle, Allocator* scratch) {
    constexpr int N = Traits::N;
    if (!terms.add) return;
    const auto& cache = registry.get<CConstraintGlobalSparsityCache>(e);
    ScatterConstraintObjResDRes<N>(cache, info, ConstraintLinkRead(std::as_const(registry)),
                                   params.assemObj ? &terms.objective : nullptr,
                                   params.assemRes ? terms.residual : nullptr,
                                   params.assemDRes ? terms.dresidual : nullptr, snle, scratch);
    if (terms.hasMagnitudes) ScatterConstraintMagnitudes(cache, info, N, terms.magnitudes, snle);
}

template <typename Traits>
void AssembleNewton(entt::registry& registry, entt::entity e, const CConstraintInfo& info,
                    const AssemblyParams& params, CCompoundConstraintSnle& snle, Allocator* scratch) {
    ConstraintNewtonTerms terms;
    EvaluateNewton<Traits>(registry, e, info, params, snle, terms);
    AddNewton<Traits>(registry, e, info, params, terms, snle, scratch);
}

template <typename Traits>
void AssembleStageStart(entt::registry& registry, entt::entity e, const CConstraintInfo& info,
                        const AssemblyParams& params, CCompoundConstraintSnle& snle, Allocator* scratch) {
    constexpr int N = Traits::N;
    const float d = info.damping;
    if (d == 0.0f) return;
    const bool needValue = params.assemObj || params.assemRes || info.saturation > 0.0f;
    typename Traits::Value c, cOld;
    typename Traits::Jacobian J, JOld;
    SetZero(c);
    SetZero(cOld);
    SetZero(J);
    SetZero(JOld);
    bool active = false;
    // the current Jacobian takes part in the derivative by the stage-start DoFs
    Eval<Traits, TimeStep::Current>(registry, e, info, needValue ? &c : nullptr, params.assemDRes ? &J : nullptr,
                                    nullptr, active);
    if (d > 0.0f && (needValue || params.assemDRes)) {
        bool wasActive = false;
        Eval<Traits, TimeStep::StageStart>(registry, e, info, needValue ? &cOld : nullptr,
                                           (params.assemRes || params.assemDRes) ? &JOld : nullptr, nullptr,
                                           wasActive);
        active = active || wasActive;
    }
    const std::optional<float> h = StageStepSize(registry, info);
    if (!active || !h) return;
    double objective = 0;
    PenaltyResidual<N> g;
    PenaltyDResidual<N> H;
    SetZero(g);
    SetZero(H);
    ComputeConstraintStageStartObjResDRes<N>(c, cOld, J, JOld, params.assemObj ? &objective : nullptr,
                                             params.assemRes ? &g : nullptr, params.assemDRes ? &H : nullptr,
                                             info.stiffness, d, *h);
    ScatterConstraintObjResDRes<N>(registry.get<CConstraintGlobalSparsityCache>(e), info,
                                   ConstraintLinkRead(std::as_const(registry)), params.assemObj ? &objective : nullptr,
                                   params.assemRes ? g.data() : nullptr, params.assemDRes ? H.data() : nullptr, snle, scratch);
}

// Targets 3 and 4: the energy's gradient by the current (3) or the stage-start (4) target, added
// at the constraint's input indices whatever the request's flags.
template <typename Traits, bool kStageStartTarget>
void AssembleByTarget(entt::registry& registry, entt::entity e, const CConstraintInfo& info,
                      CCompoundConstraintSnle& snle) {
    constexpr int M = Traits::M;
    constexpr int T = Traits::T;
    if constexpr (T == 0) {
        return;
    } else {
        TAVIK_CHECK(!info.hasMixedLinks,
                    "Differentiability not supported for constraints between links of an articulated body and "
                    "external actors.");
        const float k = info.stiffness, d = info.damping;
        if (kStageStartTarget ? d == 0.0f : (k == 0.0f && d == 0.0f)) return;
        typename Traits::Value c, cOld;
        typename Traits::TargetJacobian Jt;
        SetZero(c);
        SetZero(cOld);
        SetZero(Jt);
        bool active = false, wasActive = false;
        Eval<Traits, TimeStep::Current>(registry, e, info, &c, nullptr, kStageStartTarget ? nullptr : &Jt, active);
        if (d > 0.0f)
            Eval<Traits, TimeStep::StageStart>(registry, e, info, &cOld, nullptr, kStageStartTarget ? &Jt : nullptr,
                                               wasActive);
        const std::optional<float> h = StageStepSize(registry, info);
        if (!(active || wasActive) || !h) return;
        const float x = d / *h;
        float F[M];
        if constexpr (kStageStartTarget)
            for (int i = 0; i < M; ++i) F[i] = -x * (c.data()[i] - cOld.data()[i]);
        else
            PenaltyForce<M>(info, x, c.data(), cOld.data(), F);
        const std::vector<int>& inputs = registry.get<CConstraintGlobalInputSparsityCache>(e).globalInputs;
        InteractionSnle::Vector& r = snle.residuals[0].second;
        for (int t = 0; t < T && t < isize(inputs); ++t) {
            float sum = 0.0f;
            for (int i = 0; i < M; ++i) sum += Jt(i, t) * F[i];
            r(inputs[size_t(t)], 0) += sum;
        }
    }
}

}  // namespace constraint_assembly

template <int GradTarget>
void AssembleConstraint(entt::registry& registry, entt::entity constraint, const AssemblyParams& params,
                        CCompoundConstraintSnle& snle, Allocator* scratch) {
    namespace detail = constraint_assembly;
    if constexpr (GradTarget == 3 || GradTarget == 4)
        if (!registry.all_of<TagConstraintWithDifferentiableInput>(constraint)) return;
    const CConstraintInfo& info = registry.get<CConstraintInfo>(constraint);
    if (info.type == ConstraintType::None) {
        TAVIK_CHECK(false, "Invalid constraint type");
        return;
    }
    const bool handled = VisitConstraintKind(info.type, [&](auto traits) {
        using Traits = decltype(traits);
        if constexpr (GradTarget == 1)
            detail::AssembleStageStart<Traits>(registry, constraint, info, params, snle, scratch);
        else if constexpr (GradTarget == 3 || GradTarget == 4)
            detail::AssembleByTarget<Traits, GradTarget == 4>(registry, constraint, info, snle);
        else
            detail::AssembleNewton<Traits>(registry, constraint, info, params, snle, scratch);
    });
    if (!handled) TAVIK_CHECK(false, "Unhandled constraint type");
}

template void AssembleConstraint<0>(entt::registry&, entt::entity, const AssemblyParams&, CCompoundConstraintSnle&,
                                    Allocator*);
template void AssembleConstraint<1>(entt::registry&, entt::entity, const AssemblyParams&, CCompoundConstraintSnle&,
                                    Allocator*);
template void AssembleConstraint<3>(entt::registry&, entt::entity, const AssemblyParams&, CCompoundConstraintSnle&,
                                    Allocator*);
template void AssembleConstraint<4>(entt::registry&, entt::entity, const AssemblyParams&, CCompoundConstraintSnle&,
                                    Allocator*);

namespace {

// a constraint's evaluation takes about half a microsecond: fewer to a chunk cost more in hand-over
// than they save
constexpr int kMinConstraintsPerChunk = 64;

bool WorkersCanHelp() {
    const TaskScheduler* scheduler = TaskScheduler::TryGet();
    return scheduler != nullptr && scheduler->GetNumOtherThreads() > 0;
}

// The constraints' Newton terms evaluated over the workers, then added in list order on this thread.
void AssembleNewtonInParallel(const AssemblyParams& params, const CGroupMembers& members, entt::registry& registry,
                              CCompoundConstraintSnle& snle, std::vector<ConstraintNewtonTerms>& terms,
                              Allocator* scratch) {
    namespace detail = constraint_assembly;
    const auto& constraints = members.constraints;
    if (terms.size() < constraints.size()) terms.resize(constraints.size());
    // a kind out of range fails its check on this thread, below
    const auto visit = [&](int i, const auto& run) {
        const CConstraintInfo& info = std::as_const(registry).get<CConstraintInfo>(constraints[size_t(i)]);
        return info.type != ConstraintType::None &&
               VisitConstraintKind(info.type, [&](auto traits) { run(traits, info); });
    };
    ParallelForRange("compound::EvaluateConstraints", 0, isize(constraints), kMinConstraintsPerChunk,
                     tavik::detail::kNoMaxChunk, [&](int first, int last) {
                         for (int i = first; i < last; ++i) {
                             terms[size_t(i)].add = false;
                             visit(i, [&](auto traits, const CConstraintInfo& info) {
                                 detail::EvaluateNewton<decltype(traits)>(registry, constraints[size_t(i)], info,
                                                                          params, snle, terms[size_t(i)]);
                             });
                         }
                     });
    for (int i = 0; i < isize(constraints); ++i) {
        const bool handled = visit(i, [&](auto traits, const CConstraintInfo& info) {
            detail::AddNewton<decltype(traits)>(registry, constraints[size_t(i)], info, params, terms[size_t(i)], snle,
                                                scratch);
        });
        if (handled) continue;
        if (std::as_const(registry).get<CConstraintInfo>(constraints[size_t(i)]).type == ConstraintType::None)
            TAVIK_CHECK(false, "Invalid constraint type");
        else
            TAVIK_CHECK(false, "Unhandled constraint type");
    }
}

}  // namespace

void compound::AssembleConstraints(const AssemblyParams& params, const CGroupMembers& members,
                                   entt::registry& registry, CCompoundConstraintSnle& snle,
                                   CCompoundConstraintTerms* terms) {
    const int target = params.gradTarget;
    if (target == 2) return;
    const bool byInputs = target == 3 || target == 4;
    int largest = -1;
    for (entt::entity c : members.constraints) {
        if (byInputs) {
            if (const auto* cache = registry.try_get<CConstraintGlobalInputSparsityCache>(c))
                for (int i : cache->globalInputs) largest = std::max(largest, i);
        } else {
            for (int i : registry.get<CConstraintGlobalSparsityCache>(c).globalDofs) largest = std::max(largest, i);
        }
    }
    if (snle.residuals.empty()) snle.residuals.emplace_back(0, InteractionSnle::Vector{});
    snle.residuals[0].first = 0;
    snle.residuals[0].second.Resize(largest + 1);
    // only the Newton system's terms estimate their rounding floor
    if (params.assemRes && (target == 1 || byInputs)) snle.residualMagnitudes.clear();
    if (params.assemRes && !(target == 1 || byInputs)) {
        if (snle.residualMagnitudes.empty()) snle.residualMagnitudes.emplace_back(0, InteractionSnle::Vector{});
        snle.residualMagnitudes[0].second.Resize(largest + 1);
    }
    snle.SetZero(params);
    // the input gradients are written whatever the request asks for
    if (byInputs && !params.assemRes) constraint_assembly::SetZero(snle.residuals[0].second);
    if (params.assemDRes && !byInputs && largest >= 0 && snle.dresiduals.empty()) {
        TAVIK_CHECK(false, "The compound's constraint block has no DResidual.");
        return;
    }
    // the transfer temporaries of constraints that join a link to an outside actor
    alignas(16) std::byte inlineBlock[constraint_assembly::kScratchBytes];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    if (target == 0 && terms != nullptr && isize(members.constraints) >= 2 * kMinConstraintsPerChunk &&
        WorkersCanHelp()) {
        AssembleNewtonInParallel(params, members, registry, snle, terms->terms, &scratch);
        return;
    }
    for (entt::entity c : members.constraints) {
        switch (target) {
            case 1: AssembleConstraint<1>(registry, c, params, snle, &scratch); break;
            case 3: AssembleConstraint<3>(registry, c, params, snle, &scratch); break;
            case 4: AssembleConstraint<4>(registry, c, params, snle, &scratch); break;
            default: AssembleConstraint<0>(registry, c, params, snle, &scratch); break;
        }
    }
}

}  // namespace tavik
