#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/counting_allocator.h"

namespace tavik {
namespace {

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
    VectorXf vector(VectorXf(), allocator);
    vector.Resize(int(values.size()), 1);
    for (size_t i = 0; i < values.size(); ++i) vector(int(i), 0) = values[i];
    return vector;
}

std::vector<float> Values(const VectorXf& vector) { return {vector.data(), vector.data() + vector.Rows()}; }

TEST(Matrix, VectorLayoutIsRowCountThenStorage) {
    // row count (int, padded), then {data, count, allocator}
    static_assert(sizeof(VectorXf) == 32);
    static_assert(alignof(VectorXf) == 8);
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
        EXPECT_NE(matrix.data(), nullptr);
    }
}

TEST(Matrix, ResizeWithTheSameCountKeepsTheValues) {
    MatrixXf matrix;
    matrix.Resize(2, 3);
    for (int k = 0; k < 6; ++k) matrix.data()[k] = float(k);
    const float* buffer = matrix.data();
    matrix.Resize(3, 2);
    EXPECT_EQ(matrix.data(), buffer);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(matrix.data()[k], float(k));
}

TEST(Matrix, ResizeKeepsTheSizesTheTypeFixes) {
    Matrix<float, 3, -1> panel;
    EXPECT_EQ(panel.Rows(), 3);
    EXPECT_EQ(panel.Cols(), 0);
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
            columnMajor(i, j) = float(10 * i + j);
            rowMajor(i, j) = double(10 * i + j);
        }
    }
    EXPECT_EQ(columnMajor.LeadingDimension(), 2);
    EXPECT_EQ(rowMajor.LeadingDimension(), 3);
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

    const VectorXf moved(vector, &other);
    EXPECT_EQ(moved.GetAllocator(), &other);
    EXPECT_EQ(other.Calls(), std::vector<AllocatorCall>{Alloc(12, 4)});
    EXPECT_EQ(Values(moved), Values(vector));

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
    EXPECT_EQ(shared.Calls(), std::vector<AllocatorCall>{Dealloc(4, 4)});
    EXPECT_EQ(sameAllocator.data(), buffer);
    EXPECT_EQ(source.data(), nullptr);
    EXPECT_EQ(source.Rows(), 3);

    VectorXf foreign = Vector({4, 5}, &other);
    VectorXf otherAllocator = Vector({7, 7}, &shared);
    const float* ownBuffer = otherAllocator.data();
    shared.ClearCalls();
    otherAllocator = std::move(foreign);
    EXPECT_TRUE(shared.Calls().empty());  // same count: the own buffer is refilled
    EXPECT_EQ(otherAllocator.data(), ownBuffer);
    EXPECT_EQ(otherAllocator.GetAllocator(), &shared);
    EXPECT_EQ(Values(otherAllocator), (std::vector<float>{4, 5}));
    EXPECT_EQ(Values(foreign), (std::vector<float>{4, 5}));

    VectorXf& self = otherAllocator;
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
    EXPECT_EQ(vector.Rows(), 0);
    EXPECT_EQ(vector.data(), nullptr);
    EXPECT_EQ(allocator.NumLiveBlocks(), 0u);

    const VectorXf source = Vector({1}, &allocator);
    allocator.FailNextRequests(1);
    EXPECT_THROW(VectorXf copy(source), std::bad_alloc);
    EXPECT_EQ(allocator.NumLiveBlocks(), 1u);
}

}  // namespace
}  // namespace tavik
