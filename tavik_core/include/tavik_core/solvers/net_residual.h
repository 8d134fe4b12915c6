#pragma once
// The net residual of a body of nodes: the sum of its entries along each axis, which its internal
// forces cancel from. It measures the error of the body's momentum balance (a free fall, a push)
// where each entry's floor, the rounding of a stiff body's elastic forces, hides the load on each
// node.
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/snle_problem.h>

namespace tavik {

struct NetResidual {
    float norm = 0;   // weighted: its centre-of-mass acceleration error over the weights' scale
    float floor = 0;  // the rounding of its sums, in the same weighting
};

// The net residual of the `count` entries r[0..count) of a body with `stride` DoFs a node, the
// first three its displacement; w holds the entries' convergence weights 1 / (s m_d) (m_d the
// entry's mass), so that the net of axis c, summed over masses m_c = sum 1 / w_d, weighs 1 / m_c.
// `roundingFloor` is the units of rounding a sum of entries is off by, per unit of its terms.
NetResidual NetResidualOf(const float* r, const float* w, int count, int stride, float roundingFloor);

// The DoFs a node of the body at actor entry offset o, when the problem lists it among its bodies
// of nodes (0: not listed).
int NodeStrideAt(const SnleProblem<float>& problem, int o);

}  // namespace tavik
