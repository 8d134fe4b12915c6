#include <constraint/tavik_constraint_scatter.h>

#include <tavik/span.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/simd.h>

#include <variant>

namespace tavik {

namespace constraint_scatter_detail {

using RowMajorDense = Matrix<float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::Owner, 0>;

// T (N x n): per actor in order, a link's Jacobian rows named by its actorDofs over all of the
// link's columns, or an identity block for any other actor
RowMajorDense TransferMatrix(const CConstraintInfo& info, ConstraintLinkRead registry, int N, Allocator* scratch) {
    int n = 0;
    for (size_t a = 0; a < info.actors.size(); ++a) {
        const CArticulatedRigidJacobian* L = registry.TryGet<const CArticulatedEntity>(info.actors[a])
                                                 ? &registry.Get<const CArticulatedRigidJacobian>(info.actors[a])
                                                 : nullptr;
        n += L != nullptr ? isize(L->dofs) : isize(info.actorDofs[a]);
    }
    RowMajorDense T(scratch);
    T.Resize(N, n);
    for (int k = 0; k < N * n; ++k) T.data()[k] = 0.0f;
    int row = 0, col = 0;
    for (size_t a = 0; a < info.actors.size(); ++a) {
        const std::vector<int>& dofs = info.actorDofs[a];
        const int m = isize(dofs);
        if (registry.TryGet<const CArticulatedEntity>(info.actors[a])) {
            const CArticulatedRigidJacobian& L = registry.Get<const CArticulatedRigidJacobian>(info.actors[a]);
            const int w = isize(L.dofs);
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < w; ++j) T(row + i, col + j) = L.J(dofs[size_t(i)], j);
            col += w;
        } else {
            for (int i = 0; i < m; ++i) T(row + i, col + i) = 1.0f;
            col += m;
        }
        row += m;
    }
    return T;
}

// The transfer column of entry k of globalDofs.
inline int Column(const CConstraintGlobalSparsityCache& cache, int k) {
    return cache.localColumns.empty() ? k : cache.localColumns[size_t(k)];
}

// out += in over Count floats, in vectors of eight and four: the compiler, not knowing that runs of
// other rows never overlap, would add them one by one
template <int Count>
[[gnu::always_inline]] inline void AddRun(float* out, const float* in) {
    int t = 0;
    for (; t + 8 <= Count; t += 8)
        (Simd<float, 8>::LoadUnaligned(out + t) + Simd<float, 8>::LoadUnaligned(in + t)).StoreUnaligned(out + t);
    for (; t + 4 <= Count; t += 4)
        (Simd<float, 4>::LoadUnaligned(out + t) + Simd<float, 4>::LoadUnaligned(in + t)).StoreUnaligned(out + t);
    for (; t < Count; ++t) out[t] += in[t];
}

// H += the block when its R = N / W runs are all W columns wide: the shapes a constraint between
// whole bodies takes (one run of consecutive DoFs, or a run per body), with counts known
template <int N, int W>
void AddEqualRuns(const std::pair<int, int>* columns, const int* starts, const float* __restrict dresidual,
                  float* __restrict values) {
    constexpr int R = N / W;
    for (int r = 0; r < N; ++r)
        for (int q = 0; q < R; ++q) AddRun<W>(values + starts[r * R + q], dresidual + r * N + columns[q].first);
}

// H += the block (N x N, row-major) through the cache's runs, each value once as the entries
// would add it: a run's columns sit side by side in every row. False when the cache has no runs.
template <int N>
bool AddByRuns(const CConstraintGlobalSparsityCache& cache, const float* __restrict dresidual,
               float* __restrict values) {
    const int runs = isize(cache.hessianRunColumns);
    if (runs == 0 || isize(cache.hessianRunStarts) != N * runs) return false;
    const std::pair<int, int>* columns = cache.hessianRunColumns.data();
    const int* starts = cache.hessianRunStarts.data();
    // the runs cover the N columns: one run is all of them
    if (runs == 1) {
        AddEqualRuns<N, N>(columns, starts, dresidual, values);
        return true;
    }
    // two bodies' six DoFs each
    if constexpr (N == 12) {
        if (runs == 2 && columns[0].second == 6) {
            AddEqualRuns<N, 6>(columns, starts, dresidual, values);
            return true;
        }
    }
    for (int r = 0; r < N; ++r)
        for (int q = 0; q < runs; ++q) {
            const auto [local, count] = columns[q];
            float* __restrict out = values + starts[r * runs + q];
            const float* __restrict in = dresidual + r * N + local;
            // a body's six DoFs beside others
            if (count == 6)
                AddRun<6>(out, in);
            else
                for (int t = 0; t < count; ++t) out[t] += in[t];
        }
    return true;
}

}  // namespace constraint_scatter_detail

template <int N>
void ScatterConstraintObjResDRes(const CConstraintGlobalSparsityCache& cache, const CConstraintInfo& info,
                                 ConstraintLinkRead registry, const double* objective, const float* residual,
                                 const float* dresidual, CCompoundConstraintSnle& snle, Allocator* scratch) {
    if (objective) snle.objective += *objective;
    if (!residual && !dresidual) return;
    InteractionSnle::Vector& g = snle.residuals[0].second;
    const int n = isize(cache.globalDofs);
    // a layout that does not match the constraint would be read past its end
    const bool kept = cache.localColumns.empty() ? (info.hasMixedLinks || n == N) : isize(cache.localColumns) == n;
    TAVIK_CHECK(kept, "The constraint has %d global DoFs, its kind %d.", n, N);
    TAVIK_CHECK(!dresidual || isize(cache.hessianEntries) == n * n,
                "The constraint has %d DResidual entries, its %d global DoFs need their square.",
                isize(cache.hessianEntries), n);
    if (!kept || (dresidual && isize(cache.hessianEntries) != n * n)) return;
    if (!info.hasMixedLinks && cache.localColumns.empty()) {
        if (residual)
            for (int i = 0; i < N; ++i) g(cache.globalDofs[size_t(i)], 0) += residual[i];
        if (dresidual) {
            SparseMatrix<float>& H = std::get<SparseMatrix<float>>(snle.dresiduals[0].matrix);
            if (!constraint_scatter_detail::AddByRuns<N>(cache, dresidual, H._v.data()))
                for (int k = 0; k < N * N; ++k) H._v[size_t(cache.hessianEntries[size_t(k)])] += dresidual[k];
        }
        return;
    }
    if (!info.hasMixedLinks) {
        // a static actor's local DoFs are skipped: the kept ones by their local index
        const int* col = cache.localColumns.data();
        if (residual)
            for (int k = 0; k < n; ++k) g(cache.globalDofs[size_t(k)], 0) += residual[col[k]];
        if (dresidual) {
            SparseMatrix<float>& H = std::get<SparseMatrix<float>>(snle.dresiduals[0].matrix);
            for (int k = 0; k < n; ++k)
                for (int l = 0; l < n; ++l)
                    H._v[size_t(cache.hessianEntries[size_t(k * n + l)])] += dresidual[col[k] * N + col[l]];
        }
        return;
    }
    const constraint_scatter_detail::RowMajorDense T = constraint_scatter_detail::TransferMatrix(info, registry, N, scratch);
    const int w = T.Cols();
    if (residual)
        // Tᵀ g
        for (int k = 0; k < n; ++k) {
            const int c = constraint_scatter_detail::Column(cache, k);
            float sum = 0.0f;
            for (int r = 0; r < N; ++r) sum += T(r, c) * residual[r];
            g(cache.globalDofs[size_t(k)], 0) += sum;
        }
    if (!dresidual) return;
    SparseMatrix<float>& H = std::get<SparseMatrix<float>>(snle.dresiduals[0].matrix);
    // HT = H T (N x w), then Tᵀ (H T) entry by entry over the kept columns
    constraint_scatter_detail::RowMajorDense HT(scratch);
    HT.Resize(N, w);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < w; ++c) {
            float sum = 0.0f;
            for (int q = 0; q < N; ++q) sum += dresidual[r * N + q] * T(q, c);
            HT(r, c) = sum;
        }
    for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) {
            const int i = constraint_scatter_detail::Column(cache, k);
            const int j = constraint_scatter_detail::Column(cache, l);
            float sum = 0.0f;
            for (int r = 0; r < N; ++r) sum += T(r, i) * HT(r, j);
            H._v[size_t(cache.hessianEntries[size_t(k * n + l)])] += sum;
        }
}

void ScatterConstraintMagnitudes(const CConstraintGlobalSparsityCache& cache, const CConstraintInfo& info, int N,
                                 const float* magnitude, CCompoundConstraintSnle& snle) {
    if (info.hasMixedLinks || snle.residualMagnitudes.empty()) return;
    const int n = isize(cache.globalDofs);
    if (cache.localColumns.empty() ? n != N : isize(cache.localColumns) != n) return;
    InteractionSnle::Vector& m = snle.residualMagnitudes[0].second;
    for (int k = 0; k < n; ++k) m(cache.globalDofs[size_t(k)], 0) += magnitude[constraint_scatter_detail::Column(cache, k)];
}

template void ScatterConstraintObjResDRes<1>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                             ConstraintLinkRead, const double*, const float*, const float*,
                                             CCompoundConstraintSnle&, Allocator*);
template void ScatterConstraintObjResDRes<3>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                             ConstraintLinkRead, const double*, const float*, const float*,
                                             CCompoundConstraintSnle&, Allocator*);
template void ScatterConstraintObjResDRes<6>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                             ConstraintLinkRead, const double*, const float*, const float*,
                                             CCompoundConstraintSnle&, Allocator*);
template void ScatterConstraintObjResDRes<9>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                             ConstraintLinkRead, const double*, const float*, const float*,
                                             CCompoundConstraintSnle&, Allocator*);
template void ScatterConstraintObjResDRes<11>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                              ConstraintLinkRead, const double*, const float*, const float*,
                                              CCompoundConstraintSnle&, Allocator*);
template void ScatterConstraintObjResDRes<12>(const CConstraintGlobalSparsityCache&, const CConstraintInfo&,
                                              ConstraintLinkRead, const double*, const float*, const float*,
                                              CCompoundConstraintSnle&, Allocator*);

}  // namespace tavik
