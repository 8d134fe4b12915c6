/*
 * Exercises the matrix type itself: object layout, buffer handling, copies and moves, views,
 * checked conversions and assignment. Counting allocators record requests and releases, so the
 * tests can state exactly when a buffer is taken, kept, handed over or freed; they are usually
 * cleared right before the step under test. A typed suite repeats the addressing and copy tests
 * over a list of scalar types, shapes and storage orders with Eigen as the reference. Matrices are
 * declared after the allocators they use, so they are destroyed first.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "linear_algebra/matrix_test_support.h"
#include "support/assert_capture.h"
#include "support/counting_allocator.h"

namespace tavik {
namespace matrix_fwd_test {

using krylov::Direction;
using krylov::Ownership;
using test::Alloc;
using test::AllocatorCall;
using test::CountingAllocator;
using test::Dealloc;

using VectorXf = Matrix<float, -1, 1, Direction::ColMajor, Ownership::Owner, 0>;
using MatrixXf = Matrix<float, -1, -1>;
using RowMatrixXd = Matrix<double, -1, -1, Direction::RowMajor>;

// A vector of `values` on `allocator`.
VectorXf Vector(std::vector<float> values, Allocator* allocator) {
    // Constructing from an empty matrix with an allocator makes no request, so the one request for
    // a nonempty vector comes from Resize, for 4 bytes per value.
    VectorXf vector(VectorXf(), allocator);
    vector.Resize(int(values.size()), 1);
    for (size_t i = 0; i < values.size(); ++i) vector(int(i), 0) = values[i];
    // The local is returned by move or elision, so the caller gets this buffer and this allocator.
    return vector;
}

std::vector<float> Values(const VectorXf& vector) { return {vector.data(), vector.data() + vector.Rows()}; }

TEST(Matrix, VectorLayoutIsRowCountThenStorage) {
    // row count (int, padded), then {data, count, allocator}
    static_assert(sizeof(VectorXf) == 32);
    static_assert(alignof(VectorXf) == 8);
    // Two run-time sizes of 4 bytes each fill the 8 bytes that the vector uses for one size and
    // padding, so both types take 8 + 3 * 8 = 32 bytes.
    static_assert(sizeof(MatrixXf) == 32);
    static_assert(std::is_base_of_v<NewMatrix, VectorXf>);
    static_assert(std::is_base_of_v<krylov::BaseMatrix<float, -1, 1, Direction::ColMajor, Ownership::Owner, 0>, VectorXf>);
    static_assert(VectorXf::kIsOwner && !VectorXf::kIsCuda);

    const VectorXf vector;
    EXPECT_EQ(vector.Rows(), 0);
    EXPECT_EQ(vector.Cols(), 1);
    EXPECT_EQ(vector.data(), nullptr);
    EXPECT_EQ(vector.GetAllocator(), GetDefaultAllocator());
    int rows;
    // Copying the first bytes of the object checks that the row count sits at offset 0, ahead of
    // the storage.
    std::memcpy(&rows, &vector, sizeof(rows));
    EXPECT_EQ(rows, 0);
}

TEST(Matrix, ResizeReplacesTheBufferOnlyWhenTheCountChanges) {
    CountingAllocator allocator;
    MatrixXf matrix(MatrixXf(), &allocator);
    EXPECT_TRUE(allocator.Calls().empty());

    const struct {
        int rows;
        int cols;
        // Calls expected during this step alone, as bytes and alignment, in order. Going from 3 x
        // 2 to 2 x 2 first frees 6 * 4 = 24 bytes and then requests 4 * 4 = 16, so the old and the
        // new buffer are not live together.
        std::vector<AllocatorCall> calls;
    } steps[] = {
        {2, 3, {Alloc(24, 4)}},
        {2, 3, {}},
        {3, 2, {}},  // same count: buffer and values stay
        {2, 2, {Dealloc(24, 4), Alloc(16, 4)}},
        {0, 5, {Dealloc(16, 4), Alloc(0, 4)}},  // a request also for no elements
        {0, 7, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.rows << "x" << step.cols);
        allocator.ClearCalls();
        matrix.Resize(step.rows, step.cols);
        EXPECT_EQ(allocator.Calls(), step.calls);
        EXPECT_EQ(matrix.Rows(), step.rows);
        EXPECT_EQ(matrix.Cols(), step.cols);
        // This also holds for the sizes without elements: the pointer returned for the request of
        // 0 bytes is kept.
        EXPECT_NE(matrix.data(), nullptr);
    }
}

TEST(Matrix, ResizeWithTheSameCountKeepsTheValues) {
    MatrixXf matrix;
    matrix.Resize(2, 3);
    for (int k = 0; k < 6; ++k) matrix.data()[k] = float(k);
    const float* buffer = matrix.data();
    matrix.Resize(3, 2);
    // Just the sizes change from 2 x 3 to 3 x 2. The values stay in memory order, so the same
    // number may now belong to another row and column.
    EXPECT_EQ(matrix.data(), buffer);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(matrix.data()[k], float(k));
}

TEST(Matrix, ResizeKeepsTheSizesTheTypeFixes) {
    Matrix<float, 3, -1> panel;
    EXPECT_EQ(panel.Rows(), 3);
    EXPECT_EQ(panel.Cols(), 0);
    // The requested 4 rows are ignored because the type fixes 3, while the column count is taken
    // from the call.
    panel.Resize(4, 5);
    EXPECT_EQ(panel.Rows(), 3);
    EXPECT_EQ(panel.Cols(), 5);
}

TEST(Matrix, ElementsFollowTheStorageOrder) {
    MatrixXf columnMajor;
    columnMajor.Resize(2, 3);
    RowMatrixXd rowMajor;
    rowMajor.Resize(2, 3);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The value 10 i + j names its own position, so the storage dumps below can be read
            // directly: 12 is the element in row 1, column 2.
            columnMajor(i, j) = float(10 * i + j);
            rowMajor(i, j) = double(10 * i + j);
        }
    }
    EXPECT_EQ(columnMajor.LeadingDimension(), 2);
    EXPECT_EQ(rowMajor.LeadingDimension(), 3);
    // Column-major storage puts element (i, j) at i + 2 j, so the value 10 from (1, 0) comes
    // second and 2 from (0, 2) comes fifth.
    EXPECT_EQ(std::vector<float>(columnMajor.data(), columnMajor.data() + 6), (std::vector<float>{0, 10, 1, 11, 2, 12}));
    EXPECT_EQ(std::vector<double>(rowMajor.data(), rowMajor.data() + 6), (std::vector<double>{0, 1, 2, 10, 11, 12}));
}

TEST(Matrix, CopiesKeepTheSourceAllocatorOrTakeTheGivenOne) {
    CountingAllocator source;
    CountingAllocator other;
    const VectorXf vector = Vector({1.5f, 2, -3}, &source);

    source.ClearCalls();
    const VectorXf copy(vector);
    EXPECT_EQ(copy.GetAllocator(), &source);
    EXPECT_EQ(source.Calls(), std::vector<AllocatorCall>{Alloc(12, 4)});
    EXPECT_NE(copy.data(), vector.data());
    EXPECT_EQ(Values(copy), Values(vector));

    // Despite the name this is a copy: the source is an lvalue and keeps its buffer, and the new
    // buffer comes from the given allocator.
    const VectorXf moved(vector, &other);
    EXPECT_EQ(moved.GetAllocator(), &other);
    EXPECT_EQ(other.Calls(), std::vector<AllocatorCall>{Alloc(12, 4)});
    EXPECT_EQ(Values(moved), Values(vector));

    // A null allocator selects the default one; the allocator of the source is not inherited in
    // this form.
    const VectorXf onDefault(vector, nullptr);
    EXPECT_EQ(onDefault.GetAllocator(), GetDefaultAllocator());

    // an empty source: the copy constructor asks for a buffer, the allocator form does not
    const VectorXf empty(VectorXf(), &source);
    source.ClearCalls();
    const VectorXf emptyCopy(empty);
    EXPECT_EQ(source.Calls(), std::vector<AllocatorCall>{Alloc(0, 4)});
    other.ClearCalls();
    const VectorXf emptyOnOther(empty, &other);
    EXPECT_TRUE(other.Calls().empty());
    EXPECT_EQ(emptyOnOther.data(), nullptr);
}

TEST(Matrix, MoveConstructionTakesTheBuffer) {
    CountingAllocator allocator;
    VectorXf source = Vector({1, 2}, &allocator);
    const float* buffer = source.data();
    allocator.ClearCalls();
    const VectorXf target(std::move(source));
    EXPECT_TRUE(allocator.Calls().empty());
    EXPECT_EQ(target.data(), buffer);
    EXPECT_EQ(target.GetAllocator(), &allocator);
    // After the move the sizes and the buffer disagree: two rows remain but the pointer is null.
    // Code that goes by the element count alone would take this matrix for a filled one.
    EXPECT_EQ(source.data(), nullptr);
    EXPECT_EQ(source.Rows(), 2);  // sizes stay with the moved-from matrix
}

TEST(Matrix, MoveAssignmentMovesBetweenEqualAllocatorsAndCopiesOtherwise) {
    CountingAllocator shared;
    CountingAllocator other;
    VectorXf source = Vector({1, 2, 3}, &shared);
    VectorXf sameAllocator = Vector({9}, &shared);
    const float* buffer = source.data();
    shared.ClearCalls();
    sameAllocator = std::move(source);
    // With equal allocators the target releases its own 4 bytes and takes the pointer of the
    // source, so no request is made.
    EXPECT_EQ(shared.Calls(), std::vector<AllocatorCall>{Dealloc(4, 4)});
    EXPECT_EQ(sameAllocator.data(), buffer);
    EXPECT_EQ(source.data(), nullptr);
    EXPECT_EQ(source.Rows(), 3);

    VectorXf foreign = Vector({4, 5}, &other);
    VectorXf otherAllocator = Vector({7, 7}, &shared);
    // The next assignment crosses allocators. A buffer has to go back to the allocator it came
    // from, so the target cannot take the foreign pointer and copies the values, which leaves the
    // source intact.
    const float* ownBuffer = otherAllocator.data();
    shared.ClearCalls();
    otherAllocator = std::move(foreign);
    EXPECT_TRUE(shared.Calls().empty());  // same count: the own buffer is refilled
    EXPECT_EQ(otherAllocator.data(), ownBuffer);
    EXPECT_EQ(otherAllocator.GetAllocator(), &shared);
    EXPECT_EQ(Values(otherAllocator), (std::vector<float>{4, 5}));
    EXPECT_EQ(Values(foreign), (std::vector<float>{4, 5}));

    VectorXf& self = otherAllocator;
    // The target is its own source here, so releasing its buffer or clearing the source pointer
    // would lose the values.
    otherAllocator = std::move(self);
    EXPECT_EQ(Values(otherAllocator), (std::vector<float>{4, 5}));
}

TEST(Matrix, CopyAssignmentTakesTheShapeAndKeepsTheAllocator) {
    CountingAllocator mine;
    CountingAllocator theirs;
    VectorXf target = Vector({1, 2}, &mine);
    const VectorXf source = Vector({3, 4, 5}, &theirs);
    mine.ClearCalls();
    target = source;
    // The counts differ, so 2 * 4 = 8 bytes are freed before 3 * 4 = 12 are requested. Both calls
    // go to the target's allocator, not to the source's.
    EXPECT_EQ(mine.Calls(), (std::vector<AllocatorCall>{Dealloc(8, 4), Alloc(12, 4)}));
    EXPECT_EQ(target.GetAllocator(), &mine);
    EXPECT_EQ(Values(target), Values(source));

    const VectorXf& self = target;
    target = self;
    EXPECT_EQ(Values(target), Values(source));
}

TEST(Matrix, FailedRequestsLeaveNothingHalfBuilt) {
    CountingAllocator allocator;
    VectorXf vector = Vector({1, 2, 3}, &allocator);
    allocator.FailNextRequests(1);
    EXPECT_THROW(vector.Resize(5, 1), std::bad_alloc);
    // Resize gives the old buffer back before it asks for the new one, so a failed request loses
    // the old values. The matrix must then be a consistent empty one and not keep a stale row
    // count or pointer.
    EXPECT_EQ(vector.Rows(), 0);
    EXPECT_EQ(vector.data(), nullptr);
    EXPECT_EQ(allocator.NumLiveBlocks(), 0u);

    const VectorXf source = Vector({1}, &allocator);
    allocator.FailNextRequests(1);
    EXPECT_THROW(VectorXf copy(source), std::bad_alloc);
    // The remaining block belongs to the source; the failed copy added none.
    EXPECT_EQ(allocator.NumLiveBlocks(), 1u);
}


// ---------------------------------------------------------------------------------------------
// Every shape, storage order, ownership and leading dimension, against Eigen.

template <typename T, int R, int C, Direction D>
struct Shape {
    using Scalar = T;
    static constexpr int kRows = R;
    static constexpr int kCols = C;
    static constexpr Direction kDir = D;
    // sizes used for run-time dimensions
    static constexpr int kUsedRows = R > 0 ? R : 7;
    // Run-time columns become 5 and run-time rows 7. The two differ, so swapped dimensions cannot
    // go unnoticed where both are run-time sizes.
    static constexpr int kUsedCols = C > 0 ? C : 5;
    // The packed leading dimension is the length of one stored column or row: 7 for a column-major
    // matrix with both sizes at run time, 12 for the row-major 3 x 12 shape.
    static constexpr int kInner = D == Direction::ColMajor ? kUsedRows : kUsedCols;
};

// The fixture holds no state and just carries the shape type into the typed tests.
template <typename S>
class MatrixShapes : public testing::Test {};

using ShapeList = testing::Types<
    Shape<float, -1, -1, Direction::ColMajor>, Shape<float, -1, -1, Direction::RowMajor>,
    Shape<double, -1, -1, Direction::ColMajor>, Shape<double, -1, -1, Direction::RowMajor>,
    Shape<float, -1, 1, Direction::ColMajor>, Shape<double, -1, 1, Direction::ColMajor>,
    Shape<float, 1, -1, Direction::RowMajor>, Shape<float, -1, 3, Direction::RowMajor>,
    Shape<float, -1, 6, Direction::ColMajor>, Shape<float, 6, -1, Direction::ColMajor>,
    Shape<float, 3, -1, Direction::ColMajor>, Shape<double, 4, -1, Direction::ColMajor>,
    Shape<float, 24, -1, Direction::RowMajor>, Shape<float, 3, 3, Direction::ColMajor>,
    Shape<float, 3, 3, Direction::RowMajor>, Shape<double, 4, 4, Direction::ColMajor>,
    Shape<double, 4, 4, Direction::RowMajor>, Shape<float, 12, 12, Direction::ColMajor>,
    Shape<float, 3, 12, Direction::RowMajor>, Shape<float, 6, 1, Direction::ColMajor>>;
TYPED_TEST_SUITE(MatrixShapes, ShapeList);

TYPED_TEST(MatrixShapes, OwnersAndViewsAddressTheSameElements) {
    using S = TypeParam;
    using T = typename S::Scalar;
    constexpr int R = S::kRows, C = S::kCols, rows = S::kUsedRows, cols = S::kUsedCols;
    constexpr Direction D = S::kDir;
    constexpr Direction Other = D == Direction::ColMajor ? Direction::RowMajor : Direction::ColMajor;
    const auto ref = test::Random<T>(rows, cols, 11);

    auto owner = test::Owning<Matrix<T, R, C, D>>(ref);
    EXPECT_EQ(owner.Rows(), rows);
    EXPECT_EQ(owner.Cols(), cols);
    EXPECT_EQ(owner.LeadingDimension(), S::kInner);
    // The stored position is computed here by hand. In a 7 x 5 matrix element (2, 3) lies at 2 + 3
    // * 7 = 23 in column-major order and at 2 * 5 + 3 = 13 in row-major order.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            EXPECT_EQ(owner.data()[D == Direction::ColMajor ? i + j * rows : i * cols + j], ref(i, j));

    // packed views, writable and read-only, made from the pointer or from the matrix
    Matrix<T, R, C, D, Ownership::View, 0> view(owner.data(), rows, cols);
    // The conversion from a writable owner adds const to the scalar and copies nothing, as the
    // equal data pointers below show.
    const Matrix<const T, R, C, D, Ownership::View, 0> constView = owner;
    EXPECT_EQ(view.data(), owner.data());
    EXPECT_EQ(constView.data(), owner.data());
    EXPECT_EQ(test::ToEigen(constView), ref);

    // a strided view with a run-time leading dimension, and one with a fixed one
    test::Backing<T> runTime(rows, cols, S::kInner + 3, D);
    Matrix<T, R, C, D, Ownership::View, -1> strided(runTime.values.data(), rows, cols, S::kInner + 3);
    // Assigning to a view writes the elements it refers to; it does not point the view at the
    // owner's buffer.
    strided = owner;
    EXPECT_EQ(test::ToEigen(strided), ref);
    EXPECT_EQ(runTime.TouchedGaps(), 0);
    test::Backing<T> fixedLd(rows, cols, S::kInner + 2, D);
    // Here the leading dimension is part of the type, so the constructor gets just the pointer and
    // the sizes.
    Matrix<T, R, C, D, Ownership::View, S::kInner + 2> fixedStrided(fixedLd.values.data(), rows, cols);
    fixedStrided = strided;
    EXPECT_EQ(test::ToEigen(fixedStrided), ref);
    EXPECT_EQ(fixedLd.TouchedGaps(), 0);

    // owners of either direction from any of them
    const Matrix<T, R, C, Other> transposedCopy(strided);
    EXPECT_EQ(test::ToEigen(transposedCopy), ref);
    Matrix<T, R, C, D> copy(fixedStrided);
    EXPECT_EQ(test::ToEigen(copy), ref);

    // a view written from the other direction
    test::SetFrom(view, test::EigenMatrix<T>::Zero(rows, cols));
    // The view was set to zero just above, so the owner can equal the reference again only if this
    // assignment writes through to its storage in the right order.
    view = transposedCopy;
    EXPECT_EQ(test::ToEigen(owner), ref);
}

TYPED_TEST(MatrixShapes, CopiesAreDeep) {
    using S = TypeParam;
    using T = typename S::Scalar;
    using M = Matrix<T, S::kRows, S::kCols, S::kDir>;
    const auto ref = test::Random<T>(S::kUsedRows, S::kUsedCols, 3);
    const M a = test::Owning<M>(ref);
    M b(a);
    M c;
    c = a;
    // Writing different values into the two copies shows that neither shares storage with the
    // source, whether made by construction or by assignment.
    b(0, 0) = T(42);
    c(0, 0) = T(43);
    EXPECT_EQ(test::ToEigen(a), ref);
    M moved(std::move(b));
    EXPECT_EQ(moved(0, 0), T(42));
}

TEST(Matrix, FixedSizesTakeNoRoom) {
    // Nine floats take 36 bytes, so a fully fixed matrix stores its elements in the object and has
    // no pointer, sizes or allocator beside them.
    static_assert(sizeof(Matrix<float, 3, 3>) == 36);
    static_assert(sizeof(Matrix<double, 4, 4, Direction::RowMajor>) == 128);
    // All sizes and the leading dimension are in the type, so such a view is just a pointer.
    static_assert(sizeof(Matrix<float const, 3, 3, Direction::RowMajor, Ownership::View, 4>) == sizeof(void*));
    static_assert(sizeof(Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>) == 16);
    // A pointer, two sizes and the leading dimension need 8 + 3 * 4 = 20 bytes, which alignment
    // rounds up to 24.
    static_assert(sizeof(Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, -1>) == 24);
    static_assert(sizeof(Matrix<float, 3, -1>) == 32);
    // Default construction fills the elements of a fixed-size matrix with zeros; the checks for
    // failed conversions below count on this for values that are not copied.
    const Matrix<float, 3, 3> zeros;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(zeros(i, j), 0.0f);
}

TEST(Matrix, FixedLeadingDimensionAddressesABlockOfARowMajorArray) {
    std::vector<float> values(12);
    for (int k = 0; k < 12; ++k) values[k] = float(k);
    const Matrix<float const, 3, 3, Direction::RowMajor, Ownership::View, 4> block(values.data());
    std::vector<float> seen;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) seen.push_back(block(i, j));
    // Row i starts at 4 i, so 3, 7 and 11 are skipped and element (2, 1) is 2 * 4 + 1 = 9.
    EXPECT_EQ(seen, (std::vector<float>{0, 1, 2, 4, 5, 6, 8, 9, 10}));
}

TEST(Matrix, ConvertingRowMajorToColumnMajorTransposesTheStorage) {
    const Matrix<float, -1, -1, Direction::RowMajor> rowMajor{{1, 2, 3}, {4, 5, 6}};
    const MatrixXf columnMajor(rowMajor);
    // The logical matrix stays the same and just its storage order changes: element (0, 2), which
    // is 3, moves from position 2 to position 0 + 2 * 2 = 4.
    EXPECT_EQ(std::vector<float>(columnMajor.data(), columnMajor.data() + 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

TEST(Matrix, NestedRowListsFillRowByRow) {
    const Matrix<float, -1, -1, Direction::RowMajor> m{{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(m.Rows(), 2);
    EXPECT_EQ(m.Cols(), 3);
    EXPECT_EQ(std::vector<float>(m.data(), m.data() + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    const Matrix<double, 2, 2> fixed{{1, 2}, {3, 4}};
    EXPECT_EQ(fixed(1, 0), 3.0);
    const Matrix<bool, -1, -1, Direction::RowMajor> mask{{true, false}, {false, true}};
    EXPECT_TRUE(mask(1, 1));
    EXPECT_FALSE(mask(0, 1));
    // Empty braces select default construction and not a list without rows.
    const MatrixXf empty{};
    EXPECT_EQ(empty.Rows(), 0);
}

TEST(Matrix, ShortRowInANestedListFailsItsCheck) {
    // The capture has to exist before the constructor runs, because it collects the failed check
    // for the test to inspect.
    test::AssertCapture capture;
    const Matrix<float, -1, -1, Direction::RowMajor> m{{1, 2, 3}, {4, 5}};
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    // The expression and the message are compared literally, so rewording the check in the header
    // breaks this test. The path is searched for a part of it, since its beginning depends on
    // where the sources lie.
    EXPECT_EQ(reports[0].expression, "row.size() == this->Cols()");
    EXPECT_EQ(reports[0].message, "Inconsistent number of columns");
    EXPECT_NE(reports[0].file.find("tavik_core/include/tavik_core/linear_algebra/base_tools"), std::string::npos);
    // execution went on: the missing value is zero, nothing beyond the row was read
    EXPECT_EQ(m(1, 2), 0.0f);
    EXPECT_EQ(m(1, 1), 5.0f);
}

TEST(Matrix, ConversionToAFixedSizeOfAnotherShapeFailsItsCheck) {
    std::vector<float> values(20, 1.0f);
    const Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, 0> view(values.data(), 4, 5);
    test::AssertCapture capture;
    // The run-time column count takes the 5 of the source, while the fixed 3 rows conflict with
    // its 4, so exactly one check fails.
    const Matrix<float, 3, -1> panel(view);
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].expression, "this->Rows() == A.Rows()");
    EXPECT_EQ(reports[0].message, "Inconsistent number of rows");
    EXPECT_NE(reports[0].file.find("tavik_core/include/tavik_core/linear_algebra/matrix_fwd"), std::string::npos);
    // nothing of the 4 x 5 source was read into the 3 x 5 matrix
    EXPECT_EQ(panel.Cols(), 5);
    // The last element is still zero although each source value is 1, which shows that the copy
    // was skipped after the failed check.
    EXPECT_EQ(panel(2, 4), 0.0f);

    test::AssertCapture columns;
    const Matrix<float, 3, 3, Direction::RowMajor> square(view);
    // A 3 x 3 target conflicts with the 4 x 5 source in both dimensions. The row check reports
    // first, so the column check is at index 1.
    ASSERT_EQ(columns.Reports().size(), 2u);
    EXPECT_EQ(columns.Reports()[1].expression, "this->Cols() == A.Cols()");
    EXPECT_EQ(columns.Reports()[1].message, "Inconsistent number of columns");
    EXPECT_EQ(square(2, 2), 0.0f);
}

TEST(Matrix, EmptyMatricesHoldNoBuffer) {
    CountingAllocator allocator;
    MatrixXf empty(MatrixXf(), &allocator);
    // Changing 0 x 0 to 0 x 4 updates the sizes but not the element count, which is what decides
    // whether a buffer is requested.
    empty.Resize(0, 4);  // the element count stays 0: no request
    EXPECT_TRUE(allocator.Calls().empty());
    EXPECT_EQ(empty.data(), nullptr);
    const MatrixXf copy(empty);  // the copy asks for its 0 elements
    EXPECT_EQ(allocator.Calls(), std::vector<AllocatorCall>{Alloc(0, 4)});
    EXPECT_EQ(copy.Cols(), 4);
    EXPECT_EQ(copy.Rows(), 0);
    // converted from an empty value of another type: no buffer at all
    const MatrixXf converted(Matrix<float, -1, -1, Direction::RowMajor>(), &allocator);
    EXPECT_EQ(converted.data(), nullptr);
    // The count is still 1 because of the copy above; the conversion added no call.
    EXPECT_EQ(allocator.Calls().size(), 1u);
}

TEST(Matrix, FailedConversionReleasesWhatItTook) {
    CountingAllocator allocator;
    const MatrixXf a = test::Owning<MatrixXf>(test::Random<float>(3, 3, 1));
    allocator.FailNextRequests(1);
    EXPECT_THROW(MatrixXf sum(a + a, &allocator), std::bad_alloc);
    // The operand lives on the default allocator, so this counter sees nothing but the result
    // under construction.
    EXPECT_EQ(allocator.NumLiveBlocks(), 0u);
    const MatrixXf sum(a + a, &allocator);
    // The same conversion succeeds afterwards, and the one live block is the buffer of the result.
    EXPECT_EQ(allocator.NumLiveBlocks(), 1u);
}

TEST(Matrix, ResetReturnsToTheDefaultAllocator) {
    CountingAllocator allocator;
    VectorXf vector = Vector({1, 2, 3}, &allocator);
    const std::vector<float> values{4, 5};
    const Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0> view(values.data(), 2);
    // Unlike assignment, which keeps the target's allocator, Reset gives the old buffer back and
    // stores the new value on the default allocator.
    vector.Reset(view);
    EXPECT_EQ(vector.GetAllocator(), GetDefaultAllocator());
    EXPECT_EQ(allocator.NumLiveBlocks(), 0u);
    EXPECT_EQ(Values(vector), values);
    // the new value may read the old one
    vector.Reset(vector.Segment(1, 1));
    // The vector held 4 and 5, and the segment of length 1 from index 1 names the 5 in its own
    // buffer. That buffer must therefore stay alive until the new value has been built.
    EXPECT_EQ(Values(vector), std::vector<float>{5});
}

TEST(Matrix, ViewsOfViewsAgreeWithEigenBlocks) {
    const auto ref = test::Random<double>(9, 8, 5);
    auto m = test::Owning<Matrix<double, -1, -1, Direction::RowMajor>>(ref);
    auto block = m.Block(1, 2, 6, 5);
    EXPECT_EQ(test::ToEigen(block), ref.block(1, 2, 6, 5));
    const auto inner = block.Block(2, 1, 3, 3);
    // Offsets of nested blocks add up: row 1 + 2 = 3 and column 2 + 1 = 3 of the full matrix.
    EXPECT_EQ(test::ToEigen(inner), ref.block(3, 3, 3, 3));
    EXPECT_EQ(test::ToEigen(inner.Transposed()), ref.block(3, 3, 3, 3).transpose());
    // Column 4 of the block is column 2 + 4 = 6 of the matrix, over rows 1 to 6.
    EXPECT_EQ(test::ToEigen(block.Col(4)), ref.block(1, 6, 6, 1));
    EXPECT_EQ(test::ToEigen(block.Row(5)), ref.block(6, 2, 1, 5));
    EXPECT_EQ(test::ToEigen(m.Transposed().Block(1, 2, 3, 4)), ref.transpose().block(1, 2, 3, 4));
    const auto fixed = m.Block<3, 3>(4, 4);
    // The block sizes are fixed, but the distance between rows comes from the matrix, whose column
    // count is known only at run time.
    static_assert(decltype(fixed)::kLeadingDim == -1);
    EXPECT_EQ(test::ToEigen(fixed), ref.block(4, 4, 3, 3));

    // writes through a view of a view reach the matrix and nothing else
    auto expected = ref;
    block.Block(0, 0, 2, 2).SetZero();
    expected.block(1, 2, 2, 2).setZero();
    // Column 1 of the block is column 3 of the matrix and overlaps the 2 x 2 part zeroed before.
    // The expected matrix has to be changed in the same order, or the two shared elements would
    // differ.
    block.Col(1).Fill(7.0);
    expected.block(1, 3, 6, 1).setConstant(7.0);
    EXPECT_EQ(test::ToEigen(m), expected);

    // a fixed-size matrix's blocks have a fixed leading dimension
    Matrix<float, 4, 4> square;
    auto corner = square.Block<3, 3>(1, 1);
    static_assert(decltype(corner)::kLeadingDim == 4);
    corner(0, 0) = 1.0f;
    EXPECT_EQ(square(1, 1), 1.0f);
}

TEST(Matrix, ViewConversionsKeepConstCorrectness) {
    using View = Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, 0>;
    using ConstView = Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0>;
    using Strided = Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, -1>;
    static_assert(std::is_constructible_v<View, MatrixXf&>);
    // A writable view of a const matrix would let callers change it, so that conversion must not
    // compile, while the read-only view below accepts the same source.
    static_assert(!std::is_constructible_v<View, const MatrixXf&>);
    static_assert(std::is_constructible_v<ConstView, const MatrixXf&>);
    static_assert(!std::is_constructible_v<ConstView, MatrixXf>);  // a view of a temporary would dangle
    static_assert(std::is_constructible_v<ConstView, View>);
    static_assert(!std::is_constructible_v<View, ConstView>);
    static_assert(std::is_constructible_v<Strided, View>);
    static_assert(!std::is_constructible_v<View, Strided>);  // a strided view is not packed
    static_assert(!std::is_constructible_v<View, Matrix<float, -1, -1, Direction::RowMajor>&>);
    static_assert(!std::is_constructible_v<View, Matrix<double, -1, -1>&>);
    static_assert(!std::is_assignable_v<ConstView&, ConstView>);  // read-only
    // Assignment to a view copies elements, so a const matrix is a valid source although no
    // writable view can be made from it.
    static_assert(std::is_assignable_v<View&, const MatrixXf&>);
}

// ---------------------------------------------------------------------------------------------
// Assignment.

TEST(MatrixAssignment, OwnersTakeTheShapeAndKeepTheirBufferForTheSameCount) {
    CountingAllocator allocator;
    MatrixXf d(MatrixXf(), &allocator);
    // The 2 x 6 buffer has 12 elements, as many as the 3 x 4 product assigned below, so the
    // assignment can change the shape without a request.
    d.Resize(2, 6);
    const float* buffer = d.data();
    const auto a = test::Random<float>(3, 5, 1);
    const auto b = test::Random<float>(5, 4, 2);
    const MatrixXf A = test::Owning<MatrixXf>(a);
    const MatrixXf B = test::Owning<MatrixXf>(b);
    allocator.ClearCalls();
    d = A * B;
    EXPECT_TRUE(allocator.Calls().empty());
    EXPECT_EQ(d.data(), buffer);
    EXPECT_EQ(d.Rows(), 3);
    EXPECT_EQ(d.Cols(), 4);
    // a coefficient-wise reference: eigen's blocked product would be the costliest code here to compile
    const test::EigenMatrix<float> product = a.lazyProduct(b);
    EXPECT_LT(test::MaxDiff(test::ToEigen(d), product), 1e-5);

    const float one = 2.5f;
    VectorXf v(VectorXf(), &allocator);
    // A 1 x 1 view fits a column vector, which takes one row from it.
    v = Matrix<const float, 1, 1, Direction::ColMajor, Ownership::View, 0>(&one);
    EXPECT_EQ(Values(v), std::vector<float>{2.5f});
}

TEST(MatrixAssignment, ElementWiseValuesMayNameTheDestination) {
    const auto x = test::Random<float>(19, 1, 7);
    const auto b = test::Random<float>(19, 1, 8);
    VectorXf y = test::Owning<VectorXf>(x);
    const VectorXf X = test::Owning<VectorXf>(x);
    const VectorXf B = test::Owning<VectorXf>(b);
    // Element i of the result depends just on element i of the operands, so reading and writing
    // the same vector in one pass is harmless. The sum x + x is exact, which permits the equality
    // check.
    y = y + X;
    EXPECT_EQ(test::ToEigen(y), (x + x).eval());
    // Here y(i) is exactly 2 x(i), because doubling these floats does not round. The new value
    // therefore has a single rounding, and the comparison with std::fma can be exact.
    y = 2.0f * y - B;
    // 2 x y - b is one fused multiply-add per element
    for (int i = 0; i < 19; ++i) EXPECT_EQ(y(i), std::fma(2.0f, 2.0f * x(i), -b(i)));
}

TEST(MatrixAssignment, ViewsWriteTheirOwnElements) {
    const auto a = test::Random<float>(5, 4, 21);
    const auto b = test::Random<float>(5, 4, 22);
    const MatrixXf A = test::Owning<MatrixXf>(a);
    const Matrix<float, -1, -1, Direction::RowMajor> B = test::Owning<Matrix<float, -1, -1, Direction::RowMajor>>(b);
    // Each column has 5 used elements in a stride of 9, so 4 elements per column must stay
    // untouched through the three writes below.
    test::Backing<float> backing(5, 4, 9, Direction::ColMajor);
    Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, -1> view(backing.values.data(), 5, 4, 9);
    view = A + A;
    EXPECT_EQ(test::ToEigen(view), (a + a).eval());
    view += B;  // mixed directions walk element by element
    // The view holds a + a without rounding error, so adding b rounds once on both sides and the
    // results match bit for bit.
    EXPECT_EQ(test::ToEigen(view), (a + a + b).eval());
    view -= A;
    // Taking a away again rounds once more than computing a + b directly, so a small tolerance
    // replaces equality here.
    EXPECT_LT(test::MaxDiff(test::ToEigen(view), a + b), 1e-6);
    EXPECT_EQ(backing.TouchedGaps(), 0);

    // operator+= of 0 x v leaves the view unchanged
    std::vector<float> values{1, 2, 3};
    Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0> v(values.data(), 3);
    const VectorXf w = Vector({4, 5, 6}, GetDefaultAllocator());
    v += 0.0f * w;
    // The view refers to this vector, so the check reads the storage itself.
    EXPECT_EQ(values, (std::vector<float>{1, 2, 3}));
}

TEST(MatrixAssignment, ExpressionsConstructMatrices) {
    CountingAllocator allocator;
    const auto a = test::Random<double>(6, 3, 31);
    const auto b = test::Random<double>(6, 3, 32);
    const Matrix<double, -1, -1> A = test::Owning<Matrix<double, -1, -1>>(a);
    const Matrix<double, -1, -1, Direction::RowMajor> B = test::Owning<Matrix<double, -1, -1, Direction::RowMajor>>(b);
    const Matrix<double, -1, -1, Direction::RowMajor> sum = A - 0.5 * B;
    EXPECT_LT(test::MaxDiff(test::ToEigen(sum), a - 0.5 * b), 1e-15);
    const Matrix<double, -1, -1> onAllocator(A + A, &allocator);
    EXPECT_EQ(onAllocator.GetAllocator(), &allocator);
    // A single request of 18 doubles, 144 bytes, shows that the sum is written straight into the
    // final buffer, with no intermediate matrix on this allocator.
    EXPECT_EQ(allocator.Calls(), std::vector<AllocatorCall>{Alloc(6 * 3 * 8, 8)});
    EXPECT_EQ(test::ToEigen(onAllocator), (a + a).eval());
}

// A moved-from matrix keeps its sizes without a buffer; assigning into it must give it one again,
// which std::swap across allocators depends on.
TEST(Matrix, AssigningIntoAMovedFromMatrixGivesItABuffer) {
    CountingAllocator first;
    CountingAllocator second;
    VectorXf a = Vector({1, 2, 3}, &first);
    VectorXf b = Vector({4, 5, 6}, &second);
    // The swap first moves a into a temporary, which leaves a with 3 rows and no buffer. The next
    // step copies b into a, as the allocators differ; the counts match, yet a needs a new buffer.
    // Values change places while each matrix keeps its allocator.
    std::swap(a, b);
    EXPECT_EQ(a.GetAllocator(), &first);
    EXPECT_EQ(b.GetAllocator(), &second);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a(i), float(4 + i));
        EXPECT_EQ(b(i), float(1 + i));
    }

    VectorXf source = Vector({7, 8}, &first);
    VectorXf moved = std::move(source);
    // The same state reached through copy assignment: the source still reports 2 rows but has no
    // buffer, so matching counts must not be taken as a sign that there is memory to write to.
    source = moved;
    EXPECT_EQ(source(0), 7.f);
    EXPECT_EQ(source(1), 8.f);
}

}  // namespace matrix_fwd_test
}  // namespace tavik
