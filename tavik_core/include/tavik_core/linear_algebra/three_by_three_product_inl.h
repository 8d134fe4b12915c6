#pragma once
// The kernel of the products along M for N = K = 3 with A and C of contiguous rows and no
// factor: C (op)= A B with the nine entries of B broadcast once, so that a batch of products by
// the same B (one per 3 x 3 block of a long matrix) pays for them once, every register of rows
// read from A once for all three columns of C, the last 1 to W - 1 rows under a lane mask. Each
// element is the kernels' chain fma(a2, b2, fma(a1, b1, fma(a0, b0, +0))), so a row has their
// bits whatever its block. The driver along M takes this path for that shape.
#include <tavik_core/linear_algebra/row_block_product_inl.h>
#include <tavik_core/utils/simd.h>

#include <cstddef>

namespace tavik::details::along_m {

template <typename Scalar>
class ThreeByThreeProduct {
public:
    template <typename B>
    explicit ThreeByThreeProduct(const B& b) {
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) _bkj[k][j] = V(*b.Ptr(k, j));
    }

    // the first m rows of C (op)= A B
    template <typename C, typename A>
    void operator()(C& c, const A& a, int m) const {
        constexpr int W = V::kWidth;
        constexpr bool kReads = C::kOp == DestOp::Add || C::kOp == DestOp::Subtract;
        const Scalar* a0 = a.Ptr(0, 0);
        const ptrdiff_t lda = a.ColStrideValue();
        Scalar* c0 = c.data;
        const ptrdiff_t ldc = c.ColStrideValue();
        const auto rows = [&](int r, auto load, auto store) {
            const V x0 = load(a0 + r), x1 = load(a0 + lda + r), x2 = load(a0 + 2 * lda + r);
            for (int j = 0; j < 3; ++j) {
                Scalar* cj = c0 + j * ldc + r;
                const V s = Fma(x2, _bkj[2][j], Fma(x1, _bkj[1][j], Fma(x0, _bkj[0][j], V())));
                store(row_block::Combined<C::kOp, true>(kReads ? load(cj) : V(), s, Multiplier<void>()), cj);
            }
        };
        int r = 0;
        for (; m - r >= W; r += W)
            rows(r, [](const Scalar* p) { return V::LoadUnaligned(p); },
                 [](const V& v, Scalar* p) { v.StoreUnaligned(p); });
        const int left = m - r;
        if (left > 0)
            rows(r, [&](const Scalar* p) { return V::LoadPartial(p, left); },
                 [&](const V& v, Scalar* p) { v.StoreFirst(p, left); });
    }

private:
    using V = Simd<Scalar, kLanes<Scalar>>;
    V _bkj[3][3];
};

}  // namespace tavik::details::along_m
