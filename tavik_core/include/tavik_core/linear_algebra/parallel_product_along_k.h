#pragma once
// C (op)= A x B for dense A (M x K) and B (K x N) whose inner size K is the long one (a Jacobian's
// transpose times a vector or a thin matrix): K is cut into parts computed in parallel, part 0
// into C and the others into private M x N matrices, which are then added to C in part order on
// the calling thread, so the bits do not depend on which task finishes first.
#include <tavik/allocator.h>
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/matrix_evaluate.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavik {

namespace details::along_k_parts {

inline constexpr int kMaxParts = 8;

// Parts of the inner size: at most K, at most 8 and one per started 2.5 million floating-point
// operations. The workers do not count: the parts' sums, added in part order, are then the same
// bits for any number of them.
inline int NumParts(int m, int n, int k) {
    const int64_t ops = int64_t(m) * int64_t(n) * (2 * int64_t(k) - 1);
    const int64_t byOps = (ops + 2499999) / 2500000;
    return int(std::min<int64_t>({int64_t(k), int64_t(kMaxParts), std::max<int64_t>(byOps, 0)}));
}

// First inner index of part p of P: (K p) / P.
inline int PartBegin(int k, int p, int numParts) { return int((int64_t(k) * p) / numParts); }

}  // namespace details::along_k_parts

// c (op)= a x b over plain accessors (unit row or column stride) of an M x K, K x N and M x N
// matrix; (op)= adds with Accumulate, else stores. c must not overlap a or b.
template <bool Accumulate, typename Scalar, typename CAcc, typename AAcc, typename BAcc>
void ParallelMatMatAlongK(const CAcc& c, const AAcc& a, const BAcc& b, int m, int n, int k) {
    using namespace details;
    constexpr DestOp kOp = Accumulate ? DestOp::Add : DestOp::Store;
    const int numParts = along_k_parts::NumParts(m, n, k);
    if (numParts < 2) {
        DestinationAccessor<kOp, CAcc> dest(c);
        DoProduct<Scalar>(dest, a, b, IntOrEmpty<-1>(m), IntOrEmpty<-1>(n), IntOrEmpty<-1>(k), Multiplier<void>());
        return;
    }
    // private parts in C's direction, leading dimension M (column-major) or N (row-major)
    constexpr bool kColMajorC = kIsColMajor<CAcc>;
    using Private = std::conditional_t<kColMajorC, Accessor<Scalar, 1, -1>, Accessor<Scalar, -1, 1>>;
    std::vector<DynamicArray<Scalar>> parts(size_t(numParts - 1));
    ParallelForN("ParallelMatMatAlongK", numParts, 1, [&](int p) {
        const int k0 = along_k_parts::PartBegin(k, p, numParts), k1 = along_k_parts::PartBegin(k, p + 1, numParts);
        const AAcc aPart = Shifted(a, 0, k0);
        const BAcc bPart = Shifted(b, k0, 0);
        const IntOrEmpty<-1> mm(m), nn(n), kk(k1 - k0);
        if (p == 0) {
            DestinationAccessor<kOp, CAcc> dest(c);
            DoProduct<Scalar>(dest, aPart, bPart, mm, nn, kk, Multiplier<void>());
            return;
        }
        DynamicArray<Scalar> storage(size_t(m) * size_t(n));
        DestinationAccessor<DestOp::Store, Private> dest(Private(storage.data(), kColMajorC ? m : n));
        DoProduct<Scalar>(dest, aPart, bPart, mm, nn, kk, Multiplier<void>());
        parts[size_t(p - 1)] = std::move(storage);
    });
    // c += part p in part order
    for (const DynamicArray<Scalar>& part : parts) {
        const Private sum(const_cast<Scalar*>(part.data()), kColMajorC ? m : n);
        if constexpr (kColMajorC) {
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < m; ++i) c(i, j) = c(i, j) + sum(i, j);
        } else {
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < n; ++j) c(i, j) = c(i, j) + sum(i, j);
        }
    }
}

// The same over dense matrices and views: a (M x K), b (K x N, or a vector), c (M x N).
template <bool Accumulate, typename A, typename B, typename C>
void ParallelMatMatAlongK(const A& a, const B& b, C& c) {
    using Scalar = typename C::ValueType;
    const auto cAcc = details::product::Plain(details::MakeWriteAccessor(c));
    const auto aAcc = details::product::Plain(details::MakeAccessor(a));
    const auto bAcc = details::product::Plain(details::MakeAccessor(b));
    ParallelMatMatAlongK<Accumulate, Scalar>(cAcc, aAcc, bAcc, int(a.Rows()), int(b.Cols()), int(a.Cols()));
}

}  // namespace tavik
