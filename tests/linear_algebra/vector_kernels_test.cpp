#include <tavik_core/linear_algebra/krylov/vector_kernels.h>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace tavik::krylov::details {
namespace vector_kernels_test {

// n floats that end exactly at an inaccessible page, so a kernel that reads or writes one
// element past the end faults.
class GuardedArray {
public:
    explicit GuardedArray(int n) : _pageSize(size_t(sysconf(_SC_PAGESIZE))) {
        _mapping = mmap(nullptr, 2 * _pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(_mapping, MAP_FAILED);
        EXPECT_EQ(mprotect(static_cast<char*>(_mapping) + _pageSize, _pageSize, PROT_NONE), 0);
        _data = reinterpret_cast<float*>(static_cast<char*>(_mapping) + _pageSize) - n;
        _n = n;
    }
    ~GuardedArray() { munmap(_mapping, 2 * _pageSize); }
    GuardedArray(const GuardedArray&) = delete;
    GuardedArray& operator=(const GuardedArray&) = delete;

    float* data() { return _data; }
    // an empty vector's data() may be null, which memcpy may not be given even for 0 bytes
    void Fill(const std::vector<float>& values) { std::copy(values.begin(), values.end(), _data); }
    std::vector<float> Values() const { return std::vector<float>(_data, _data + _n); }

private:
    size_t _pageSize;
    void* _mapping;
    float* _data;
    int _n;
};

// Values of mixed magnitude and sign, so that another summation order changes the last bits.
std::vector<float> RandomValues(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-6, 6);
    std::vector<float> values(static_cast<size_t>(n));
    for (float& v : values) v = std::ldexp(mantissa(rng), exponent(rng));
    return values;
}

// The inner product written lane by lane in the same order as the kernel: 24-blocks (middle
// product, first and last eight fused onto it, block added), 8-blocks fused, tail fused, then
// lanes ((0+4)+(2+6)) + ((1+5)+(3+7)).
float ReferenceDot(const std::vector<float>& a, const std::vector<float>& b) {
    const int n = int(a.size());
    float lane[8] = {};
    int i = 0;
    for (; i + 24 <= n; i += 24)
        for (int l = 0; l < 8; ++l) {
            float block = a[size_t(i + 8 + l)] * b[size_t(i + 8 + l)];
            block = std::fma(a[size_t(i + l)], b[size_t(i + l)], block);
            block = std::fma(a[size_t(i + 16 + l)], b[size_t(i + 16 + l)], block);
            lane[l] = lane[l] + block;
        }
    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l) lane[l] = std::fma(a[size_t(i + l)], b[size_t(i + l)], lane[l]);
    for (int l = 0; i + l < n; ++l) lane[l] = std::fma(a[size_t(i + l)], b[size_t(i + l)], lane[l]);
    return ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
}

TEST(VectorKernels, DotMatchesTheLaneOrderBitForBitForLengths0To25) {
    for (int n = 0; n <= 25; ++n) {
        const std::vector<float> a = RandomValues(n, 11u + unsigned(n));
        const std::vector<float> b = RandomValues(n, 97u + unsigned(n));
        GuardedArray ga(n), gb(n);
        ga.Fill(a);
        gb.Fill(b);
        const float dot = Dot(ga.data(), gb.data(), n);
        EXPECT_EQ(dot, ReferenceDot(a, b)) << "length " << n;
        // and it is an inner product: close to the exact sum (float rounding of ~25 terms of
        // magnitude up to 2^12)
        double exact = 0;
        for (int i = 0; i < n; ++i) exact += double(a[size_t(i)]) * double(b[size_t(i)]);
        EXPECT_NEAR(dot, exact, 1e-3) << "length " << n;
    }
}

TEST(VectorKernels, DotOfOneElementIsTheProductRoundedOnce) {
    const float a = 1.0f + std::ldexp(1.0f, -12);
    const float b = 1.0f + std::ldexp(1.0f, -12);
    GuardedArray ga(1), gb(1);
    ga.Fill({a});
    gb.Fill({b});
    EXPECT_EQ(Dot(ga.data(), gb.data(), 1), a * b);
}

TEST(VectorKernels, UpdatesRoundEachElementOnceAndStayInBounds) {
    const float alpha = 0.7f;
    struct Kernel {
        const char* name;
        void (*run)(float* y, float s, const float* x, int n);
        float (*expected)(float y, float s, float x);
    };
    const Kernel kernels[] = {
        {"AddScaled", AddScaled, [](float y, float s, float x) { return std::fma(s, x, y); }},
        {"SubtractScaled", SubtractScaled, [](float y, float s, float x) { return std::fma(-s, x, y); }},
        {"ScaleAndAdd", ScaleAndAdd, [](float y, float s, float x) { return std::fma(s, y, x); }},
        {"Scale", Scale, [](float, float s, float x) { return s * x; }},
        {"Subtract", [](float* y, float, const float* x, int n) { Subtract(y, x, n); },
         [](float y, float, float x) { return y - x; }},
        {"Copy", [](float* y, float, const float* x, int n) { Copy(y, x, n); }, [](float, float, float x) { return x; }},
        // y = s x - 0.3 y: the product 0.3 y rounded, then one fused multiply-subtract
        {"ScaledDifference", [](float* y, float s, const float* x, int n) { ScaledDifference(y, s, x, 0.3f, y, n); },
         [](float y, float s, float x) { return std::fma(s, x, -(0.3f * y)); }},
        {"Zero", [](float* y, float, const float*, int n) { Zero(y, n); }, [](float, float, float) { return 0.0f; }},
    };
    for (const Kernel& kernel : kernels)
        for (int n = 0; n <= 25; ++n) {
            const std::vector<float> x = RandomValues(n, 5u + unsigned(n));
            const std::vector<float> y = RandomValues(n, 7u + unsigned(n));
            GuardedArray gx(n), gy(n);
            gx.Fill(x);
            gy.Fill(y);
            kernel.run(gy.data(), alpha, gx.data(), n);
            std::vector<float> expected(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) expected[size_t(i)] = kernel.expected(y[size_t(i)], alpha, x[size_t(i)]);
            EXPECT_EQ(gy.Values(), expected) << kernel.name << " length " << n;
            EXPECT_EQ(gx.Values(), x) << kernel.name << " changed its input";
        }
}

}  // namespace vector_kernels_test
}  // namespace tavik::krylov::details
