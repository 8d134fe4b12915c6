#pragma once
// How the Krylov solvers apply each operator kind: OperatorProduct<Op> gives the operator's
// row and column counts and Apply(A, v, y), y = A v, for an owning float column y of the
// operator's length (dense kinds size y themselves). Block-sparse and sparse products run as
// parallel loops ("BlockSparseMatrixProduct", "SparseMatrixProduct") over all rows, with a
// minimum chunk of about 50,000 floating-point operations (2 per stored scalar) and no maximum;
// an operator without rows forms no product and leaves y as it was.
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>

#include <type_traits>

namespace tavik::krylov::details {

// Specialised per operator kind.
template <typename Op>
struct OperatorProduct;

// Sizes of an operator that tells them itself.
struct OwnSizes {
    template <typename A>
    static int Rows(const A& a) {
        return a.Rows();
    }
    template <typename A>
    static int Cols(const A& a) {
        return a.Cols();
    }
};

// Dense column-major float operators, owning or viewed: y is given A's row count, then y = A v
// on the calling thread.
struct DenseOperatorProduct : OwnSizes {
    template <typename A, typename V, typename Y>
    static void Apply(const A& a, const V& v, Y& y) {
        using tavik::details::Accessor;
        using tavik::details::IntOrEmpty;
        using Column = Accessor<const float, 1, -1>;
        using Destination = tavik::details::DestinationAccessor<tavik::details::DestOp::Store, Accessor<float, 1, -1>>;
        y.Resize(a.Rows(), 1);
        tavik::details::DirectProductSimdAlongM<float>(
            Destination(Accessor<float, 1, -1>(y.data(), y.Rows())), Column(a.data(), a.Rows()), Column(v.data(), v.Rows()),
            IntOrEmpty<-1>(a.Rows()), IntOrEmpty<1>(), IntOrEmpty<-1>(a.Cols()), tavik::details::Multiplier<void>());
    }
};

// Compressed-row and block-sparse float views: every row of y is stored (an empty row gives 0),
// on the worker threads when the operator is large enough.
struct SparseOperatorProduct : OwnSizes {
    template <typename A, typename V, typename Y>
    static void Apply(const A& a, const V& v, Y& y) {
        using tavik::details::Accessor;
        a.AccessorApplyToRange(Accessor<const float, 1, -1>(v.data(), v.Rows()),
                               Accessor<float, 1, -1>(y.data(), y.Rows()), 0, a.Rows(), 1);
    }
};

template <>
struct OperatorProduct<Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>> : DenseOperatorProduct {};
template <>
struct OperatorProduct<Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0>> : DenseOperatorProduct {};
template <>
struct OperatorProduct<BlockSparseMatrixView<const float, 3>> : SparseOperatorProduct {};
template <>
struct OperatorProduct<BlockSparseMatrixView<const float, 4>> : SparseOperatorProduct {};
template <>
struct OperatorProduct<SparseMatrixView<const float>> : SparseOperatorProduct {};

// y = A v into the Rows(A) floats at y, a column of some block: straight for the kinds that
// write a view, through the owning `work` for the dense kinds, which size their destination.
template <typename Op, typename V, typename Work>
void ApplyInto(const Op& A, const V& v, float* y, Work& work) {
    using Product = OperatorProduct<Op>;
    if constexpr (std::is_base_of_v<DenseOperatorProduct, Product>) {
        Product::Apply(A, v, work);
        Copy(y, work.data(), work.Rows());
    } else {
        Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0> out(y, Product::Rows(A));
        Product::Apply(A, v, out);
    }
}

}  // namespace tavik::krylov::details
