#pragma once
// Internal, included at the end of variant_jacobian.h: the bodies of the Jacobian products, and
// the instances compiled once in variant_jacobian.cpp.
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/linear_algebra/parallel_product_along_k.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/simd.h>
#include <tavik_core/utils/variant_jacobian.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tavik {

namespace details::variant_jacobian {

// Blocks of J^T X per chunk of "TransposeMultiply_Range".
inline constexpr int kMinBlocksPerChunk = 128;
// Work of a chunk of "FrontTransposeAndBackMultiply", counting 90 flop-units per stored block of H.
inline constexpr int64_t kSandwichWorkPerChunk = 500000;
inline constexpr int64_t kSandwichWorkPerBlock = 90;
// Scratch strips of up to 100 blocks (three rows of 300 floats) stay on the task's stack.
inline constexpr size_t kStackScratchBytes = 3600;

// Rows row .. row + 2 of y (op)= J_i^T (rows row .. row + 2 of x) in columns [0, c), written out:
// element (r, j) is ((J_i(0, r) x_0j) + J_i(1, r) x_1j) + J_i(2, r) x_2j, fused from 0, the
// order of the row-block kernel with K = 3, so both paths give the same bits.
template <DestOp Op, typename X, typename Y>
void BlockTransposeUnrolled(const float* Ji, const X& x, const Y& y, int row, int c) {
    for (int j = 0; j < c; ++j) {
        const float x0 = x(row, j), x1 = x(row + 1, j), x2 = x(row + 2, j);
        for (int r = 0; r < 3; ++r) {
            const float s = std::fma(Ji[6 + r], x2, std::fma(Ji[3 + r], x1, std::fma(Ji[r], x0, 0.0f)));
            CombineInto<Op>(y.Ptr(row + r, j), s, Multiplier<void>{});
        }
    }
}

// The same for c > 3 through the row-block kernels on the transposed problem, the c columns
// along the lanes: (y rows)^T (op)= (x rows)^T J_i.
template <DestOp Op, typename X, typename Y>
void BlockTransposeAlongColumns(const float* Ji, const X& x, const Y& y, int row, int c) {
    const auto a = Shifted(Transposed(x), 0, row);
    const auto t = Shifted(Transposed(y), 0, row);
    DestinationAccessor<Op, std::remove_const_t<decltype(t)>> dest(t);
    DirectProductSimdAlongM<float>(dest, a, Accessor<const float, 3, 1>(Ji), IntOrEmpty<-1>(c), IntOrEmpty<3>(),
                                   IntOrEmpty<3>(), Multiplier<void>());
}

// output = J^T input (or +=) for a block-diagonal J (rows x 3, block i at 9 i), c columns.
template <bool Accumulate, int NumCols, typename Input, typename Output>
void BlockDiagTransposeMultiply(const float* J, int rows, const Input& input, const Output& output) {
    constexpr DestOp kOp = Accumulate ? DestOp::Add : DestOp::Store;
    const int c = output.Cols();
    if (c <= 0) return;
    const auto x = MakeAccessor(input);
    const auto y = MakeWriteAccessor(output);
    ParallelForRange("TransposeMultiply_Range", 0, rows / 3, kMinBlocksPerChunk, detail::kNoMaxChunk,
                     [&](int first, int last) {
                         for (int i = first; i < last; ++i) {
                             const float* Ji = J + 9 * ptrdiff_t(i);
                             if constexpr (NumCols == 1) {
                                 BlockTransposeUnrolled<kOp>(Ji, x, y, 3 * i, 1);
                             } else if (c <= 3) {
                                 BlockTransposeUnrolled<kOp>(Ji, x, y, 3 * i, c);
                             } else {
                                 BlockTransposeAlongColumns<kOp>(Ji, x, y, 3 * i, c);
                             }
                         }
                     });
}

// Whether the output stores the blocks H stores, in the same order.
inline bool SamePattern(const BlockSparseMatrixView<const float, 3>& H, const BlockSparseMatrixView<float, 3>& out) {
    if (H.BlockRows() != out.BlockRows() || H.NumNonZeroBlocks() != out.NumNonZeroBlocks()) return false;
    if (H.BlockRows() == 0 || (H._ptr.data() == out._ptr.data() && H._idx.data() == out._idx.data())) return true;
    return std::equal(H._ptr.begin(), H._ptr.begin() + H.BlockRows() + 1, out._ptr.begin()) &&
           std::equal(H._idx.begin(), H._idx.begin() + H.NumNonZeroBlocks(), out._idx.begin());
}

// Block row i of output (op)= J_i^T (block row i of H) J through the strip S (3 x 3n, row
// length 3n): block k of S is H_ik J_{c_k}, then block k of the output row is J_i^T S_k.
template <DestOp Op>
void SandwichBlockRow(const BlockSparseMatrixView<const float, 3>& H, const BlockSparseMatrixView<float, 3>& output,
                      const float* J, int i, float* S) {
    const int begin = H._ptr[i];
    const int n = H._ptr[i + 1] - begin;
    if (n == 0) return;
    const ptrdiff_t L = 3 * ptrdiff_t(n);
    const float* h = H._v.data() + 9 * ptrdiff_t(begin);
    const int* idx = H._idx.data() + begin;
    // S(r, 3k + c) = ((H_ik(r, 0) J_c(0, c)) + H_ik(r, 1) J_c(1, c)) + H_ik(r, 2) J_c(2, c), the
    // three c along the lanes. A block's fourth lane lands on the next block's first value, which
    // that block then writes; the row's last block stores three lanes.
    using V4 = Simd<float, 4>;
    const V4 zero(0.0f);
    for (int k = 0; k < n; ++k) {
        const float* Jc = J + 9 * ptrdiff_t(idx[k]);
        // row 2 from Jc + 5, moved down one lane: no read past the block
        const V4 j0 = V4::LoadUnaligned(Jc), j1 = V4::LoadUnaligned(Jc + 3);
        const __m128 tail = _mm_loadu_ps(Jc + 5);
        const V4 j2(_mm_shuffle_ps(tail, tail, _MM_SHUFFLE(3, 3, 2, 1)));
        for (int r = 0; r < 3; ++r) {
            const float* hr = h + r * L + 3 * k;
            const V4 s = Fma(V4(hr[2]), j2, Fma(V4(hr[1]), j1, Fma(V4(hr[0]), j0, zero)));
            if (k + 1 < n)
                s.StoreUnaligned(S + r * L + 3 * k);
            else
                s.StoreFirst(S + r * L + 3 * k, 3);
        }
    }
    const float* Ji = J + 9 * ptrdiff_t(i);
    float* out = output._v.data() + 9 * ptrdiff_t(output._ptr[i]);
    if (n == 1) {
        // out(r, c) (op)= sum over k of J_i(k, r) S(k, c), k = 0, 1, 2 fused from 0
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) {
                const float s =
                    std::fma(Ji[6 + r], S[6 + c], std::fma(Ji[3 + r], S[3 + c], std::fma(Ji[r], S[c], 0.0f)));
                CombineInto<Op>(out + 3 * r + c, s, Multiplier<void>{});
            }
        return;
    }
    // out^T (op)= S^T J_i, the 3n strip positions along the lanes
    DestinationAccessor<Op, Accessor<float, 1, -1>> dest(Accessor<float, 1, -1>(out, int(L)));
    DirectProductSimdAlongM<float>(dest, Accessor<const float, 1, -1>(S, int(L)), Accessor<const float, 3, 1>(Ji),
                                   IntOrEmpty<-1>(int(L)), IntOrEmpty<3>(), IntOrEmpty<3>(), Multiplier<void>());
}

}  // namespace details::variant_jacobian

template <bool Accumulate, int NumCols, krylov::Direction InputDir, krylov::Direction OutputDir, int InputLeadDim,
          int OutputLeadDim>
void VariantJacobian::TransposeMultiply(const InputView<NumCols, InputDir, InputLeadDim>& input,
                                        const OutputView<NumCols, OutputDir, OutputLeadDim>& output) const {
    // a failed check leaves the output alone rather than reach past an operand
    bool sizes = input.Rows() == Rows() && output.Rows() == Cols();
    TAVIK_ASSERT(input.Rows() == Rows(), "Sizes don't match");
    TAVIK_ASSERT(output.Rows() == Cols(), "Sizes don't match");
    if constexpr (NumCols != 1) {
        sizes = sizes && output.Cols() == input.Cols();
        TAVIK_ASSERT(output.Cols() == input.Cols(), "Sizes don't match");
    }
    if (!sizes) return;
    if (const auto* dense = std::get_if<RowMatrix<real>>(&_value)) {
        // J^T is J's row-major storage read as a column-major Cols() x Rows() matrix; K = Rows()
        const Matrix<const real, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> transposed(
            dense->data(), Cols(), Rows());
        OutputView<NumCols, OutputDir, OutputLeadDim> out = output;
        ParallelMatMatAlongK<Accumulate>(transposed, input, out);
        return;
    }
    details::variant_jacobian::BlockDiagTransposeMultiply<Accumulate, NumCols>(std::get<MatrixBlockDiag>(_value).data(),
                                                                               Rows(), input, output);
}

template <bool Accumulate>
void VariantJacobian::FrontTransposeAndBackMultiply(const BlockSparseMatrixView<const real, 3>& input,
                                                    const BlockSparseMatrixView<real, 3>& output) const {
    using namespace details::variant_jacobian;
    bool valid = input.Rows() == input.Cols() && input.Rows() == Rows() && output.Rows() == Cols() &&
                 output.Cols() == Cols() && std::holds_alternative<MatrixBlockDiag>(_value);
    TAVIK_ASSERT(input.Rows() == input.Cols() && input.Rows() == Rows(), "Inconsistent sizes.");
    TAVIK_ASSERT(output.Rows() == Cols() && output.Cols() == Cols(), "Inconsistent sizes.");
    TAVIK_ASSERT(std::holds_alternative<MatrixBlockDiag>(_value),
                 "This overload can only be used for block diagonal jacobians");
    // the output is written strip by strip in H's layout: another pattern would be overrun
    const bool pattern = valid && SamePattern(input, output);
    TAVIK_ASSERT(!valid || pattern, "The output must store the blocks of the input.");
    valid = valid && pattern;
    if (!valid || input.NumNonZeroBlocks() == 0) return;

    constexpr details::DestOp kOp = Accumulate ? details::DestOp::Add : details::DestOp::Store;
    const float* J = std::get<MatrixBlockDiag>(_value).data();
    const int R = input.BlockRows();
    const int64_t rowWork = kSandwichWorkPerBlock * int64_t(input.NumNonZeroBlocks()) / R;
    const int minChunk = int(std::max<int64_t>(1, kSandwichWorkPerChunk / std::max<int64_t>(1, rowWork)));
    const size_t stripFloats = 9 * size_t(input.MaxBlockRowLength());
    ParallelForRange("FrontTransposeAndBackMultiply", 0, R, minChunk, detail::kNoMaxChunk, [&](int first, int last) {
        alignas(16) std::byte stackBlock[kStackScratchBytes + FiloAllocator::kHeaderBytes];
        FiloAllocator scratch(stackBlock, sizeof(stackBlock));
        float* S = static_cast<float*>(scratch.do_allocate(stripFloats * sizeof(float), alignof(float)));
        std::fill_n(S, stripFloats, 0.0f);
        for (int i = first; i < last; ++i) SandwichBlockRow<kOp>(input, output, J, i, S);
        scratch.do_deallocate(S, stripFloats * sizeof(float), alignof(float));
    });
}

template <bool Accumulate>
void VariantJacobian::FrontTransposeAndBackMultiply(const BlockSparseMatrixView<const real, 3>& input,
                                                    const RowMajorView& input_J, const ColMajorView& output) const {
    const bool valid = input.Rows() == input.Cols() && input.Rows() == Rows() && input_J.Rows() == input.Rows() &&
                       input_J.Cols() == Cols() && output.Rows() == Cols() && output.Cols() == Cols() &&
                       std::holds_alternative<RowMatrix<real>>(_value);
    TAVIK_ASSERT(input.Rows() == input.Cols() && input.Rows() == Rows(), "Inconsistent sizes.");
    TAVIK_ASSERT(input_J.Rows() == input.Rows() && input_J.Cols() == Cols(), "Inconsistent sizes.");
    TAVIK_ASSERT(output.Rows() == Cols() && output.Cols() == Cols(), "Inconsistent sizes.");
    TAVIK_ASSERT(std::holds_alternative<RowMatrix<real>>(_value),
                 "This overload can only be used for dense jacobians");
    if (!valid) return;
    // H J, stored, in parallel block rows ("BlockSparseMatrixProduct")
    if (input.BlockRows() > 0) input.Apply(std::get<RowMatrix<real>>(_value), input_J);
    const InputView<-1, krylov::Direction::RowMajor, 0> HJ(input_J.data(), input_J.Rows(), input_J.Cols());
    TransposeMultiply<Accumulate, -1, krylov::Direction::RowMajor, krylov::Direction::ColMajor, 0, 0>(HJ, output);
}

// The instances the assembly uses, compiled once in variant_jacobian.cpp.
#define TAVIK_VARIANT_JACOBIAN_INSTANCES(prefix)                                                                      \
    prefix template void VariantJacobian::TransposeMultiply<false, 1, krylov::Direction::ColMajor,                    \
                                                            krylov::Direction::ColMajor, 0, 0>(                       \
        const InputView<1, krylov::Direction::ColMajor, 0>&, const OutputView<1, krylov::Direction::ColMajor, 0>&)   \
        const;                                                                                                        \
    prefix template void VariantJacobian::TransposeMultiply<true, -1, krylov::Direction::RowMajor,                    \
                                                            krylov::Direction::ColMajor, 0, 0>(                       \
        const InputView<-1, krylov::Direction::RowMajor, 0>&, const OutputView<-1, krylov::Direction::ColMajor, 0>&)  \
        const;                                                                                                        \
    prefix template void VariantJacobian::TransposeMultiply<false, -1, krylov::Direction::RowMajor,                   \
                                                            krylov::Direction::ColMajor, 0, 0>(                       \
        const InputView<-1, krylov::Direction::RowMajor, 0>&, const OutputView<-1, krylov::Direction::ColMajor, 0>&)  \
        const;                                                                                                        \
    prefix template void VariantJacobian::TransposeMultiply<false, -1, krylov::Direction::RowMajor,                   \
                                                            krylov::Direction::RowMajor, 0, 0>(                       \
        const InputView<-1, krylov::Direction::RowMajor, 0>&, const OutputView<-1, krylov::Direction::RowMajor, 0>&)  \
        const;                                                                                                        \
    prefix template void VariantJacobian::FrontTransposeAndBackMultiply<true>(                                        \
        const BlockSparseMatrixView<const real, 3>&, const BlockSparseMatrixView<real, 3>&) const;                    \
    prefix template void VariantJacobian::FrontTransposeAndBackMultiply<false>(                                       \
        const BlockSparseMatrixView<const real, 3>&, const BlockSparseMatrixView<real, 3>&) const;                    \
    prefix template void VariantJacobian::FrontTransposeAndBackMultiply<true>(                                        \
        const BlockSparseMatrixView<const real, 3>&, const RowMajorView&, const ColMajorView&) const;                 \
    prefix template void VariantJacobian::FrontTransposeAndBackMultiply<false>(                                       \
        const BlockSparseMatrixView<const real, 3>&, const RowMajorView&, const ColMajorView&) const;

TAVIK_VARIANT_JACOBIAN_INSTANCES(extern)

}  // namespace tavik
