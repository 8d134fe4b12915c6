#include <constraint/tavik_constraint_penalty.h>

#include <tavik_core/utils/simd.h>

#include <cmath>

namespace tavik {

namespace constraint_penalty_detail {

// the single-precision third of the saturated energy's shape
constexpr float kThird = 0.33333334f;
// below this |c| the direction n of the exact saturated Hessian is left out
constexpr float kTinyValue = 1e-9f;

template <int M>
float SquaredNorm(const Matrix<float, M, 1>& v) {
    float sum = v(0, 0) * v(0, 0);
    for (int r = 1; r < M; ++r) sum = std::fma(v(r, 0), v(r, 0), sum);
    return sum;
}

// out (N floats) = Jᵀ f, fused over the rows
template <int N>
void TransposeTimes(const PenaltyJacobian<N>& J, const PenaltyValue<N>& f, float* out) {
    constexpr int M = kPenaltyRows<N>;
    for (int j = 0; j < N; ++j) {
        float sum = J(0, j) * f(0, 0);
        for (int r = 1; r < M; ++r) sum = std::fma(J(r, j), f(r, 0), sum);
        out[j] = sum;
    }
}

// out[j] = s · (w_0 rows(0, j) + w_1 rows(1, j) + ...) over the N entries of M row-major rows,
// fused in increasing row order, vectors of eight and four entries, then single entries. Inline:
// called once per row of a product, its call cost nearly half of the row.
template <int N, int M>
[[gnu::always_inline]] inline void ScaledRowCombination(const float (&w)[M], const float* rows, float s, float* out) {
    const auto combine = [&]<int W>(int j) {
        using V = Simd<float, W>;
        V sum = V(w[0]) * V::LoadUnaligned(rows + j);
        for (int r = 1; r < M; ++r) sum = Fma(V(w[r]), V::LoadUnaligned(rows + r * N + j), sum);
        (V(s) * sum).StoreUnaligned(out + j);
    };
    int j = 0;
    for (; j + 8 <= N; j += 8) combine.template operator()<8>(j);
    for (; j + 4 <= N; j += 4) combine.template operator()<4>(j);
    for (; j < N; ++j) {
        float sum = w[0] * rows[j];
        for (int r = 1; r < M; ++r) sum = std::fma(w[r], rows[r * N + j], sum);
        out[j] = s * sum;
    }
}

// out (N x N, row-major) = s · Aᵀ B, B's M rows at `B`: row i of out = s · Σ_r A(r, i) B(r, ·), the
// same fused chain per entry, eight and four entries of the row at a time
template <int N>
void TransposeTimesScaled(const PenaltyJacobian<N>& A, const float* B, float s, float* out) {
    constexpr int M = kPenaltyRows<N>;
    for (int i = 0; i < N; ++i) {
        float w[M];
        for (int r = 0; r < M; ++r) w[r] = A(r, i);
        ScaledRowCombination<N, M>(w, B, s, out + i * N);
    }
}

// out (N x N, row-major) = s · Aᵀ K B with K = a I + b n nᵀ (b = 0 leaves n unread): entry (i, j) = s Σ_rq A_ri K_rq B_qj
template <int N>
void SandwichScaled(const PenaltyJacobian<N>& A, const PenaltyJacobian<N>& B, float s, float a, float b,
                    const PenaltyValue<N>& n, float* out) {
    constexpr int M = kPenaltyRows<N>;
    // KB = a B + b n (nᵀ B)
    Matrix<float, M, N, krylov::Direction::RowMajor> KB;
    for (int j = 0; j < N; ++j) {
        float nB = 0.0f;
        if (b != 0.0f)
            for (int q = 0; q < M; ++q) nB = std::fma(n(q, 0), B(q, j), nB);
        for (int r = 0; r < M; ++r) KB(r, j) = b != 0.0f ? std::fma(b * n(r, 0), nB, a * B(r, j)) : a * B(r, j);
    }
    TransposeTimesScaled<N>(A, KB.data(), s, out);
}

}  // namespace constraint_penalty_detail

template <int N>
void ComputeConstraintObjResDRes(const CConstraintInfo& info, bool fitted, const PenaltyValue<N>& c,
                                 const PenaltyValue<N>& cOld, const PenaltyJacobian<N>& J, double* objective,
                                 float h, float* residual, float* dresidual) {
    namespace detail = constraint_penalty_detail;
    constexpr int M = kPenaltyRows<N>;
    const float k = info.stiffness, d = info.damping, s = info.saturation;
    const float x = d / h;
    PenaltyValue<N> e;
    if (objective || residual)
        for (int r = 0; r < M; ++r) e(r, 0) = c(r, 0) - cOld(r, 0);
    const float c2 = detail::SquaredNorm<M>(c);
    if (s < 0.0f) {
        if (objective) *objective = 0.5 * double(k * c2 + x * detail::SquaredNorm<M>(e));
        if (residual) {
            PenaltyValue<N> f;
            for (int r = 0; r < M; ++r) f(r, 0) = k * c(r, 0) + x * e(r, 0);
            detail::TransposeTimes<N>(J, f, residual);
        }
        if (dresidual) detail::TransposeTimesScaled<N>(J, J.data(), k + x, dresidual);
        return;
    }
    // saturated stiffness: f = |c|, γ = f / s; h_s = ψ′(f) / (k s f), l_s = ψ″(f) / (k s)
    const float f = std::sqrt(c2);
    const float gamma = f / s;
    const float b = k * s;
    const bool beyond = f >= s;
    const float hs = beyond ? (c2 == 0.0f ? 0.0f : 1.0f / f) : (2.0f - gamma) / s;
    const float ls = beyond ? 0.0f : 2.0f * (1.0f - gamma) / s;
    if (objective) {
        const float shape = beyond ? std::fma(-s, detail::kThird, f) : f * gamma * std::fma(-gamma, detail::kThird, 1.0f);
        *objective = std::fma(double(x) * 0.5, double(detail::SquaredNorm<M>(e)), double(b * shape));
    }
    if (residual) {
        PenaltyValue<N> force;
        for (int r = 0; r < M; ++r) force(r, 0) = x * e(r, 0) + b * hs * c(r, 0);
        detail::TransposeTimes<N>(J, force, residual);
    }
    if (!dresidual) return;
    if (fitted || f < detail::kTinyValue) {
        detail::TransposeTimesScaled<N>(J, J.data(), b * hs + x, dresidual);
        return;
    }
    // M = x I + b (h_s I + (l_s − h_s) n nᵀ)
    PenaltyValue<N> n;
    for (int r = 0; r < M; ++r) n(r, 0) = c(r, 0) / f;
    detail::SandwichScaled<N>(J, J, 1.0f, x + b * hs, b * (ls - hs), n, dresidual);
}

template <int N>
void ComputeConstraintStageStartObjResDRes(const PenaltyValue<N>& c, const PenaltyValue<N>& cOld,
                                           const PenaltyJacobian<N>& J, const PenaltyJacobian<N>& JOld,
                                           double* objective, PenaltyResidual<N>* residual,
                                           PenaltyDResidual<N>* dresidual, float k, float d, float h) {
    namespace detail = constraint_penalty_detail;
    constexpr int M = kPenaltyRows<N>;
    const float x = d / h;
    PenaltyValue<N> e;
    for (int r = 0; r < M; ++r) e(r, 0) = c(r, 0) - cOld(r, 0);
    if (objective) *objective = 0.5 * double(k * detail::SquaredNorm<M>(c) + x * detail::SquaredNorm<M>(e));
    if (residual) {
        // ∂/∂q_old of ½x|c − c_old|²
        PenaltyValue<N> f;
        for (int r = 0; r < M; ++r) f(r, 0) = -x * e(r, 0);
        detail::TransposeTimes<N>(JOld, f, residual->data());
    }
    // ∂/∂q_old of the current residual Jᵀ(k c + x (c − c_old)): only c_old moves
    if (dresidual) detail::TransposeTimesScaled<N>(J, JOld.data(), -x, dresidual->data());
}

template void ComputeConstraintObjResDRes<1>(const CConstraintInfo&, bool, const PenaltyValue<1>&,
                                             const PenaltyValue<1>&, const PenaltyJacobian<1>&, double*, float,
                                             float*, float*);
template void ComputeConstraintObjResDRes<3>(const CConstraintInfo&, bool, const PenaltyValue<3>&,
                                             const PenaltyValue<3>&, const PenaltyJacobian<3>&, double*, float,
                                             float*, float*);
template void ComputeConstraintObjResDRes<6>(const CConstraintInfo&, bool, const PenaltyValue<6>&,
                                             const PenaltyValue<6>&, const PenaltyJacobian<6>&, double*, float,
                                             float*, float*);
template void ComputeConstraintObjResDRes<9>(const CConstraintInfo&, bool, const PenaltyValue<9>&,
                                             const PenaltyValue<9>&, const PenaltyJacobian<9>&, double*, float,
                                             float*, float*);
template void ComputeConstraintObjResDRes<11>(const CConstraintInfo&, bool, const PenaltyValue<11>&,
                                              const PenaltyValue<11>&, const PenaltyJacobian<11>&, double*, float,
                                              float*, float*);
template void ComputeConstraintObjResDRes<12>(const CConstraintInfo&, bool, const PenaltyValue<12>&,
                                              const PenaltyValue<12>&, const PenaltyJacobian<12>&, double*, float,
                                              float*, float*);
template void ComputeConstraintStageStartObjResDRes<1>(const PenaltyValue<1>&, const PenaltyValue<1>&,
                                                       const PenaltyJacobian<1>&, const PenaltyJacobian<1>&, double*,
                                                       PenaltyResidual<1>*, PenaltyDResidual<1>*, float, float, float);
template void ComputeConstraintStageStartObjResDRes<3>(const PenaltyValue<3>&, const PenaltyValue<3>&,
                                                       const PenaltyJacobian<3>&, const PenaltyJacobian<3>&, double*,
                                                       PenaltyResidual<3>*, PenaltyDResidual<3>*, float, float, float);
template void ComputeConstraintStageStartObjResDRes<6>(const PenaltyValue<6>&, const PenaltyValue<6>&,
                                                       const PenaltyJacobian<6>&, const PenaltyJacobian<6>&, double*,
                                                       PenaltyResidual<6>*, PenaltyDResidual<6>*, float, float, float);
template void ComputeConstraintStageStartObjResDRes<9>(const PenaltyValue<9>&, const PenaltyValue<9>&,
                                                       const PenaltyJacobian<9>&, const PenaltyJacobian<9>&, double*,
                                                       PenaltyResidual<9>*, PenaltyDResidual<9>*, float, float, float);
template void ComputeConstraintStageStartObjResDRes<11>(const PenaltyValue<11>&, const PenaltyValue<11>&,
                                                        const PenaltyJacobian<11>&, const PenaltyJacobian<11>&,
                                                        double*, PenaltyResidual<11>*, PenaltyDResidual<11>*, float,
                                                        float, float);
template void ComputeConstraintStageStartObjResDRes<12>(const PenaltyValue<12>&, const PenaltyValue<12>&,
                                                        const PenaltyJacobian<12>&, const PenaltyJacobian<12>&,
                                                        double*, PenaltyResidual<12>*, PenaltyDResidual<12>*, float,
                                                        float, float);

}  // namespace tavik
