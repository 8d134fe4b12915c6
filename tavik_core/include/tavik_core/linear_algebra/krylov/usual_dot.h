#pragma once
// The dot-product policy of the Krylov templates.
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>

#include <cmath>

namespace tavik::krylov {

// Single-precision inner products of float column vectors (anything with Rows() and data()),
// accumulated in eight lanes with fused multiply-adds; nothing is accumulated in double.
struct UsualDot {
    // a . b over the rows of a; b holds at least as many.
    template <typename A, typename B>
    float operator()(const A& a, const B& b) const {
        return details::Dot(a.data(), b.data(), a.Rows());
    }
    // sqrt(a . a), the root taken in single precision.
    template <typename A>
    float Norm(const A& a) const {
        return std::sqrt(details::Dot(a.data(), a.data(), a.Rows()));
    }
};

}  // namespace tavik::krylov
