#pragma once
// The guard of the point relaxations (Jacobi, SSOR) against a diagonal they cannot invert: a zero
// or non-finite entry would spread infinities through every row the preconditioner touches.
#include <tavik/span.h>
#include <tavik_core/utils/log.h>

#include <cmath>

namespace tavik::krylov::details {

// Replaces every zero or non-finite entry of `diagonal` by 1 and, when any was, logs one warning
// that names the preconditioner `kind`, the count and the first row. Returns the count.
template <typename T>
int TakeUnusableDiagonalAsOne(Span<T> diagonal, const char* kind) {
    int replaced = 0;
    int first = -1;
    for (size_t i = 0; i < diagonal.size(); ++i) {
        if (diagonal[i] != T(0) && std::isfinite(diagonal[i])) continue;
        if (first < 0) first = int(i);
        diagonal[i] = T(1);
        ++replaced;
    }
    if (replaced > 0)
        TAVIK_LOG(LogChannel::Warning,
                  "%s preconditioner: %i zero or non-finite diagonal entries (the first in row %i) are taken as 1.",
                  kind, replaced, first);
    return replaced;
}

}  // namespace tavik::krylov::details
