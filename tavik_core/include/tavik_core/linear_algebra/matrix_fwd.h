#pragma once
// The dense matrix: everything fixed about a matrix is a template parameter (scalar, row and
// column count or -1 for run-time, storage order, ownership, leading dimension). An owning matrix
// with a run-time size keeps exactly rows x columns elements from its Allocator.
#include <tavik_core/linear_algebra/base_tools.h>

#include <cstring>

namespace tavik {

// Empty tag base of every matrix.
class NewMatrix {};

template <typename Scalar, int NumRows, int NumCols, krylov::Direction Dir = krylov::Direction::ColMajor,
          krylov::Ownership Own = krylov::Ownership::Owner, int LeadDim = 0>
class Matrix : public krylov::BaseMatrix<Scalar, NumRows, NumCols, Dir, Own, LeadDim>, public NewMatrix {
    using Base = krylov::BaseMatrix<Scalar, NumRows, NumCols, Dir, Own, LeadDim>;

public:
    // No rows (a run-time size is 0), no buffer, the default allocator.
    Matrix() = default;
    // The source's sizes and allocator; a buffer of rows x columns elements is requested even
    // when that is 0.
    Matrix(const Matrix& other) : Base(other.GetAllocator()) {
        this->SetSizes(other.Rows(), other.Cols());
        this->_storage.Allocate(NumElements());
        CopyElementsFrom(other);
    }
    // The source's sizes and elements on `allocator` (the default allocator when null); a buffer
    // only when rows x columns is not 0.
    Matrix(const Matrix& other, Allocator* allocator) : Base(allocator) {
        this->SetSizes(other.Rows(), other.Cols());
        if (NumElements() != 0) this->_storage.Allocate(NumElements());
        CopyElementsFrom(other);
    }
    // Takes the sizes, buffer and allocator; the source keeps its sizes without a buffer, and may
    // then only be destroyed or move-assigned.
    Matrix(Matrix&& other) noexcept : Base(other.GetAllocator()) {
        this->SetSizes(other.Rows(), other.Cols());
        this->_storage.TakeBuffer(other._storage);
    }
    // Returns the buffer, if any, to the allocator.
    ~Matrix() = default;

    // Takes the source's shape (a new buffer only when the element count changes) and copies its
    // elements; this matrix keeps its allocator.
    Matrix& operator=(const Matrix& other) {
        if (this == &other) return *this;
        Resize(other.Rows(), other.Cols());
        CopyElementsFrom(other);
        return *this;
    }
    // Takes the source's buffer when the allocators are equal (the source keeps its sizes without
    // a buffer), otherwise copies the elements and leaves the source unchanged; this matrix keeps
    // its allocator.
    Matrix& operator=(Matrix&& other) {
        if (this == &other) return *this;
        Allocator* allocator = this->GetAllocator();
        if (allocator == other.GetAllocator() || allocator->do_is_equal(*other.GetAllocator())) {
            this->_storage.Release();
            this->SetSizes(other.Rows(), other.Cols());
            this->_storage.TakeBuffer(other._storage);
        } else {
            Resize(other.Rows(), other.Cols());
            CopyElementsFrom(other);
        }
        return *this;
    }

    // Gives the matrix `rows` x `cols` (a size the type fixes is kept). A changed element count
    // returns the old buffer first and requests one of the new count (also for 0) without carrying
    // the old values over; an unchanged count keeps buffer and values. When the request throws,
    // the matrix is left empty without a buffer.
    void Resize(int rows, int cols) {
        if (rows == this->Rows() && cols == this->Cols()) return;
        this->SetSizes(rows, cols);
        const uint64_t count = NumElements();
        if (count == this->_storage.count) return;
        this->_storage.Release();
        try {
            this->_storage.Allocate(count);
        } catch (...) {
            this->SetSizes(0, 0);
            throw;
        }
    }

private:
    uint64_t NumElements() const { return uint64_t(this->Rows()) * uint64_t(this->Cols()); }

    // Copies the elements of a matrix of the same shape in storage order.
    void CopyElementsFrom(const Matrix& other) {
        // a moved-from source holds sizes without a buffer
        if (NumElements() != 0 && other.data()) std::memcpy(this->data(), other.data(), NumElements() * sizeof(Scalar));
    }
};

}  // namespace tavik

namespace Typlex {
class TypeInfo;
}

template <typename T>
struct TyplexTypeTraits;

// The reflected float column vector ("tavik::Matrix<float,-1,1,...>"), made on first use.
template <>
struct TyplexTypeTraits<tavik::Matrix<float, -1, 1, tavik::krylov::Direction::ColMajor, tavik::krylov::Ownership::Owner, 0>> {
    static const Typlex::TypeInfo* GetTypeInfo();
};
