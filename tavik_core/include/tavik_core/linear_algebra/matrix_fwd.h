#pragma once
// The dense matrix: everything fixed about a matrix is a template parameter (scalar, row and
// column count or -1 for run-time, storage order, ownership, leading dimension). An owning matrix
// with a run-time size keeps exactly rows x columns elements from its Allocator; a fixed-size one
// keeps them inside the object; a view refers to elements owned elsewhere.
//
// Assignment (`=`, `+=`, `-=`) evaluates matrices, views and expressions (`A + B`, `A - B`,
// `A * B`, `s * A`) straight into the destination. An owning destination first takes the value's
// shape; a view writes its own elements. Sizes are trusted, and no product operand may share
// storage with the destination.
#include <tavik_core/linear_algebra/base_tools.h>
#include <tavik_core/linear_algebra/matrix_evaluate.h>
#include <tavik_core/linear_algebra/matrix_expression.h>

#include <cstring>
#include <type_traits>
#include <utility>

namespace tavik {

template <typename Scalar, int NumRows, int NumCols, krylov::Direction Dir = krylov::Direction::ColMajor,
          krylov::Ownership Own = krylov::Ownership::Owner, int LeadDim = 0>
class Matrix;

namespace details {

// The leading-dimension parameter of a view into part of a matrix of type M: M's fixed leading
// dimension, else M's fixed packed inner size, else -1 (run time).
template <typename M>
inline constexpr int kSubViewLeadingDim =
    M::kLeadingDim > 0 ? M::kLeadingDim
                       : (M::kLeadingDim == 0 && (M::kDirection == krylov::Direction::ColMajor ? M::kRows : M::kCols) > 0
                              ? (M::kDirection == krylov::Direction::ColMajor ? M::kRows : M::kCols)
                              : -1);

// Whether a view of type View may refer to the elements of a matrix of type Source (given as
// SourceRef, whose const qualification matters for owning sources).
template <typename View, typename SourceRef>
constexpr bool CanView() {
    using Source = std::remove_cvref_t<SourceRef>;
    if constexpr (!kIsDenseMatrix<Source> || std::is_same_v<View, Source>) {
        return false;
    } else {
        const bool sameScalar = std::is_same_v<typename View::ValueType, typename Source::ValueType>;
        const bool readOnlySource = std::is_const_v<typename Source::Scalar> ||
                                    (!Source::kIsView && std::is_const_v<std::remove_reference_t<SourceRef>>);
        const bool writable = std::is_const_v<typename View::Scalar> || !readOnlySource;
        const bool sizes = (View::kRows == -1 || View::kRows == Source::kRows) &&
                           (View::kCols == -1 || View::kCols == Source::kCols);
        const bool leadingDim = View::kLeadingDim == -1 || (View::kLeadingDim == 0 && Source::kLeadingDim == 0) ||
                                (View::kLeadingDim > 0 && kSubViewLeadingDim<Source> == View::kLeadingDim);
        return sameScalar && writable && sizes && leadingDim && View::kDirection == Source::kDirection;
    }
}

}  // namespace details

template <typename Scalar, int NumRows, int NumCols, krylov::Direction Dir, krylov::Ownership Own, int LeadDim>
class Matrix : public krylov::BaseMatrix<Scalar, NumRows, NumCols, Dir, Own, LeadDim>, public NewMatrix {
    using Base = krylov::BaseMatrix<Scalar, NumRows, NumCols, Dir, Own, LeadDim>;
    static constexpr bool kDynamicOwner = Base::kHasAllocator;
    static constexpr bool kFixedOwner = Base::kIsOwner && Base::kIsFixedSize;
    static constexpr bool kWritable = !std::is_const_v<Scalar>;
    static constexpr bool kIsVector = NumRows == 1 || NumCols == 1;

public:
    using typename Base::ValueType;
    // Element type of views into this matrix: const for a const owning matrix.
    using ConstScalar = std::conditional_t<Base::kIsView, Scalar, const ValueType>;
    // View types of parts of this matrix.
    static constexpr int kSubViewLeadingDim = details::kSubViewLeadingDim<Base>;
    template <typename S>
    using BlockView = Matrix<S, -1, -1, Dir, krylov::Ownership::View, kSubViewLeadingDim>;
    template <typename S>
    using ColView = Matrix<S, NumRows, 1, Dir, krylov::Ownership::View, Dir == krylov::Direction::ColMajor ? 0 : kSubViewLeadingDim>;
    template <typename S>
    using RowView = Matrix<S, 1, NumCols, Dir, krylov::Ownership::View, Dir == krylov::Direction::RowMajor ? 0 : kSubViewLeadingDim>;
    template <typename S>
    using SegmentView = Matrix<S, -1, 1, Dir, krylov::Ownership::View, Dir == krylov::Direction::ColMajor ? 0 : kSubViewLeadingDim>;
    template <typename S>
    using TransposedView = Matrix<S, NumCols, NumRows,
                                  Dir == krylov::Direction::ColMajor ? krylov::Direction::RowMajor : krylov::Direction::ColMajor,
                                  krylov::Ownership::View, LeadDim>;
    template <typename S>
    using WholeView = Matrix<S, NumRows, NumCols, Dir, krylov::Ownership::View, LeadDim>;

    // Nested list of rows (owning matrices): see krylov::BaseMatrix.
    using Base::Base;

    // No rows (a run-time size is 0), no buffer, the default allocator; a view of nothing; a
    // fixed-size matrix of zeros.
    Matrix() = default;
    // No rows and no buffer, on `allocator` (null: the default allocator).
    explicit Matrix(Allocator* allocator)
        requires kDynamicOwner
        : Base(allocator) {}

    // The source's sizes and allocator; a buffer of rows x columns elements is requested even
    // when that is 0. Fixed-size matrices copy their array, views their pointer and sizes.
    Matrix(const Matrix& other)
        requires(!kDynamicOwner)
    = default;
    Matrix(const Matrix& other)
        requires kDynamicOwner
        : Base(other.GetAllocator()) {
        this->SetSizes(other.Rows(), other.Cols());
        this->_storage.Allocate(NumElements());
        CopyElementsFrom(other);
    }

    // Takes the sizes, buffer and allocator; the source keeps its sizes without a buffer, and may
    // then only be destroyed or move-assigned.
    Matrix(Matrix&& other) noexcept
        requires(!kDynamicOwner)
    = default;
    Matrix(Matrix&& other) noexcept
        requires kDynamicOwner
        : Base(other.GetAllocator()) {
        this->SetSizes(other.Rows(), other.Cols());
        this->_storage.TakeBuffer(other._storage);
    }

    // An owning matrix with the value's sizes and elements, on `allocator` (null: the default
    // allocator); a buffer only when rows x columns is not 0. The value may be any matrix, view
    // or expression of the same scalar. A size the type fixes must match the value's.
    template <typename V>
        requires(Base::kIsOwner && IsMatrixLikeOf<V, Scalar>)
    Matrix(const V& value, Allocator* allocator) : Matrix(value, allocator, Tag()) {}
    template <typename V>
        requires(Base::kIsOwner && IsMatrixLikeOf<V, Scalar> && !std::is_same_v<V, Matrix>)
    Matrix(const V& value) : Matrix(value, nullptr, Tag()) {}

    // A view of `first` with `rows` x `cols` elements (a size the type fixes is taken from the
    // type) and, for a run-time leading dimension, `leadingDim` elements between the starts of
    // consecutive columns (column-major) or rows (row-major).
    Matrix(Scalar* first, int rows, int cols)
        requires(Base::kIsView && LeadDim != -1)
        : Base(first, rows, cols, 0) {}
    Matrix(Scalar* first, int rows, int cols, int leadingDim)
        requires(Base::kIsView && LeadDim == -1)
        : Base(first, rows, cols, leadingDim) {}
    // A vector view of `size` elements.
    Matrix(Scalar* first, int size)
        requires(Base::kIsView && LeadDim != -1 && kIsVector && !Base::kIsFixedSize)
        : Base(first, NumRows == 1 ? 1 : size, NumRows == 1 ? size : 1, 0) {}
    // A view of fixed size.
    explicit Matrix(Scalar* first)
        requires(Base::kIsView && LeadDim != -1 && Base::kIsFixedSize)
        : Base(first, NumRows, NumCols, 0) {}

    // A view of a whole matrix or view of the same direction and compatible sizes and leading
    // dimension; a view with non-const elements needs a source it may write. Owning temporaries
    // cannot be viewed.
    template <typename M>
        requires(Base::kIsView && details::CanView<Matrix, M&&>() &&
                 (std::is_lvalue_reference_v<M> || std::remove_cvref_t<M>::kIsView))
    Matrix(M&& source) : Base(const_cast<Scalar*>(source.data()), source.Rows(), source.Cols(), source.LeadingDimension()) {}

    // Returns the buffer, if any, to the allocator.
    ~Matrix() = default;

    // Owning: takes the source's shape (a new buffer only when the element count changes) and
    // copies its elements, keeping this matrix's allocator. View: copies the elements into the
    // viewed ones.
    Matrix& operator=(const Matrix& other)
        requires kFixedOwner
    = default;
    Matrix& operator=(const Matrix& other)
        requires kDynamicOwner
    {
        if (this == &other) return *this;
        Resize(other.Rows(), other.Cols());
        CopyElementsFrom(other);
        return *this;
    }
    Matrix& operator=(const Matrix& other)
        requires(Base::kIsView && kWritable)
    {
        Evaluate<details::DestOp::Store>(other);
        return *this;
    }

    // Owning with a run-time size: takes the source's buffer when the allocators are equal (the
    // source keeps its sizes without a buffer), otherwise copies the elements and leaves the
    // source unchanged; this matrix keeps its allocator. Otherwise as the copy assignment.
    Matrix& operator=(Matrix&& other)
        requires kFixedOwner
    = default;
    Matrix& operator=(Matrix&& other)
        requires kDynamicOwner
    {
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
    Matrix& operator=(Matrix&& other)
        requires(Base::kIsView && kWritable)
    {
        return *this = static_cast<const Matrix&>(other);
    }

    // Evaluates a matrix, view or expression into this matrix: an owning matrix with a run-time
    // size first takes the value's shape (its buffer is replaced, without the old contents, only
    // when the element count changes, so a value that reads this matrix keeps its meaning only
    // then); a fixed-size matrix or a view must already have it.
    template <typename V>
        requires(kWritable && IsMatrixLikeOf<V, Scalar> && !std::is_same_v<V, Matrix>)
    Matrix& operator=(const V& value) {
        if constexpr (kDynamicOwner) Resize(value.Rows(), value.Cols());
        Evaluate<details::DestOp::Store>(value);
        return *this;
    }
    // Adds a value of this matrix's shape.
    template <typename V>
        requires(kWritable && IsMatrixLikeOf<V, Scalar>)
    Matrix& operator+=(const V& value) {
        Evaluate<details::DestOp::Add>(value);
        return *this;
    }
    // Subtracts a value of this matrix's shape.
    template <typename V>
        requires(kWritable && IsMatrixLikeOf<V, Scalar>)
    Matrix& operator-=(const V& value) {
        Evaluate<details::DestOp::Subtract>(value);
        return *this;
    }

    // Gives the matrix `rows` x `cols` (a size the type fixes is kept). A changed element count
    // returns the old buffer first and requests one of the new count (also for 0) without carrying
    // the old values over; an unchanged count keeps buffer and values. When the request throws,
    // the matrix is left empty without a buffer.
    void Resize(int rows, int cols)
        requires kDynamicOwner
    {
        // a moved-from matrix keeps its sizes without a buffer: the size test alone would keep it
        if (rows == this->Rows() && cols == this->Cols() && this->_storage.count == NumElements()) return;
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
    // Resize of a vector to `size` elements.
    void Resize(int size)
        requires(kDynamicOwner && kIsVector)
    {
        Resize(NumRows == 1 ? 1 : size, NumRows == 1 ? size : 1);
    }

    // Frees the matrix and constructs it anew from `args` (so on the default allocator unless
    // `args` name another). The new matrix is built before the old one is freed, so `args` may
    // refer to this matrix's elements.
    template <typename... Args>
    Matrix& Reset(Args&&... args) {
        Matrix fresh(std::forward<Args>(args)...);
        this->~Matrix();
        new (this) Matrix(std::move(fresh));
        return *this;
    }

    // Number of elements, rows x columns.
    int Size() const { return this->Rows() * this->Cols(); }

    // Element i of a vector; not checked.
    decltype(auto) operator()(int i) const
        requires kIsVector
    {
        return NumCols == 1 ? (*this)(i, 0) : (*this)(0, i);
    }
    decltype(auto) operator()(int i)
        requires kIsVector
    {
        return NumCols == 1 ? (*this)(i, 0) : (*this)(0, i);
    }
    using Base::operator();

    // Every element set to `value` (a view leaves the gaps of its leading dimension alone).
    void Fill(ValueType value)
        requires kWritable
    {
        for (int i = 0; i < this->Rows(); ++i)
            for (int j = 0; j < this->Cols(); ++j) Element(i, j) = value;
    }
    // Every element set to zero.
    void SetZero()
        requires kWritable
    {
        Fill(ValueType());
    }

    // View of the rows x cols block from (i, j); not checked.
    BlockView<Scalar> Block(int i, int j, int rows, int cols)
        requires(!Base::kIsView)
    {
        return SubView<BlockView<Scalar>>(i, j, rows, cols);
    }
    BlockView<ConstScalar> Block(int i, int j, int rows, int cols) const {
        return SubView<BlockView<ConstScalar>>(i, j, rows, cols);
    }
    // View of the R x C block from (i, j), sizes fixed by the type.
    template <int R, int C>
    Matrix<Scalar, R, C, Dir, krylov::Ownership::View, kSubViewLeadingDim> Block(int i, int j)
        requires(!Base::kIsView)
    {
        return SubView<Matrix<Scalar, R, C, Dir, krylov::Ownership::View, kSubViewLeadingDim>>(i, j, R, C);
    }
    template <int R, int C>
    Matrix<ConstScalar, R, C, Dir, krylov::Ownership::View, kSubViewLeadingDim> Block(int i, int j) const {
        return SubView<Matrix<ConstScalar, R, C, Dir, krylov::Ownership::View, kSubViewLeadingDim>>(i, j, R, C);
    }
    // View of column j.
    ColView<Scalar> Col(int j)
        requires(!Base::kIsView)
    {
        return SubView<ColView<Scalar>>(0, j, this->Rows(), 1);
    }
    ColView<ConstScalar> Col(int j) const { return SubView<ColView<ConstScalar>>(0, j, this->Rows(), 1); }
    // View of row i.
    RowView<Scalar> Row(int i)
        requires(!Base::kIsView)
    {
        return SubView<RowView<Scalar>>(i, 0, 1, this->Cols());
    }
    RowView<ConstScalar> Row(int i) const { return SubView<RowView<ConstScalar>>(i, 0, 1, this->Cols()); }
    // View of elements i .. i + size - 1 of a column vector.
    SegmentView<Scalar> Segment(int i, int size)
        requires(!Base::kIsView && NumCols == 1)
    {
        return SubView<SegmentView<Scalar>>(i, 0, size, 1);
    }
    SegmentView<ConstScalar> Segment(int i, int size) const
        requires(NumCols == 1)
    {
        return SubView<SegmentView<ConstScalar>>(i, 0, size, 1);
    }
    // View of the transposed matrix: the same elements read in the other direction.
    TransposedView<Scalar> Transposed()
        requires(!Base::kIsView)
    {
        return MakeView<TransposedView<Scalar>>(TransposedArgs());
    }
    TransposedView<ConstScalar> Transposed() const { return MakeView<TransposedView<ConstScalar>>(TransposedArgs()); }
    // View of the whole matrix.
    WholeView<Scalar> AsView()
        requires(!Base::kIsView)
    {
        return SubView<WholeView<Scalar>>(0, 0, this->Rows(), this->Cols());
    }
    WholeView<ConstScalar> AsView() const { return SubView<WholeView<ConstScalar>>(0, 0, this->Rows(), this->Cols()); }
    // Read-only view of the whole matrix.
    WholeView<const ValueType> AsConstView() const {
        return SubView<WholeView<const ValueType>>(0, 0, this->Rows(), this->Cols());
    }

private:
    template <typename, int, int, krylov::Direction, krylov::Ownership, int>
    friend class Matrix;

    struct Tag {};
    struct ViewArgs {
        Scalar* first;
        int rows;
        int cols;
        int leadingDim;
    };

    template <typename V>
    Matrix(const V& A, Allocator* allocator, Tag) {
        using VT = details::ExprTraits<V>;
        if constexpr (kDynamicOwner) this->_storage.allocator = allocator ? allocator : GetDefaultAllocator();
        this->SetSizes(A.Rows(), A.Cols());
        if constexpr (kDynamicOwner) {
            if (NumElements() != 0) this->_storage.Allocate(NumElements());
        }
        bool consistent = true;
        if constexpr (NumRows != -1 && VT::kRows != NumRows) {
            consistent = consistent && this->Rows() == A.Rows();
            TAVIK_ASSERT(this->Rows() == A.Rows(), "Inconsistent number of rows");
        }
        if constexpr (NumCols != -1 && VT::kCols != NumCols) {
            consistent = consistent && this->Cols() == A.Cols();
            TAVIK_ASSERT(this->Cols() == A.Cols(), "Inconsistent number of columns");
        }
        // a value of another shape is never read out of bounds
        if (!consistent) {
            SetZero();
        } else if constexpr (details::kIsFixedInnerProduct<V>) {
            details::EvaluateFixedInnerProduct(details::MakeWriteAccessor(*this), A,
                                               details::IntOrEmpty<NumRows != -1 ? NumRows : VT::kRows>(this->Rows()),
                                               details::IntOrEmpty<NumCols != -1 ? NumCols : VT::kCols>(this->Cols()));
        } else {
            Evaluate<details::DestOp::Store>(A);
        }
    }

    uint64_t NumElements() const { return uint64_t(this->Rows()) * uint64_t(this->Cols()); }

    // The element (i, j) for writing, also of a view.
    ValueType& Element(int i, int j) const { return const_cast<ValueType&>(static_cast<const Base&>(*this)(i, j)); }

    // Copies the elements of a matrix of the same type and shape in storage order.
    void CopyElementsFrom(const Matrix& other) {
        // a moved-from source holds sizes without a buffer
        if (NumElements() != 0 && other.data()) std::memcpy(this->data(), other.data(), NumElements() * sizeof(ValueType));
    }

    // this (op)= value, this having the value's shape. Packed copies of the same direction are
    // one block copy; everything else goes through the expression evaluation.
    template <details::DestOp Op, typename V>
    void Evaluate(const V& value) {
        using VT = details::ExprTraits<V>;
        constexpr int kR = NumRows != -1 ? NumRows : VT::kRows;
        constexpr int kC = NumCols != -1 ? NumCols : VT::kCols;
        if constexpr (Op == details::DestOp::Store && details::kIsDenseMatrix<V>) {
            if constexpr (LeadDim == 0 && V::kLeadingDim == 0 && V::kDirection == Dir) {
                if (NumElements() != 0 && value.data() != this->data())
                    std::memmove(Element0(), value.data(), NumElements() * sizeof(ValueType));
                return;
            }
        }
        details::EvaluateInto<Op>(details::MakeWriteAccessor(*this), value, details::IntOrEmpty<kR>(this->Rows()),
                                  details::IntOrEmpty<kC>(this->Cols()), details::Multiplier<void>());
    }

    ValueType* Element0() const { return const_cast<ValueType*>(static_cast<const Base&>(*this).data()); }

    ViewArgs TransposedArgs() const { return {Element0(), this->Cols(), this->Rows(), this->LeadingDimension()}; }

    template <typename ViewT>
    static ViewT MakeView(ViewArgs args) {
        if constexpr (ViewT::kLeadingDim == -1) return ViewT(args.first, args.rows, args.cols, args.leadingDim);
        else return ViewT(args.first, args.rows, args.cols);
    }

    template <typename ViewT>
    ViewT SubView(int i, int j, int rows, int cols) const {
        return MakeView<ViewT>({Element0() + this->Offset(i, j), rows, cols, this->LeadingDimension()});
    }
};

// Column k of the result is the dot product of column k of A (N x K) with x (N rows): A
// transposed times x, on the default allocator; an empty vector for K = 0.
Matrix<float, -1, 1> Dot(Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> A,
                         Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> x);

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
