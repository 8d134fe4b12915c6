#include <tavik_core/linear_algebra/qr.h>
#include <tavik_core/utils/simd.h>

#include <cmath>
#include <limits>

namespace tavik::details {

namespace {

using F8 = Simd<float, 8>;

// <a, b> over m floats, eight lanes with fused multiply-adds and a masked tail
float Dot(const float* a, const float* b, int m) {
    F8 sum = F8(0.0f);
    int i = 0;
    for (; i + 8 <= m; i += 8) sum = Fma(F8::LoadUnaligned(a + i), F8::LoadUnaligned(b + i), sum);
    if (i < m) sum = Fma(F8::LoadPartial(a + i, m - i), F8::LoadPartial(b + i, m - i), sum);
    return HorizontalSum(sum);
}

// y += s x over m floats
void Axpy(float s, const float* x, float* y, int m) {
    const F8 s8 = F8(s);
    int i = 0;
    for (; i + 8 <= m; i += 8) Fma(s8, F8::LoadUnaligned(x + i), F8::LoadUnaligned(y + i)).StoreUnaligned(y + i);
    if (i < m) Fma(s8, F8::LoadPartial(x + i, m - i), F8::LoadPartial(y + i, m - i)).StorePartial(y + i, m - i);
}

void Scale(float s, float* y, int m) {
    const F8 s8 = F8(s);
    int i = 0;
    for (; i + 8 <= m; i += 8) (s8 * F8::LoadUnaligned(y + i)).StoreUnaligned(y + i);
    if (i < m) (s8 * F8::LoadPartial(y + i, m - i)).StorePartial(y + i, m - i);
}

}  // namespace

void ThinQrModifiedGramSchmidt(const float* A, std::ptrdiff_t rowStride, int m, int n, float* Q, float* R) {
    // keeps a column that came out zero at zero instead of dividing by zero
    constexpr float kTiny = std::numeric_limits<float>::min();
    for (int l = 0; l < n; ++l) {
        float* q = Q + std::ptrdiff_t(l) * m;
        for (int i = 0; i < m; ++i) q[i] = A[std::ptrdiff_t(i) * rowStride + l];
        const float length = std::sqrt(Dot(q, q, m));
        for (int k = 0; k < l; ++k) {
            const float* qk = Q + std::ptrdiff_t(k) * m;
            const float r = Dot(qk, q, m);
            R[std::ptrdiff_t(l) * n + k] = r;
            Axpy(-r, qk, q, m);
        }
        const float h = std::sqrt(Dot(q, q, m));
        R[std::ptrdiff_t(l) * n + l] = h;
        // a remainder within the rounding of the l projections is no direction of its own:
        // normalizing it would make a unit column of noise (or, once its squares underflow, a
        // huge one that overflows the next columns' products into NaN)
        const float rounding = 8.0f * std::numeric_limits<float>::epsilon() * std::sqrt(float(l + 1)) * length;
        if (!(h > rounding)) {
            if (std::isfinite(h)) Scale(0.0f, q, m);
            continue;
        }
        Scale(1.0f / (h + kTiny), q, m);
    }
}

}  // namespace tavik::details
