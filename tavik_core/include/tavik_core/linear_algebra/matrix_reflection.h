#pragma once
// Reflection of dense matrices: the storage-order and ownership enumerations, the adapter through
// which the generic matrix kind reaches a Matrix's elements, and the maker of a matrix type info.
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <typlex/declare.h>
#include <typlex/matrix_type_info.h>
#include <typlex/primitive_type_info.h>

#include <climits>
#include <cstddef>

TX_BeginEnum(tavik::krylov::Direction, "tavik::krylov::Direction")
    TX_EnumItem(RowMajor)
    TX_EnumItem(ColMajor)
TX_EndEnum

TX_BeginEnum(tavik::krylov::Ownership, "tavik::krylov::Ownership")
    TX_EnumItem(Owner)
    TX_EnumItem(View)
    TX_EnumItem(Cuda)
    TX_EnumItem(CudaView)
TX_EndEnum

namespace tavik {

// Adapter of one Matrix instance: its data pointer, layout and resize.
template <typename MatrixType>
class MatrixTypeInfo final : public Typlex::MatrixTypeInfo {
public:
    using Typlex::MatrixTypeInfo::GetData;

    // False: a matrix object holds a pointer to its elements.
    bool IsMemCopySafe() const override { return false; }

    // The element pointer; null while the matrix holds no buffer.
    void* GetData(void* object) const override { return static_cast<MatrixType*>(object)->data(); }

    // False (nothing changed) for a dimension the type fixes otherwise or beyond int; true at once
    // for the current dimensions; else Matrix::Resize (old values dropped) and true.
    bool TryResize(void* object, uint64_t rows, uint64_t columns) const override {
        constexpr int kRows = MatrixType::kRows;
        constexpr int kCols = MatrixType::kCols;
        if (rows > uint64_t(INT_MAX) || columns > uint64_t(INT_MAX)) return false;
        if ((kRows >= 0 && rows != uint64_t(kRows)) || (kCols >= 0 && columns != uint64_t(kCols))) return false;
        auto& matrix = *static_cast<MatrixType*>(object);
        matrix.Resize(int(rows), int(columns));
        return true;
    }

    // (rows, columns, leading dimension) as the matrix stores them.
    Typlex::MatrixLayout GetLayoutImpl(const void* object) const override {
        const auto& matrix = *static_cast<const MatrixType*>(object);
        return {uint64_t(matrix.Rows()), uint64_t(matrix.Cols()), uint64_t(matrix.LeadingDimension())};
    }
};

namespace details {

// Describes a Matrix instance in `matrixTypeInfo`: kind CT_matrix, `size` and `alignment`, the
// scalar as inner type, storage order, which dimensions are dynamic (-1) and the fixed counts (0
// when dynamic), and the names "Matrix<float,-1,1,Direction::ColMajor,Ownership::Owner,0>" and
// "tavik::Matrix<float,-1,1,tavik::krylov::Direction::ColMajor,tavik::krylov::Ownership::Owner,0>"
// with the id of the latter. The id registry is not entered. A direction or ownership without an
// item name fails a check.
void InitMatrixTypeInfo(size_t size, size_t alignment, const Typlex::TypeInfo& scalarTypeInfo, int rows, int cols,
                        krylov::Direction direction, krylov::Ownership ownership, int leadingDim,
                        Typlex::MatrixTypeInfo* matrixTypeInfo);

// A new, described type info of MatrixType over the primitive of its scalar, with MatrixType's
// construct, copy-construct and destroy operations.
template <typename MatrixType>
const Typlex::TypeInfo* MakeMatrixTypeInfo() {
    using Scalar = typename MatrixType::Scalar;
    auto* info = new MatrixTypeInfo<MatrixType>();
    InitMatrixTypeInfo(sizeof(MatrixType), alignof(MatrixType),
                       *Typlex::GetPrimitiveInfo(Typlex::PrimitiveCoreTypeOf<Scalar>()), MatrixType::kRows,
                       MatrixType::kCols, MatrixType::kDirection, MatrixType::kOwnership, MatrixType::kLeadingDim, info);
    Typlex::InitTypeInfoFunctionPointers<MatrixType>(*info);
    return info;
}

}  // namespace details

}  // namespace tavik
