#pragma once
// The bodies of the common part of the incomplete factorizations, instantiated by each of them.
#include <tavik_core/linear_algebra/krylov/incomplete_factors.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>
#include <cstring>

namespace tavik::krylov::details {

template <typename Mat>
IncompleteFactors<Mat>::IncompleteFactors(const Mat& A, int level) : _level(level) {
    tavik::details::ConvertToFillLevel(level, A, _factors);
    if constexpr (!kDense) _diagPos.resize(size_t(_factors._ptr.size() == 0 ? 0 : _factors._ptr.size() - 1));
}

template <typename Mat>
void IncompleteFactors<Mat>::LoadValues(const Mat& A) {
    if constexpr (kDense) {
        tavik::details::ConvertToFillLevel(0, A, _factors);
    } else if (_level <= 0) {
        std::copy(A._v.begin(), A._v.end(), _factors._v.begin());
    } else {
        std::fill(_factors._v.begin(), _factors._v.end(), T(0));
        _factors += A;
    }
}

template <typename Mat>
void IncompleteFactors<Mat>::ClearFactorization() {
    // nothing of an earlier factorization may survive a stop
    std::fill(_diagPos.begin(), _diagPos.end(), 0);
    _failed = false;
}

template <typename Mat>
bool IncompleteFactors<Mat>::CopyInputOnly(InVector in, OutVector out, int n) const {
    if (in.data() != out.data() && n > 0) std::memmove(out.data(), in.data(), sizeof(T) * size_t(n));
    return _failed || n == 0;
}

}  // namespace tavik::krylov::details
