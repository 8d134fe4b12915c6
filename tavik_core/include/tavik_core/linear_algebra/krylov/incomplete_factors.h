#pragma once
// What the incomplete factorization preconditioners (relaxed ILU, incomplete Cholesky) hold in
// common: the factors on A's pattern of fill level p, each (block) row's diagonal position, and
// the failure mark under which Solve applies the identity.
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/krylov/relaxation_traits.h>

#include <type_traits>

namespace tavik::krylov::details {

template <typename Mat>
class IncompleteFactors : public Preconditioner<OperandScalar<Mat>> {
public:
    using T = OperandScalar<Mat>;
    static constexpr bool kDense = IsDenseOperand<Mat>;
    static constexpr int kB = kDense ? 1 : OperandBlockSize<Mat>();
    using Factors = std::conditional_t<kDense, Matrix<float, -1, -1, Direction::RowMajor, Ownership::Owner, 0>,
                                       OwningCompressed<Mat>>;
    using typename Preconditioner<T>::InVector;
    using typename Preconditioner<T>::OutVector;

    // Whether the last factorization stopped at a pivot it could not take.
    bool Failed() const { return _failed; }
    const Factors& GetFactors() const { return _factors; }

protected:
    // Builds the level pattern of A (square, its diagonal stored in every row, columns
    // ascending; dense: level 0 only) with A's values, and sizes the diagonal positions.
    IncompleteFactors(const Mat& A, int level);

    // Takes A's values into the pattern given at construction, its fill set to 0.
    void LoadValues(const Mat& A);
    // Clears the diagonal positions and the failure mark of an earlier factorization.
    void ClearFactorization();
    // out := in over n entries (in and out may be one vector); true when nothing else is to be
    // done: the factorization failed or n is 0.
    bool CopyInputOnly(InVector in, OutVector out, int n) const;

    Factors _factors;
    // per (block) row: where its diagonal entry (block) sits
    DynamicArray<int> _diagPos;
    int _level;
    bool _failed = false;
};

}  // namespace tavik::krylov::details
