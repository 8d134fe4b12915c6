#pragma once
// The five operator kinds of the linear-solver front built from one dense matrix, for tests that
// run the same check over every kind: the block-sparse (3 x 3, 4 x 4), compressed-row and dense
// views, and an island operator holding the matrix as two actors and one coupling block.
#include <tavik_core/solvers/island_operators.h>

#include <Eigen/Dense>
#include <variant>

#include "island_test_support.h"

namespace tavik::test {

enum class OperatorKind { Bsr3, Bsr4, Csr, Dense, Island };
inline constexpr OperatorKind kOperatorKinds[] = {OperatorKind::Bsr3, OperatorKind::Bsr4, OperatorKind::Csr,
                                                  OperatorKind::Dense, OperatorKind::Island};

inline const char* NameOf(OperatorKind kind) {
    switch (kind) {
        case OperatorKind::Bsr3: return "bsr3";
        case OperatorKind::Bsr4: return "bsr4";
        case OperatorKind::Csr: return "csr";
        case OperatorKind::Dense: return "dense";
        case OperatorKind::Island: return "island";
    }
    return "?";
}

// Calls fn(op) with the square A (rows a multiple of 12) held as an operator of `kind`; op and
// the storage it views live for the call only.
template <typename Fn>
void WithOperator(OperatorKind kind, const EigenDense& A, Fn&& fn) {
    const int n = int(A.rows());
    if (kind == OperatorKind::Island) {
        // a dense actor, a 3 x 3 block-sparse actor, and everything off their blocks as a coupling
        const int h = n / 2;
        IslandBuilder<float> island;
        island.AddActor(A.topLeftCorner(h, h), BlockKind::Dense);
        island.AddActor(A.bottomRightCorner(n - h, n - h), BlockKind::Bsr3);
        EigenDense rest = A;
        rest.topLeftCorner(h, h).setZero();
        rest.bottomRightCorner(n - h, n - h).setZero();
        island.AddCoupling(0, 0, rest, BlockKind::Csr);
        const IslandOperators<float> ops = island.Build();
        fn(ops);
        return;
    }
    const BlockKind blockKind = kind == OperatorKind::Bsr3   ? BlockKind::Bsr3
                                : kind == OperatorKind::Bsr4 ? BlockKind::Bsr4
                                : kind == OperatorKind::Csr  ? BlockKind::Csr
                                                             : BlockKind::Dense;
    const OwningMatrixVariant<float> storage = BlockFromDense<float>(blockKind, A);
    std::visit([&](const auto& view) { fn(view); }, AsConstView(storage));
}

// A = M M^T / n + I for a random M: symmetric positive definite with condition number about 5,
// each entry exact in float.
inline EigenDense SpdMatrix(int n, uint32_t seed) {
    const EigenDense M = RandomDense<float>(n, n, seed);
    return (M * M.transpose() / n + EigenDense::Identity(n, n)).cast<float>().cast<double>();
}

}  // namespace tavik::test
