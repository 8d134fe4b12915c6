/*
 * Checks how a matrix type turns into a pointer with a row stride and a column stride, and how
 * values are combined into memory at such strides. A stride is either fixed in the accessor type
 * or, written as -1, carried as a run-time value; element (i, j) lies at data + i * row stride + j
 * * column stride. The type expectations are static_asserts, so a wrong stride stops the build
 * instead of failing a run. Transposing only exchanges the strides, and the last tests write
 * through CombineInto, first for one element and then for a counted run of lanes.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cmath>
#include <type_traits>

namespace tavik {
namespace matrix_accessor_test {

using details::Accessor;
using details::DestOp;
using details::Multiplier;
using krylov::Direction;
using krylov::Ownership;

// The matrix is passed as const M&, so the accessors expected below have const elements even where
// the matrix's own element type is not const.
template <typename M>
using AccessorOf = decltype(details::MakeAccessor(std::declval<const M&>()));

TEST(Accessor, StridesFollowTheMatrixType) {
    static_assert(std::is_same_v<AccessorOf<Matrix<float, -1, -1>>, Accessor<const float, 1, -1>>);
    static_assert(std::is_same_v<AccessorOf<Matrix<double, -1, -1, Direction::RowMajor>>, Accessor<const double, -1, 1>>);
    static_assert(std::is_same_v<AccessorOf<Matrix<float, 3, 3>>, Accessor<const float, 1, 3>>);
    static_assert(std::is_same_v<AccessorOf<Matrix<float, 6, 6>>, Accessor<const float, 1, 6>>);
    // The last template argument, 4, sets the distance between rows and takes the place of the 3
    // that a packed 3 x 3 row-major matrix would have.
    static_assert(std::is_same_v<AccessorOf<Matrix<float const, 3, 3, Direction::RowMajor, Ownership::View, 4>>,
                                 Accessor<const float, 4, 1>>);
    static_assert(std::is_same_v<AccessorOf<Matrix<float, 1, 1>>, Accessor<const float, 1, 1>>);
    static_assert(std::is_same_v<AccessorOf<Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, -1>>,
                                 Accessor<const float, 1, -1>>);
    // fixed strides take no room
    static_assert(sizeof(Accessor<float, 1, 3>) == sizeof(float*));
    // Two run-time strides add 8 bytes to the pointer; a type with one fixed stride has only the
    // other to store.
    static_assert(sizeof(Accessor<float, -1, -1>) == sizeof(float*) + 8);

    std::vector<float> storage(40);
    const Matrix<float, -1, -1, Direction::ColMajor, Ownership::View, -1> strided(storage.data(), 3, 4, 10);
    const auto a = details::MakeAccessor(strided);
    EXPECT_EQ(a.data, storage.data());
    EXPECT_EQ(a.ColStrideValue(), 10);
    // Columns start 10 elements apart although they hold 3 rows, so (2, 3) is at 2 + 3 * 10 = 32,
    // inside the 40 stored elements.
    EXPECT_EQ(&a(2, 3), storage.data() + 32);
    const Matrix<float, -1, -1, Direction::RowMajor> rowMajor{{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(details::MakeAccessor(rowMajor)(1, 2), 6.0f);
}

TEST(Accessor, TransposedViewsExchangeTheStrides) {
    float storage[24] = {};
    const Accessor<float, 1, -1> columnMajor(storage, 6);
    const auto t = details::Transposed(columnMajor);
    static_assert(std::is_same_v<decltype(t), const Accessor<float, -1, 1>>);
    // Addresses are compared, not values, because the view must reach the same memory: (2, 3) is
    // at 2 + 3 * 6 = 20, and (3, 2) of the view at 3 * 6 + 2 = 20.
    EXPECT_EQ(&t(3, 2), &columnMajor(2, 3));
    // A destination carries its operation in its type, and transposing has to keep Subtract while
    // it exchanges the strides of the accessor inside.
    const details::DestinationAccessor<DestOp::Subtract, Accessor<float, 4, 1>> fixed{Accessor<float, 4, 1>(storage)};
    const auto ft = details::Transposed(fixed);
    static_assert(std::is_same_v<decltype(ft), const details::DestinationAccessor<DestOp::Subtract, Accessor<float, 1, 4>>>);
    EXPECT_EQ(&ft(1, 2), &fixed(2, 1));
    // Null data is enough here because only the strides are read and no element is formed.
    const Accessor<double, -1, -1> general(nullptr, 3, 7);
    const auto gt = details::Transposed(general);
    EXPECT_EQ(gt.RowStrideValue(), 7);
    EXPECT_EQ(gt.ColStrideValue(), 3);
}

TEST(Accessor, DestinationOperationsWithAndWithoutAFactor) {
    const float d = 0.3f, v = 0.7f, s = 1.1f;
    const struct {
        DestOp op;
        float unscaled;
        float scaled;
    } cases[] = {
        {DestOp::Add, d + v, std::fma(s, v, d)},  // one fused multiply-add with a factor
        {DestOp::Store, v, s * v},
        {DestOp::Subtract, d - v, d - s * v},
        {DestOp::StoreNegated, -v, -(s * v)},
    };
    for (const auto& c : cases) {
        float plain = d, scaled = d;
        // The operation is a template argument, so the run-time value from the table has to select
        // one of four instantiations.
        switch (c.op) {
            case DestOp::Add:
                details::CombineInto<DestOp::Add>(&plain, v, Multiplier<void>());
                details::CombineInto<DestOp::Add>(&scaled, v, Multiplier<float>{s});
                break;
            case DestOp::Store:
                details::CombineInto<DestOp::Store>(&plain, v, Multiplier<void>());
                details::CombineInto<DestOp::Store>(&scaled, v, Multiplier<float>{s});
                break;
            case DestOp::Subtract:
                details::CombineInto<DestOp::Subtract>(&plain, v, Multiplier<void>());
                details::CombineInto<DestOp::Subtract>(&scaled, v, Multiplier<float>{s});
                break;
            case DestOp::StoreNegated:
                details::CombineInto<DestOp::StoreNegated>(&plain, v, Multiplier<void>());
                details::CombineInto<DestOp::StoreNegated>(&scaled, v, Multiplier<float>{s});
                break;
        }
        EXPECT_EQ(plain, c.unscaled) << int(c.op);
        EXPECT_EQ(scaled, c.scaled) << int(c.op);
    }
}

TEST(Accessor, LaneCombinesTouchOnlyTheirElements) {
    // 3 of 8 lanes, contiguous and strided; the elements between and after stay
    float contiguous[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // The arguments after the pointer are the stride and the number of lanes to use; the remaining
    // five lanes of the value must be ignored.
    details::CombineInto<DestOp::Add>(contiguous, 1, 3, Simd<float, 8>(2.0f), Multiplier<void>());
    EXPECT_EQ(std::vector<float>(contiguous, contiguous + 8), (std::vector<float>{3, 3, 3, 1, 1, 1, 1, 1}));
    float strided[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // Stride 3 with 3 lanes writes elements 0, 3 and 6; a fourth lane would land on element 9,
    // past the array.
    details::CombineInto<DestOp::Store>(strided, 3, 3, Simd<float, 8>(2.0f), Multiplier<void>());
    EXPECT_EQ(std::vector<float>(strided, strided + 8), (std::vector<float>{2, 1, 1, 2, 1, 1, 2, 1}));
    // Only elements 0 and 3 may be read. Element 6 holds 2 as well, so the zero in lane 2 shows
    // that the count was respected and the unused lanes were cleared.
    const auto lanes = details::LoadLanes<4>(strided, 3, 2);
    EXPECT_EQ(lanes[0], 2.0f);
    EXPECT_EQ(lanes[1], 2.0f);
    EXPECT_EQ(lanes[2], 0.0f);
}

}  // namespace matrix_accessor_test
}  // namespace tavik
