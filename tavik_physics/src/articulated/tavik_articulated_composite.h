#pragma once
// Composite rigid-body blocks: each link's 6 x 6 block (about its centre of mass, linear rows
// first) summed over the links below it, and the reduced matrix K = Σ_l J_lᵀ H_l J_l they give for
// links without coupling between them. Each column of J moves the links below its joint rigidly,
// J_l[:, c] = Φ(x_l - x_m) J_m[:, c] for the link m of joint c, so with C_m = Σ_{l below m} Φᵀ H_l Φ
// the entries are K(a, b) = J_m[:, a]ᵀ C_m J_m[:, b] for b a DoF of m's own joint and a any DoF
// moving m: O(links x depth), not x DoFs² (the composite-rigid-body inertia, Featherstone 2008,
// ch. 6). The step's reduced assembly and the Newton-Euler terms both build their matrices so.
#include <tavik/articulated_shape_info.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cstddef>

namespace tavik::articulated {

using Block6 = NdArray<float, 6, 6>;

// Cp += Φ(d)ᵀ C Φ(d): a child's composite block moved to its parent's centre, d = x_c - x_p.
void AddCarried(const Block6& C, const float* d, Block6& Cp);

// fn(first, last) for each run [first, last) of consecutive entries of `cols`, in order: a link's
// columns are mostly one run (its ancestors' DoFs).
template <typename Columns, typename Fn>
void ForEachColumnRun(const Columns& cols, Fn&& fn) {
    const size_t n = cols.size();
    for (size_t k = 0; k < n;) {
        size_t e = k + 1;
        while (e < n && cols[e] == cols[e - 1] + 1) ++e;
        fn(cols[k], cols[e - 1] + 1);
        k = e;
    }
}

// v's lanes 0 to n - 1 to p, p + step, ...: one store of the run where step is 1.
inline void StoreRun(Simd<float, 8> v, float* p, size_t step, int n) {
    if (step == 1)
        v.StoreFirst(p, n);
    else
        v.StoreStrided(p, std::ptrdiff_t(step), n);
}

// The rows of the 6 x 6 block at M (36 floats, row after row) in lanes 0 to 5 of `rows` and its
// columns in those of `columns` (lanes 6 and 7 of a column zero, of a row the next row's first
// entries, zero for the last): registers, not a copy through memory.
inline void RowsAndColumns(const float* M, Simd<float, 8> (&rows)[6], Simd<float, 8> (&columns)[6]) {
    using V = Simd<float, 8>;
    for (int i = 0; i < 5; ++i) rows[i] = V::LoadUnaligned(M + 6 * i);
    rows[5] = V::LoadFirst(M + 30, 6);
    // the 8 x 8 transpose of rows 0 to 5 and two zero rows, its first six columns kept
    const __m256 zero = _mm256_setzero_ps();
    const __m256 t0 = _mm256_unpacklo_ps(rows[0].v, rows[1].v), t1 = _mm256_unpackhi_ps(rows[0].v, rows[1].v);
    const __m256 t2 = _mm256_unpacklo_ps(rows[2].v, rows[3].v), t3 = _mm256_unpackhi_ps(rows[2].v, rows[3].v);
    const __m256 t4 = _mm256_unpacklo_ps(rows[4].v, rows[5].v), t5 = _mm256_unpackhi_ps(rows[4].v, rows[5].v);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, zero, 0x44), s5 = _mm256_shuffle_ps(t4, zero, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, zero, 0x44), s7 = _mm256_shuffle_ps(t5, zero, 0xEE);
    columns[0] = V(_mm256_permute2f128_ps(s0, s4, 0x20));
    columns[1] = V(_mm256_permute2f128_ps(s1, s5, 0x20));
    columns[2] = V(_mm256_permute2f128_ps(s2, s6, 0x20));
    columns[3] = V(_mm256_permute2f128_ps(s3, s7, 0x20));
    columns[4] = V(_mm256_permute2f128_ps(s0, s4, 0x31));
    columns[5] = V(_mm256_permute2f128_ps(s1, s5, 0x31));
}

// K(a, b) = jaᵀ u to Kab[a rowStep] and K(b, a) = wᵀ ja to Kba[a colStep] for a in [first, last),
// eight columns of the six rows of J (`stride` apart) at a time, each sum over the rows in order;
// the run of K(a, b) is stored before that of K(b, a). Masked loads for eight columns or fewer: one
// loop body, for the short runs of a chain.
inline void StoreCompositeEntries(const float* rows, size_t stride, const float* u, const float* w, int first,
                                  int last, float* Kab, size_t rowStep, float* Kba, size_t colStep) {
    using V = Simd<float, 8>;
    for (int a = first; a < last; a += 8) {
        const int n = std::min(8, last - a);
        const float* row = rows + size_t(a);
        V ab{}, ba{};
        for (int r = 0; r < 6; ++r) {
            const float* p = row + size_t(r) * stride;
            const V ja = V::LoadPartial(p, n);
            ab = ab + ja * V(u[r]);
            ba = ba + V(w[r]) * ja;
        }
        StoreRun(ab, Kab + size_t(a) * rowStep, rowStep, n);
        StoreRun(ba, Kba + size_t(a) * colStep, colStep, n);
    }
}

// C holds each link's block on entry and its composite block on return; `links` are the links'
// centre-of-mass frames, parents before their children. For each link m, `dofsOf(m)` lists the DoFs
// moving it with m's own joint's last; J is row-major with `stride` columns, link m's rows 6m to
// 6m + 5; K(a, b) is stored at K[a rowStep + b colStep]. Entries of DoFs that move no common link
// are not written.
template <typename DofsOf>
void ReduceCompositeBlocks(Span<const int> parents, Span<const TransformRT> links,
                           Span<const ArticulatedDofInfo> dofInfos, Span<Block6> C, DofsOf&& dofsOf, const float* J,
                           size_t stride, float* K, size_t rowStep, size_t colStep) {
    using V = Simd<float, 8>;
    const size_t L = parents.size();
    for (size_t l = L; l-- > 0;) {
        const int p = parents[l];
        if (p < 0) continue;
        const float d[3] = {links[l].translation[0] - links[size_t(p)].translation[0],
                            links[l].translation[1] - links[size_t(p)].translation[1],
                            links[l].translation[2] - links[size_t(p)].translation[2]};
        AddCarried(C[l], d, C[size_t(p)]);
    }
    for (size_t m = 0; m < L; ++m) {
        const auto& dofs = dofsOf(m);
        const int k = int(dofs.size());
        const int own = std::min(k, dofInfos[m].numLinear + dofInfos[m].numAngular);
        if (own == 0) continue;
        const float* rows = J + 6 * m * stride;
        V row[6], column[6];
        RowsAndColumns(&C[m][0][0], row, column);
        for (int pb = k - own; pb < k; ++pb) {
            const int b = dofs[size_t(pb)];
            // u = C jb and w = Cᵀ jb, each entry's sum over q in order
            V uv{}, wv{};
            for (int q = 0; q < 6; ++q) {
                const V jq(rows[size_t(q) * stride + size_t(b)]);
                uv = uv + column[q] * jq;
                wv = wv + row[q] * jq;
            }
            alignas(32) float u[8], w[8];
            uv.Store(u);
            wv.Store(w);
            // the diagonal keeps wᵀ jb, stored last
            ForEachColumnRun(dofs, [&](int first, int last) {
                StoreCompositeEntries(rows, stride, u, w, first, last, K + size_t(b) * colStep, rowStep,
                                      K + size_t(b) * rowStep, colStep);
            });
        }
    }
}

}  // namespace tavik::articulated
