#include "soft/tavik_soft_mass_terms.h"

#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>

namespace tavik::soft {

namespace mass_terms_detail {

using V4 = Simd<float, 4>;
using V8 = Simd<float, 8>;

// block rows per task: about 15 blocks of 9 products each
constexpr int kMinRowsPerTask = 512;
// longest block row whose w values go on the stack; longer ones take the scalar loop
constexpr int kMaxStackBlocks = 64;

// w = a (u - us) - b vs - g: a = 1/h^2 + rM and b = 1/h with inertia, zero without
struct Inputs {
    const float* u;
    const float* us;
    const float* vs;
    float a, b;
    float g[4];
};

template <bool kInertia>
V4 NodeW(const Inputs& in, int k) {
    const V4 g = V4::LoadUnaligned(in.g);
    if constexpr (!kInertia) return V4(0.0f) - g;
    const V4 d = V4::LoadPartial(in.u + k, 3) - V4::LoadPartial(in.us + k, 3);
    return Fma(V4(in.a), d, Fnma(V4(in.b), V4::LoadPartial(in.vs + k, 3), V4(0.0f)) - g);
}

// Block rows [first, last): the w values of a row's blocks side by side, then each of its three
// strip rows dotted with them.
template <bool kInertia>
void Rows(const BlockSparseMatrix<float, 3>& pattern, const float* values, const Inputs& in, float* out, int first,
          int last) {
    alignas(32) float w[3 * kMaxStackBlocks + 8];
    const int* ptr = pattern._ptr.data();
    const int* idx = pattern._idx.data();
    for (int j = first; j < last; ++j) {
        const int begin = ptr[j], count = ptr[j + 1] - begin;
        // the strip layout: row a of the block row holds its blocks' rows a side by side
        const float* strip = values + 9 * ptrdiff_t(begin);
        if (count > kMaxStackBlocks) {
            float acc[3] = {0.0f, 0.0f, 0.0f};
            for (int p = 0; p < count; ++p) {
                const V4 wp = NodeW<kInertia>(in, 3 * idx[begin + p]);
                for (int a = 0; a < 3; ++a)
                    for (int c = 0; c < 3; ++c) acc[a] = std::fma(strip[3 * (a * count + p) + c], wp[c], acc[a]);
            }
            for (int a = 0; a < 3; ++a) out[3 * j + a] = acc[a];
            continue;
        }
        // each store's fourth lane is overwritten by the next block's first
        for (int p = 0; p < count; ++p) NodeW<kInertia>(in, 3 * idx[begin + p]).StoreUnaligned(w + 3 * p);
        const int n = 3 * count;
        for (int a = 0; a < 3; ++a) {
            const float* row = strip + ptrdiff_t(a) * n;
            V8 acc(0.0f);
            int q = 0;
            for (; q + 8 <= n; q += 8) acc = Fma(V8::LoadUnaligned(row + q), V8::LoadUnaligned(w + q), acc);
            if (q < n) acc = Fma(V8::LoadPartial(row + q, n - q), V8::LoadPartial(w + q, n - q), acc);
            out[3 * j + a] = HorizontalSum(acc);
        }
    }
}

}  // namespace mass_terms_detail

bool StoreMassTermsResidual(const BlockSparseMatrix<float, 3>& pattern, Span<const float> mass, const MassTerms& terms,
                            Span<const float> u, Span<const float> us, Span<const float> vs, Span<float> r) {
    using namespace mass_terms_detail;
    const auto n = size_t(pattern.Rows());
    if (pattern.Cols() != pattern.Rows() || mass.size() != pattern._v.size() || u.size() < n || r.size() < n)
        return false;
    if (terms.inertia && (us.size() < n || vs.size() < n)) return false;
    const float h = terms.stepSize;
    Inputs in{u.data(), us.data(), vs.data(), 0.0f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}};
    if (terms.inertia) {
        in.a = 1.0f / (h * h) + terms.massDampingRate;
        in.b = 1.0f / h;
    }
    if (terms.gravity) std::copy_n(terms.g.data(), 3, in.g);
    const float* values = mass.data();
    float* out = r.data();
    ParallelForRange("MassTermsResidual", 0, pattern.BlockRows(), kMinRowsPerTask, detail::kNoMaxChunk,
                     [&](int first, int last) {
                         if (terms.inertia)
                             Rows<true>(pattern, values, in, out, first, last);
                         else
                             Rows<false>(pattern, values, in, out, first, last);
                     });
    return true;
}

}  // namespace tavik::soft
