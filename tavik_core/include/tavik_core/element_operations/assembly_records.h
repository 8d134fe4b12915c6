#pragma once
// What an element assembly reads and writes: the targets with a copy of the request (AssemblyResults), an optional
// element subset, and the element operation, which computes eight elements at a time in lane-minor batches (lane l of
// every buffer belongs to element ids[l]).
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/solvers/assembly_params.h>
#include <tavik_core/utils/simd.h>

#include <functional>
#include <type_traits>
#include <variant>

namespace tavik {

// Elements to assemble: both spans empty means all. Otherwise `elements` lists them (the order a single task visits)
// and `elementMask` flags them, one flag per element of the whole set.
struct AssemblyActiveSubset {
    Span<int const> elements;
    Span<bool const> elementMask;
};

template <typename Scalar>
struct AssemblyResults;

// The targets of one assembly, views into the caller's storage, which the assembly only adds to.
template <>
struct AssemblyResults<float> {
    double* obj = nullptr;  // must be valid when params.assemObj is set
    Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> res;  // one entry per global DoF
    // block-sparse 3 x 3, block-sparse 4 x 4, compressed rows, dense; the assembler takes the block-sparse view of its
    // own block size only
    WritableMatrixViewVariant<float> dres;
    AssemblyParams params;
};

namespace details {

// One value per lane for each of an element's N DoFs (k D + d for DoF d of node slot k).
template <int N>
using DofBatch = NdArray<Simd<float, 8>, N>;
// The N x N element Hessian, row after row, one value per lane.
template <int N>
using HessianBatch = NdArray<Simd<float, 8>, N * N>;

// (element ids, the whole global-index span, displacements, objective lanes, residual, Hessian, psdProjection) ->
// whether the batch contributes. A null output is not requested; the others arrive zeroed. Called concurrently on
// different batches.
template <int N>
using ElementOperation = std::function<bool(const NdArray<int, 8>&, Span<int const>, const DofBatch<N>&,
                                            Simd<double, 8>*, DofBatch<N>*, HessianBatch<N>*, bool)>;
// The same without the displacements.
template <int N>
using NoDispElementOperation = std::function<bool(const NdArray<int, 8>&, Span<int const>, Simd<double, 8>*,
                                                  DofBatch<N>*, HessianBatch<N>*, bool)>;
template <int N, bool WithDisp>
using ElementOperationOf = std::conditional_t<WithDisp, ElementOperation<N>, NoDispElementOperation<N>>;

// Nodes of one element of type E.
template <typename E>
inline constexpr int kElementNodes = E::kNumNodes;

template <typename E, int D, int W>
struct ElOpFn {
    static_assert(W == 8, "element batches are 8 lanes wide");
    using Type = ElementOperation<kElementNodes<E> * D>;
};

template <typename E, int D, int W>
struct NoDispElOpFn {
    static_assert(W == 8, "element batches are 8 lanes wide");
    using Type = NoDispElementOperation<kElementNodes<E> * D>;
};

}  // namespace details

}  // namespace tavik
