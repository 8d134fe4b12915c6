#pragma once
// The Jacobi preconditioner of the Krylov benchmarks: z = D^-1 r, eight lanes at a time like
// Eigen's diagonal preconditioner.
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/utils/simd.h>

#include <utility>
#include <vector>

namespace bench {

class JacobiPrec final : public tavik::Preconditioner<float> {
public:
    explicit JacobiPrec(std::vector<float> diagonal) : _inverse(std::move(diagonal)) {
        for (float& d : _inverse) d = 1.0f / d;
    }
    void Solve(InVector in, OutVector out) const override {
        const float* r = in.data();
        float* z = out.data();
        const float* d = _inverse.data();
        const int n = out.Rows();
        using V = tavik::Simd<float, 8>;
        int i = 0;
        for (; i + 8 <= n; i += 8) (V::LoadUnaligned(d + i) * V::LoadUnaligned(r + i)).StoreUnaligned(z + i);
        for (; i < n; ++i) z[i] = d[i] * r[i];
    }
    tavik::PreconditionerType GetType() const override { return tavik::PreconditionerType::Jacobi; }

private:
    std::vector<float> _inverse;
};

}  // namespace bench
