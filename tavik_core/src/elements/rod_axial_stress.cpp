// Axial stretching of rod elements: Green strain of the stencil's first edge against its rest
// length, eight stencils per pass.
#include <tavik_core/elements/rod_stress.h>

#include "stress_lanes.h"

namespace tavik::fem {

// this file's helpers, named apart from those of the other files of its unity unit
namespace rod_axial_stress {
namespace {

using namespace detail;

// the edge's stretch vector d = (xb - xa) / L0 for displacements u, zero in inactive lanes
Vec3 Stretch(const Vec3& edge, const RodLocalValues<8>& u, Real L0, Real active) {
    const Vec3 current = edge + SlotVector(u, 4) - SlotVector(u, 0);
    return MaskV(active, current / L0);
}

// 0.5 (d.d - 1)
Real GreenStrain(const Vec3& d) { return Real(0.5f) * (Dot(d, d) - Real(1.0f)); }

}  // namespace
}  // namespace rod_axial_stress

template <int W>
bool RodAxialStress(Span<const NdArray<float, 3>> restPositions, const RodLocalValues<W>& u,
                    const NdArray<int, W>& elementIds, Span<const int> dofs, typename BatchTypes<W>::Double* objective,
                    RodLocalValues<W>* residual, RodHessian<W>* hessian, float k, bool project, float c,
                    const RodLocalValues<W>* previous) {
    using namespace rod_axial_stress;
    if (!objective && !residual && !hessian) return false;
    int nodes[2][8];
    RodStencilNodes<W>(elementIds, dofs, 2, nodes);
    unsigned activeBits = 0;
    for (int i = 0; i < W; ++i) activeBits |= unsigned(nodes[0][i] != nodes[1][i]) << i;
    if (activeBits == 0) return false;
    const Real active = LaneMask(activeBits);

    const Vec3 Xa = GatherPoints(restPositions, nodes[0], W);
    const Vec3 Xb = GatherPoints(restPositions, nodes[1], W);
    const Vec3 edge = Xb - Xa;
    const Real L0 = Max(Norm(edge), Tiny());
    const Vec3 d = Stretch(edge, u, L0, active);
    const Real E = GreenStrain(d);

    // damped strain s = E - beta Ep with the stiffness k' = (1 + c) k
    const bool damped = c > 0 && previous;
    const float kd = damped ? (1.0f + c) * k : k;
    Real s = E;
    if (damped) {
        const Real beta(c / (1.0f + c));
        s = Fnma(beta, GreenStrain(Stretch(edge, *previous, L0, active)), E);
    }
    const Real sigma = Real(kd) * s;

    if (objective) AddObjective(objective, Real(0.5f) * sigma * s * L0, active);
    if (residual) {
        const Vec3 f = sigma * d;
        for (int i = 0; i < 3; ++i) {
            (*residual)[size_t(i)] -= Component(f, i) & active;
            (*residual)[size_t(4 + i)] += Component(f, i) & active;
        }
    }
    if (hessian) {
        // B = (k' / L0) d d^T + a I, a = sigma / L0 floored at 2^-23 on request (NaN stays NaN)
        Real a = (sigma / L0) & active;
        if (project) a = Max(Epsilon(), a);
        const Real kl = Real(kd) / L0;
        auto& H = *hessian;
        for (int r = 0; r < 3; ++r) {
            const Real kd_r = kl * Component(d, r);
            for (int col = 0; col < 3; ++col) {
                const Real B = (r == col ? Fma(kd_r, Component(d, col), a) : kd_r * Component(d, col)) & active;
                H[size_t(12 * r + col)] += B;
                H[size_t(12 * (r + 4) + col + 4)] += B;
                H[size_t(12 * r + col + 4)] -= B;
                H[size_t(12 * (r + 4) + col)] -= B;
            }
        }
    }
    return true;
}

template bool RodAxialStress<1>(Span<const NdArray<float, 3>>, const RodLocalValues<1>&, const NdArray<int, 1>&,
                                Span<const int>, BatchTypes<1>::Double*, RodLocalValues<1>*, RodHessian<1>*, float,
                                bool, float, const RodLocalValues<1>*);
template bool RodAxialStress<8>(Span<const NdArray<float, 3>>, const RodLocalValues<8>&, const NdArray<int, 8>&,
                                Span<const int>, BatchTypes<8>::Double*, RodLocalValues<8>*, RodHessian<8>*, float,
                                bool, float, const RodLocalValues<8>*);

}  // namespace tavik::fem
