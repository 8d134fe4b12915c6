/*
 * Sums a body's residual along each of three axes and scales it by mass, giving a norm to compare
 * with the rounding floor of the same sums; a lookup supplies the body's node stride.
 */
#include <tavik_core/solvers/net_residual.h>

#include <algorithm>
#include <cmath>

namespace tavik {

NetResidual NetResidualOf(const float* r, const float* w, int count, int stride, float roundingFloor) {
    NetResidual out;
    if (stride < 3) return out;
    float norm2 = 0, floor2 = 0;
    for (int c = 0; c < 3; ++c) {
        // in double: the sums must not add the rounding they measure
        double net = 0, mass = 0, terms = 0;
        for (int d = c; d < count; d += stride) {
            net += double(r[d]);
            terms += std::abs(double(r[d]));
            // Weights act as inverse masses; entries that are not positive add no mass.
            if (w[d] > 0) mass += 1 / double(w[d]);
        }
        if (!(mass > 0)) continue;
        // Entries 3 and -1 with weights 0.5 give net 2 and mass 4, adding 1.
        norm2 += float(net * net / mass);
        const double rounding = double(roundingFloor) * terms;
        floor2 += float(rounding * rounding / mass);
    }
    out.norm = std::sqrt(norm2);
    out.floor = std::sqrt(floor2);
    return out;
}

// Binary search, so the list must be sorted by offset; 0 means not found.
int NodeStrideAt(const SnleProblem<float>& problem, int o) {
    const auto& list = problem.actorNodeStrides;
    const auto at = std::lower_bound(list.begin(), list.end(), o, [](const auto& e, int v) { return e.first < v; });
    return at != list.end() && at->first == o ? at->second : 0;
}

}  // namespace tavik
