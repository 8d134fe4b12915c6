#pragma once
// The island operator and the quasi-Newton operators over every kind, built from one SPD matrix,
// for the tests of the solvers and pools that take them.
#include <tavik_core/solvers/low_rank_augmented_matrix.h>

#include <string>
#include <type_traits>
#include <utility>

#include "operator_kinds_support.h"

namespace tavik::test {

// fn(op, exact, name) with A as an island operator, and as a low-rank operator over each kind
// carrying U U^T of rank 2 (exact = A + U U^T, still symmetric positive definite).
template <typename Fn>
void ForIslandAndLowRankOperators(const EigenDense& A, Fn&& fn) {
    const EigenDense U = RandomDense<float>(int(A.rows()), 2, 31);
    for (OperatorKind kind : kOperatorKinds)
        WithOperator(kind, A, [&](const auto& op) {
            using W = std::remove_cvref_t<decltype(op)>;
            if constexpr (std::is_same_v<W, IslandOperators<float>>) fn(op, A, std::string("island"));
            W copy = [&]() -> W {
                if constexpr (std::is_same_v<W, IslandOperators<float>>)
                    return W(op.GetActorMatrices(), op.GetInteractionMatrices(), {}, {});
                else return op;
            }();
            LowRankAugmentedMatrix<W> B(std::move(copy), 2);
            B.AddRankOneUpdates(FromEigen<Matrix<float, -1, -1>>(U), FromEigen<Matrix<float, -1, -1>>(U));
            fn(B, EigenDense(A + U * U.transpose()), "low-rank " + std::string(NameOf(kind)));
        });
}

}  // namespace tavik::test
