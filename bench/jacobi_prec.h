#pragma once
// The Jacobi preconditioner of the Krylov benchmarks: z = D^-1 r, eight lanes at a time like
// Eigen's diagonal preconditioner; by worker rows in a parallel solve.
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
    void Solve(InVector in, OutVector out) const override { Apply(in.data(), out.data(), 0, out.Rows()); }
    // the same on one worker's rows of a parallel solve
    void ConcurrentSolve(InVector in, OutVector out, const tavik::ParallelWorkerInfo& info) const override {
        Apply(in.data(), out.data(), info.rBegin, info.rEnd);
    }
    tavik::PreconditionerType GetType() const override { return tavik::PreconditionerType::Jacobi; }

private:
    void Apply(const float* r, float* z, int begin, int end) const {
        const float* d = _inverse.data();
        using V = tavik::Simd<float, 8>;
        int i = begin;
        for (; i + 8 <= end; i += 8) (V::LoadUnaligned(d + i) * V::LoadUnaligned(r + i)).StoreUnaligned(z + i);
        for (; i < end; ++i) z[i] = d[i] * r[i];
    }

    std::vector<float> _inverse;
};

}  // namespace bench
