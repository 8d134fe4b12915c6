#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/mat_mat_kernel.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tavik {
namespace mat_mat_kernel_test {

// The tile as the kernel defines it: per element a fused multiply-add chain over increasing k,
// from zero. Panel (i, k) at a[k * 2W + i], right (k, j) at b[k * bStep + j * bColStride].
template <typename T>
std::vector<T> ReferenceTile(const std::vector<T>& a, const T* b, int height, int K, int bStep, int bColStride) {
    std::vector<T> c(size_t(height) * 6, T(0));
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < height; ++i) {
            T sum = 0;
            for (int k = 0; k < K; ++k) sum = std::fma(a[size_t(k) * height + i], b[k * bStep + j * bColStride], sum);
            c[size_t(j) * height + i] = sum;
        }
    return c;
}

template <typename T>
std::vector<T> RandomValues(size_t n, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> values(-1.0, 1.0);
    std::vector<T> v(n);
    for (T& x : v) x = T(values(engine));
    return v;
}

template <typename SimdType>
void CheckKernel() {
    using T = typename SimdType::Scalar;
    constexpr int kHeight = 2 * SimdType::kWidth;
    SCOPED_TRACE(testing::Message() << "tile " << kHeight << " x 6, " << sizeof(T) * 8 << "-bit");
    for (const int K : {1, 2, 7, 16, 33}) {
        const std::vector<T> a = RandomValues<T>(size_t(kHeight) * K, 1);
        // the three forms of the right operand: packed slice, six columns of a column-major
        // matrix (leading dimension K + 3), six columns of a row-major matrix (leading dimension 9)
        const std::vector<T> packed = RandomValues<T>(size_t(6) * K, 2);
        std::vector<T> colMajor(size_t(K + 3) * 6, T(99));
        std::vector<T> rowMajor(size_t(9) * K, T(99));
        for (int k = 0; k < K; ++k)
            for (int j = 0; j < 6; ++j) colMajor[size_t(j) * (K + 3) + k] = rowMajor[size_t(k) * 9 + j] = packed[size_t(k) * 6 + j];
        const struct {
            const T* b;
            int step;
            int colStride;
        } forms[] = {{packed.data(), 6, 1}, {colMajor.data(), 1, K + 3}, {rowMajor.data(), 9, 1}};
        const std::vector<T> expected = ReferenceTile(a, packed.data(), kHeight, K, 6, 1);
        for (const auto& form : forms) {
            std::vector<T> tile(size_t(kHeight) * 6, std::numeric_limits<T>::quiet_NaN());
            details::MatMatKernel<SimdType>(a.data(), form.b, tile.data(), K, form.step, form.colStride);
            EXPECT_EQ(tile, expected) << "K " << K << ", step " << form.step;
        }
    }
}

TEST(MatMatKernel, EveryPanelWidthIsAFusedChainOverK) {
    CheckKernel<Simd<float, 8>>();
    CheckKernel<Simd<float, 4>>();
    CheckKernel<Simd<double, 4>>();
    CheckKernel<Simd<double, 2>>();
}

template <typename SimdType>
void CheckPowersOfTen() {
    using T = typename SimdType::Scalar;
    constexpr int kHeight = 2 * SimdType::kWidth;
    std::vector<T> a(kHeight);
    for (int i = 0; i < kHeight; ++i) a[i] = T(i + 1);
    const T b[6] = {1, 10, 100, 1000, 10000, 100000};
    std::vector<T> tile(size_t(kHeight) * 6);
    details::MatMatKernel<SimdType>(a.data(), b, tile.data(), 1, 6, 1);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < kHeight; ++i) EXPECT_EQ(tile[size_t(j) * kHeight + i], T(i + 1) * b[j]);

    // K = 0: zeros whatever a and b hold
    std::vector<T> poisoned(size_t(kHeight) * 6, std::numeric_limits<T>::quiet_NaN());
    details::MatMatKernel<SimdType>(poisoned.data(), poisoned.data(), tile.data(), 0, 6, 1);
    EXPECT_EQ(tile, std::vector<T>(size_t(kHeight) * 6, T(0)));
    details::MatMatKernel<SimdType>(poisoned.data(), poisoned.data(), tile.data(), -3, 6, 1);
    EXPECT_EQ(tile, std::vector<T>(size_t(kHeight) * 6, T(0)));
}

TEST(MatMatKernel, OneStepScalesThePanelColumn) {
    CheckPowersOfTen<Simd<float, 8>>();
    CheckPowersOfTen<Simd<float, 4>>();
    CheckPowersOfTen<Simd<double, 4>>();
    CheckPowersOfTen<Simd<double, 2>>();
}

TEST(MatMatKernel, HalfWidthKernelOnEachHalfOfAPanel) {
    const int K = 23;
    const std::vector<float> a = RandomValues<float>(16 * K, 5);
    const std::vector<float> b = RandomValues<float>(6 * K, 6);
    std::vector<float> wide(16 * 6);
    details::MatMatKernel<Simd<float, 8>>(a.data(), b.data(), wide.data(), K, 6, 1);
    for (int half = 0; half < 2; ++half) {
        // rows 8 half .. 8 half + 7 repacked as an 8-row panel
        std::vector<float> panel(8 * K);
        for (int k = 0; k < K; ++k)
            for (int i = 0; i < 8; ++i) panel[size_t(k) * 8 + i] = a[size_t(k) * 16 + 8 * half + i];
        std::vector<float> narrow(8 * 6);
        details::MatMatKernel<Simd<float, 4>>(panel.data(), b.data(), narrow.data(), K, 6, 1);
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 8; ++i) EXPECT_EQ(narrow[size_t(j) * 8 + i], wide[size_t(j) * 16 + 8 * half + i]);
    }
}

TEST(MatMatKernel, ReadsSixColumnsOfAColumnMajorMatrixInPlace) {
    // bStep 1 and bColStride 7 on a column-major 7 x 6 matrix give the packed result
    const int K = 7;
    const std::vector<double> a = RandomValues<double>(8 * K, 7);
    const std::vector<double> m = RandomValues<double>(7 * 6, 8);
    std::vector<double> packed(6 * K);
    for (int k = 0; k < K; ++k)
        for (int j = 0; j < 6; ++j) packed[size_t(k) * 6 + j] = m[size_t(j) * 7 + k];
    std::vector<double> inPlace(8 * 6), fromPacked(8 * 6);
    details::MatMatKernel<Simd<double, 4>>(a.data(), m.data(), inPlace.data(), K, 1, 7);
    details::MatMatKernel<Simd<double, 4>>(a.data(), packed.data(), fromPacked.data(), K, 6, 1);
    EXPECT_EQ(inPlace, fromPacked);
}

// A panel read in place from 2W rows of a column-major matrix (leading dimension 2W + 5, the rows
// around the panel filled with other values) gives the tile of its packed copy, bit for bit.
template <typename SimdType>
void CheckPanelInPlace() {
    using T = typename SimdType::Scalar;
    constexpr int kHeight = 2 * SimdType::kWidth, kLd = kHeight + 5, kFirstRow = 3;
    for (const int K : {1, 16, 33}) {
        const std::vector<T> matrix = RandomValues<T>(size_t(kLd) * K, 11);
        std::vector<T> packed(size_t(kHeight) * K);
        for (int k = 0; k < K; ++k)
            for (int i = 0; i < kHeight; ++i) packed[size_t(k) * kHeight + i] = matrix[size_t(k) * kLd + kFirstRow + i];
        const std::vector<T> b = RandomValues<T>(size_t(6) * K, 12);
        std::vector<T> inPlace(size_t(kHeight) * 6), fromPacked(size_t(kHeight) * 6);
        details::MatMatKernel<SimdType>(matrix.data() + kFirstRow, b.data(), inPlace.data(), K, 6, 1, kLd);
        details::MatMatKernel<SimdType>(packed.data(), b.data(), fromPacked.data(), K, 6, 1);
        EXPECT_EQ(inPlace, fromPacked) << "K " << K << ", " << sizeof(T) * 8 << "-bit";
    }
}

TEST(MatMatKernel, ReadsThePanelOfAColumnMajorMatrixInPlace) {
    CheckPanelInPlace<Simd<float, 8>>();
    CheckPanelInPlace<Simd<double, 4>>();
}

}  // namespace mat_mat_kernel_test
}  // namespace tavik
