#pragma once
// The row-block kernel of the products along M: rows rowStart .. rowStart + Rows - 1 of
// C (op)= [s x] A x B in every column of C, the rows across the lanes of 256-bit registers and
// B(k, j) broadcast to all of them. Included only by the files that instantiate the products
// along M and by the 3 x 3 kernel's header (for the combining of a result into C); other code
// sees the declaration in dense_product.h.
//
// Every element's sum has one order, whatever the height, the lane or the layout that computes
// it: from +0, while four terms remain a group t = a1 b1 (rounded), t = fma(a0, b0, t),
// t = fma(a2, b2, t), t = fma(a3, b3, t), added to the sum with one rounding; then one fma per
// remaining term. A K fixed below 12 is one fma chain from +0 instead. No load or store touches
// memory outside the block's rows, and no store is masked.
#include <tavik_core/linear_algebra/dense_product.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace tavik::details {

namespace row_block {

// f(std::integral_constant<int, i>) for i = 0 .. Count - 1, written out so that the block's
// registers stay registers.
template <int Count, typename F>
inline void Unrolled(F&& f) {
    [&]<int... I>(std::integer_sequence<int, I...>) { (f(std::integral_constant<int, I>()), ...); }(
        std::make_integer_sequence<int, Count>());
}

// The registers of a block of H rows: H / W full registers, then the r = Rows mod W rows
// left in the narrowest register that holds them (float: 1 to 4 rows in 4 lanes, 5 to 7 in 8;
// double: 1 or 2 rows in 2 lanes, 3 in 4), read and written through its first r lanes only.
template <typename T, int H>
struct FixedPlan {
    static constexpr int kMostRows = H;
    static constexpr int kWidth = kLanes<T>;
    static constexpr int kFull = H / kWidth;
    static constexpr int kTail = H % kWidth;
    using Full = Simd<T, kWidth>;
    using Tail = Simd<T, (kTail <= kWidth / 2 ? kWidth / 2 : kWidth)>;
    // one accumulator per register, all +0
    struct Sums {
        Full full[kFull > 0 ? kFull : 1]{};
        Tail tail{};
    };

    int Rows() const { return H; }
    // f(register, first row, live lanes as a constant) for every register, the tail last
    template <typename F>
    void ForEachRegister(Sums& sums, F&& f) const {
        Unrolled<kFull>([&](auto v) { f(sums.full[v], v * kWidth, std::integral_constant<int, kWidth>()); });
        if constexpr (kTail > 0) f(sums.tail, kFull * kWidth, std::integral_constant<int, kTail>());
    }
};

// The 1 to 15 rows left under the last block of 16, 24 or 32, counted at run time: 16 rows' worth of
// full registers (or, for at most W rows, one), each read and written through its first
// min(W, rows left) lanes (masked loads, plain stores of exactly those rows; a register without
// rows computes zeros and is not stored). Lanes are independent, so every row gets the bits of a
// block of its exact height.
template <typename T, int Registers = 16 / kLanes<T>>
struct RemainderPlan {
    static constexpr int kWidth = kLanes<T>;
    static constexpr int kRegisters = Registers;
    static constexpr int kMostRows = Registers * kWidth < 16 ? Registers * kWidth : 15;
    using Full = Simd<T, kWidth>;
    struct Sums {
        Full full[kRegisters]{};
    };
    int rows;

    int Rows() const { return rows; }
    template <typename F>
    void ForEachRegister(Sums& sums, F&& f) const {
        Unrolled<kRegisters>([&](auto v) {
            const int lanes = rows - v * kWidth;
            f(sums.full[v], v * kWidth, lanes < 0 ? 0 : (lanes > kWidth ? kWidth : lanes));
        });
    }
};

// `lanes` rows of one column from p, `rowStep` apart: contiguous loads for a unit step (masked
// when the count is known only at run time), else one element at a time into zeroed lanes.
template <typename V, bool kUnitRows, typename T, typename Lanes>
inline V LoadRows(const T* p, ptrdiff_t rowStep, Lanes lanes) {
    if constexpr (kUnitRows && !std::is_same_v<Lanes, int>) {
        return lanes == V::kWidth ? V::LoadUnaligned(p) : V::LoadFirst(p, lanes);
    } else if constexpr (kUnitRows) {
        return V::LoadPartial(p, lanes);
    } else {
        alignas(32) std::remove_const_t<T> values[V::kWidth] = {};
        for (int i = 0; i < lanes; ++i) values[i] = p[i * rowStep];
        return V::Load(values);
    }
}

// The sums of one column of the block: a at A(rowStart, 0), b at B(0, j); lda and ldb step k.
template <int K, bool kUnitRows, typename Plan, typename T>
typename Plan::Sums ColumnSums(const Plan& plan, const T* a, ptrdiff_t rowStep, ptrdiff_t lda, const T* b,
                               ptrdiff_t ldb, int k) {
    typename Plan::Sums sums;
    // acc = fma(a_k, b_k, acc)
    const auto single = [&](const T* ak, T bk) {
        plan.ForEachRegister(sums, [&](auto& acc, int row, auto lanes) {
            using V = std::remove_reference_t<decltype(acc)>;
            acc = Fma(LoadRows<V, kUnitRows>(ak + row * rowStep, rowStep, lanes), V(bk), acc);
        });
    };
    if constexpr (K >= 0 && K < 12) {
        // a small fixed K: one fused chain in increasing k
        Unrolled<K>([&](auto kk) { single(a + kk * lda, b[kk * ldb]); });
    } else {
        const int inner = K >= 0 ? K : k;
        int kk = 0;
        for (; kk + 4 <= inner; kk += 4, a += 4 * lda, b += 4 * ldb) {
            // t = a1 b1; t = fma(a0, b0, t); t = fma(a2, b2, t); t = fma(a3, b3, t); acc = acc + t
            const T b0 = b[0], b1 = b[ldb], b2 = b[2 * ldb], b3 = b[3 * ldb];
            plan.ForEachRegister(sums, [&](auto& acc, int row, auto lanes) {
                using V = std::remove_reference_t<decltype(acc)>;
                const T* ak = a + row * rowStep;
                V t = LoadRows<V, kUnitRows>(ak + lda, rowStep, lanes) * V(b1);
                t = Fma(LoadRows<V, kUnitRows>(ak, rowStep, lanes), V(b0), t);
                t = Fma(LoadRows<V, kUnitRows>(ak + 2 * lda, rowStep, lanes), V(b2), t);
                t = Fma(LoadRows<V, kUnitRows>(ak + 3 * lda, rowStep, lanes), V(b3), t);
                acc = acc + t;
            });
        }
        for (; kk < inner; ++kk, a += lda, b += ldb) single(a, b[0]);
    }
    return sums;
}

// old (op)= [s x] sum. A factor added into a column-major destination is one fused
// fma(s, sum, old); into a row-major one s x sum is rounded first. Store negated flips the sign.
template <DestOp Op, bool kFusedFactor, typename V, typename MulT>
inline V Combined(V old, V sum, const Multiplier<MulT>& mul) {
    using T = typename V::Scalar;
    if constexpr (Op == DestOp::Add && !std::is_void_v<MulT> && kFusedFactor) {
        return Fma(V(T(mul.value)), sum, old);
    } else {
        const V r = std::is_void_v<MulT> ? sum : Scaled(sum, mul);
        if constexpr (Op == DestOp::Add) return r + old;
        else if constexpr (Op == DestOp::Store) return r;
        else if constexpr (Op == DestOp::Subtract) return old - r;
        else return -r;
    }
}

// Combines the block's sums into the rows of one column of C from c, `rowStep` apart: register
// by register for a unit step, else every old value read first, then every result written one
// element at a time in row order.
template <DestOp Op, bool kFusedFactor, typename Plan, typename T, typename MulT>
void WriteColumn(const Plan& plan, T* c, ptrdiff_t rowStep, bool contiguous, typename Plan::Sums& sums,
                 const Multiplier<MulT>& mul) {
    constexpr bool kReads = Op == DestOp::Add || Op == DestOp::Subtract;
    if (contiguous) {
        plan.ForEachRegister(sums, [&](auto& acc, int row, auto lanes) {
            using V = std::remove_reference_t<decltype(acc)>;
            if (lanes == 0) return;
            const V old = kReads ? LoadRows<V, true>(c + row, 1, lanes) : V();
            const V r = Combined<Op, kFusedFactor>(old, acc, mul);
            if (lanes == V::kWidth) r.StoreUnaligned(c + row);
            else r.StoreFirst(c + row, lanes);
        });
        return;
    }
    const int rows = plan.Rows();
    alignas(32) T old[Plan::kMostRows + 1] = {};
    alignas(32) T out[Plan::kMostRows + 1] = {};
    if constexpr (kReads)
        for (int i = 0; i < rows; ++i) old[i] = c[i * rowStep];
    plan.ForEachRegister(sums, [&](auto& acc, int row, auto lanes) {
        using V = std::remove_reference_t<decltype(acc)>;
        if (lanes == 0) return;
        Combined<Op, kFusedFactor>(LoadRows<V, true>(old + row, 1, lanes), acc, mul).StoreFirst(out + row, lanes);
    });
    for (int i = 0; i < rows; ++i) c[i * rowStep] = out[i];
}

// The rows of the plan from rowStart in every column of C.
template <typename Plan, typename Scalar, typename Dest, typename Lhs, typename Rhs, int N, int K, typename MulT>
void BlockProduct(const Plan& plan, Dest& dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<N> n, IntOrEmpty<K> k,
                  const Multiplier<MulT>& mul, int rowStart) {
    using C = std::remove_cvref_t<Dest>;
    static_assert(std::is_same_v<typename C::ValueType, Scalar> && kLanes<Scalar> > 0);
    constexpr bool kUnitRowsA = Lhs::kRowStride == 1;
    const int numCols = n;
    // the block's first row of A, and of column j of B and C (column 0 reads no column stride);
    // with K = 0 A and B may hold no storage at all, and no pointer into them is formed
    const bool readsOperands = int(k) > 0;
    const Scalar* a = readsOperands ? lhs.Ptr(rowStart, 0) : nullptr;
    const ptrdiff_t rowStepA = lhs.RowStrideValue();
    const ptrdiff_t lda = lhs.ColStrideValue();
    const ptrdiff_t ldb = rhs.RowStrideValue();
    const ptrdiff_t rowStepC = dest.RowStrideValue();
    Scalar* c0 = dest.data + ptrdiff_t(rowStart) * rowStepC;
    for (int j = 0; j < numCols; ++j) {
        const Scalar* b = !readsOperands ? nullptr : N == 1 ? rhs.Ptr(0, 0) : rhs.Ptr(0, j);
        Scalar* c = N == 1 ? c0 : c0 + ptrdiff_t(j) * dest.ColStrideValue();
        auto sums = ColumnSums<K, kUnitRowsA>(plan, a, rowStepA, lda, b, ldb, k);
        // a run-time row stride of C is tested in every column; one row needs no test
        const bool contiguous = C::kRowStride == 1 || (C::kRowStride == -1 && plan.Rows() > 1 && rowStepC == 1);
        WriteColumn<C::kOp, C::kRowStride == 1>(plan, c, rowStepC, contiguous, sums, mul);
    }
}

// Rows rowStart .. rowStart + Rows - 1 of one column (N = 1) of C (op)= [s x] A x B over a
// run-time K of at least 4, A and C with contiguous rows: the rows' sums held in memory while the
// inner terms pass four columns of A at a time, so that A streams through four pages at once, not
// through one per column as a register block over all of K does. Each row's sum takes the
// kernels' operations in their order (and a column-major destination's fused factor), so it has
// their bits.
template <int Rows, DestOp Op, typename T, typename MulT>
void PanelColumnProduct(T* c, const T* a, ptrdiff_t lda, const T* b, ptrdiff_t ldb, int k, const Multiplier<MulT>& mul) {
    using V = Simd<T, kLanes<T>>;
    constexpr int W = V::kWidth;
    static_assert(Rows % W == 0);
    alignas(32) T sums[Rows];
    // t = a1 b1; t = fma(a0, b0, t); t = fma(a2, b2, t); t = fma(a3, b3, t) over the group at ak
    const auto group = [lda](const T* ak, const V (&bk)[4]) {
        V t = V::LoadUnaligned(ak + lda) * bk[1];
        t = Fma(V::LoadUnaligned(ak), bk[0], t);
        t = Fma(V::LoadUnaligned(ak + 2 * lda), bk[2], t);
        return Fma(V::LoadUnaligned(ak + 3 * lda), bk[3], t);
    };
    const auto broadcast = [ldb](const T* bk, V (&out)[4]) {
        for (int i = 0; i < 4; ++i) out[i] = V(bk[i * ldb]);
    };
    int kk = 0;
    // two groups a pass, sum = (sum + t) + t'; the first pass starts from 0 + t, as a register's
    // sum from +0 would
    for (bool first = true; kk + 4 <= k; first = false) {
        V g0[4], g1[4];
        broadcast(b, g0);
        const bool two = kk + 8 <= k;
        if (two) broadcast(b + 4 * ldb, g1);
        for (int r = 0; r < Rows; r += W) {
            V sum = (first ? V() : V::Load(sums + r)) + group(a + r, g0);
            if (two) sum = sum + group(a + 4 * lda + r, g1);
            sum.Store(sums + r);
        }
        const int taken = two ? 8 : 4;
        kk += taken, a += taken * lda, b += taken * ldb;
    }
    for (; kk < k; ++kk, a += lda, b += ldb) {
        const V bk(b[0]);
        for (int r = 0; r < Rows; r += W) Fma(V::LoadUnaligned(a + r), bk, V::Load(sums + r)).Store(sums + r);
    }
    constexpr bool kReads = Op == DestOp::Add || Op == DestOp::Subtract;
    for (int r = 0; r < Rows; r += W) {
        const V old = kReads ? V::LoadUnaligned(c + r) : V();
        Combined<Op, true>(old, V::Load(sums + r), mul).StoreUnaligned(c + r);
    }
}

}  // namespace row_block

// Everything a kernel calls is inlined into it (flatten), so that the block's sums never leave
// the registers between the pass over k and the write-back of a column.
template <int Rows, typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
[[gnu::flatten]] void DirectRowBlockProductSimdAlongM(Dest dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M>, IntOrEmpty<N> n,
                                     IntOrEmpty<K> k, Multiplier<MulT> mul, int rowStart) {
    using Plan = row_block::FixedPlan<Scalar, Rows>;
    row_block::BlockProduct<Plan, Scalar>(Plan(), dest, lhs, rhs, n, k, mul, rowStart);
}

// The same for the 1 to 15 rows left under the driver's last block, their count at run time:
// one body serves every remainder height.
template <typename Scalar, typename Dest, typename Lhs, typename Rhs, int M, int N, int K, typename MulT>
[[gnu::flatten]] void RemainderRowsProductSimdAlongM(Dest dest, const Lhs& lhs, const Rhs& rhs, IntOrEmpty<M>, IntOrEmpty<N> n,
                                    IntOrEmpty<K> k, Multiplier<MulT> mul, int rowStart, int rows) {
    // a short remainder (a small block's whole height) skips the register it would leave empty
    using Narrow = row_block::RemainderPlan<Scalar, 1>;
    using Plan = row_block::RemainderPlan<Scalar>;
    if (rows <= Narrow::kWidth)
        row_block::BlockProduct<Narrow, Scalar>(Narrow{rows}, dest, lhs, rhs, n, k, mul, rowStart);
    else
        row_block::BlockProduct<Plan, Scalar>(Plan{rows}, dest, lhs, rhs, n, k, mul, rowStart);
}

}  // namespace tavik::details
