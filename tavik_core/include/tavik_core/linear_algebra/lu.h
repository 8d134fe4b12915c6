#pragma once
// Dense factorization A = L U without pivoting (no row or column exchange), blocked into panels
// of columns, with solves, the inverse and the determinant. The factors keep the reciprocal of
// each pivot on the diagonal, so the back substitutions multiply.
//
// Factor layout (n x n, column-major, leading dimension n):
//   strictly below the diagonal   L (unit diagonal not stored)
//   strictly above the diagonal   U
//   on the diagonal               1 / u(i, i), or 0 where the pivot was exactly zero
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/log.h>

#include <cstdint>
#include <type_traits>

namespace tavik {

// Row and column exchanges of the factorization; only "none" exists.
enum class PermuteAlg : int32_t { None = 0 };

// A determinant as mantissa x 2^exponent; the mantissa lies in [0.5, 1) in magnitude, or is 0
// (NaN when the factors hold a NaN).
template <typename Scalar>
struct MantissaExponent {
    Scalar mantissa;
    int exponent;
};

// Blocked dense L U factorization of a square matrix of run-time size. Scalar may be const (a
// read-only source); the factors are stored without const. The constructor copies and factors;
// every other operation only reads the factors.
template <typename Scalar, int NumRows, int NumCols, PermuteAlg Permute, int PanelWidth, int InnerWidth>
class LU {
    static_assert(NumRows == -1 && NumCols == -1, "only run-time sizes exist");
    static_assert(Permute == PermuteAlg::None, "only the factorization without exchanges exists");

public:
    using ValueType = std::remove_const_t<Scalar>;
    using FactorMatrix = Matrix<ValueType, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    template <krylov::Ownership Own>
    using VectorArg = Matrix<ValueType, -1, 1, krylov::Direction::ColMajor, Own, 0>;
    template <krylov::Ownership Own>
    using MatrixArg = Matrix<ValueType, -1, -1, krylov::Direction::ColMajor, Own, 0>;
    using InverseArg = Matrix<ValueType, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::Owner, 0>;

    // Copies the square A (an owning column-major source keeps its allocator, other forms go to
    // the default allocator) and factors it.
    template <typename T, krylov::Direction Dir, krylov::Ownership Own>
    explicit LU(const Matrix<T, -1, -1, Dir, Own, 0>& A);
    // The same, writing Status() into `status`.
    template <typename T, krylov::Direction Dir, krylov::Ownership Own>
    LU(const Matrix<T, -1, -1, Dir, Own, 0>& A, int& status) : LU(A) {
        status = _status;
    }
    LU(const LU&) = delete;
    LU& operator=(const LU&) = delete;

    // 0 when every stored reciprocal pivot is finite and nonzero; otherwise the number of those
    // that are not (a zero, tiny, infinite or NaN pivot), and the solves do not solve A.
    int Status() const { return _status; }
    // The order n.
    int Order() const { return _factors.Rows(); }
    // The factors in the layout above.
    const FactorMatrix& Factors() const { return _factors; }

    // x = A^-1 x for a vector of n entries; not checked.
    template <krylov::Ownership Own>
    void LeftSolveInPlace(VectorArg<Own>& x) const;
    // B = A^-1 B for n x m right-hand sides; not checked.
    template <krylov::Ownership Own>
    void LeftSolveInPlace(MatrixArg<Own>& B) const;
    // Writes A^-1 into X, which must already be n x n.
    void Inverse(InverseArg& X) const;
    // The determinant as mantissa and exponent of 2; never overflows. (0.5, 1) for n = 0; (0, 0)
    // when a pivot was zero.
    MantissaExponent<ValueType> Determinant() const;
    // The determinant as one value; logs a warning when it is not finite and returns it anyway.
    ValueType ScalarDeterminant() const;

private:
    void Factorize();

    FactorMatrix _factors;
    int _status = 0;
};

namespace details {

// Logs the overflow of a scalar determinant on the Warning channel as coming from this header.
inline void LogDeterminantOverflow() {
    TAVIK_LOG(LogChannel::Warning,
              "Determinant overflow. Please use LU::Determinant instead of LU::ScalarDeterminant to get a "
              "mantissa-exponent representation without overflow.");
}

// The allocator an owning column-major source keeps; null (the default allocator) otherwise.
template <typename M>
Allocator* FactorAllocatorOf(const M& matrix) {
    if constexpr (M::kIsOwner && M::kDirection == krylov::Direction::ColMajor) return matrix.GetAllocator();
    else return nullptr;
}

}  // namespace details

template <typename Scalar, int NumRows, int NumCols, PermuteAlg Permute, int PanelWidth, int InnerWidth>
template <typename T, krylov::Direction Dir, krylov::Ownership Own>
LU<Scalar, NumRows, NumCols, Permute, PanelWidth, InnerWidth>::LU(const Matrix<T, -1, -1, Dir, Own, 0>& A)
    : _factors(A, details::FactorAllocatorOf(A)) {
    Factorize();
}

// The instances in use; their member templates are instantiated beside them in lu.cpp.
extern template class LU<float, -1, -1, PermuteAlg::None, 24, 6>;
extern template class LU<float, -1, -1, PermuteAlg::None, 8, 8>;
extern template class LU<const float, -1, -1, PermuteAlg::None, 24, 6>;
extern template class LU<double, -1, -1, PermuteAlg::None, 24, 6>;

}  // namespace tavik
