#include <tavik_core/linear_algebra/matrix_fwd.h>

namespace tavik {

namespace {

// x . y over n floats: three blocks of 8 per step while 24 remain, then blocks of 8, then the
// last n mod 8 under a lane mask, all in one 8-lane accumulator.
float DotColumn(const float* a, const float* x, int n) {
    using V = Simd<float, 8>;
    V acc;
    int i = 0;
    for (; i + 24 <= n; i += 24) {
        V t = V::LoadUnaligned(a + i + 8) * V::LoadUnaligned(x + i + 8);
        t = Fma(V::LoadUnaligned(a + i), V::LoadUnaligned(x + i), t);
        t = Fma(V::LoadUnaligned(a + i + 16), V::LoadUnaligned(x + i + 16), t);
        acc += t;
    }
    for (; i + 8 <= n; i += 8) acc = Fma(V::LoadUnaligned(a + i), V::LoadUnaligned(x + i), acc);
    acc = Fma(V::LoadPartial(a + i, n - i), V::LoadPartial(x + i, n - i), acc);
    return HorizontalSum(acc);
}

}  // namespace

Matrix<float, -1, 1> Dot(Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> A,
                         Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> x) {
    Matrix<float, -1, 1> result;
    result.Resize(A.Cols(), 1);
    if (A.Cols() == 1) {
        result(0) = DotColumn(A.data(), x.data(), A.Rows());
    } else if (A.Cols() > 1) {
        // A read as its row-major transpose, K x N
        const details::Accessor<const float, -1, 1> At(A.data(), A.LeadingDimension());
        details::DestinationAccessor<details::DestOp::Store, details::Accessor<float, 1, -1>> to(
            details::Accessor<float, 1, -1>(result.data(), A.Cols()));
        details::DirectProductSimdAlongK<float>(to, At, details::MakeAccessor(x), details::IntOrEmpty<-1>(A.Cols()),
                                                details::IntOrEmpty<1>(), details::IntOrEmpty<-1>(A.Rows()),
                                                details::Multiplier<void>());
    }
    return result;
}

}  // namespace tavik
