/*
 * Evaluates a shell's element terms for eight stencils at once, one per SIMD lane. Each call first
 * rebuilds the node of every stencil slot from the index map, then gathers stage-start values
 * through that table. Gravity, inertia and mass damping run on the first three slots, the triangle
 * itself, and only when an objective or residual is wanted. The shell work closes the call over
 * all six slots and supplies its only Hessian contribution.
 */
#include "shell/tavik_shell_body_op.h"

#include <tavik_core/elements/shell_work.h>
#include <tavik_core/materials/mass_work.h>

#include <cmath>

namespace tavik::shell {

namespace shell_body_op_detail {

using Real = Simd<float, 8>;

// Slot s of lane k: the stencil's node there, -1 where the stencil has none (the shell work
// continues the triangle flat across that edge).
NdArray<int, 6, 8> NodeTable(const Local2GlobalMap& map, const NdArray<int, 8>& ids) {
    // A full stencil has 18 DoFs in slot order, so every third one names a node. A shorter one is
    // placed through its local indices: local 12 with global DoF 30 puts node 10 in slot 4.
    NdArray<int, 6, 8> nodes;
    for (int k = 0; k < 8; ++k) {
        const int e = ids[k];
        const Span<const int> dofs = map.GetGlobalIndices(e);
        if (dofs.size() == 18) {
            for (int s = 0; s < 6; ++s) nodes[s][k] = dofs[size_t(3 * s)] / 3;
            continue;
        }
        for (int s = 0; s < 6; ++s) nodes[s][k] = -1;
        const Span<const int> local = map.GetStencilIndices(e);
        for (size_t j = 0; j < dofs.size(); j += 3) nodes[local[j] / 3][k] = dofs[j] / 3;
    }
    return nodes;
}

// The stage-start values of the first `slots` slots (0 where a slot is empty), or with
// `velocities` the inertia target u + h v.
details::DofBatch<18> Gather(const NdArray<int, 6, 8>& nodes, int slots, Span<const float> u, Span<const float> v,
                             float h) {
    details::DofBatch<18> out{};
    for (int s = 0; s < slots; ++s)
        for (int k = 0; k < 8; ++k) {
            const int n = nodes[s][k];
            if (n < 0) continue;
            for (int c = 0; c < 3; ++c) {
                const size_t i = size_t(3 * n + c);
                // An empty velocity span selects the plain displacement. Otherwise u = 0.2, v = 3
                // and h = 0.01 give a target of 0.23.
                out[size_t(3 * s + c)][k] = v.empty() ? u[i] : std::fma(v[i], h, u[i]);
            }
        }
    return out;
}

}  // namespace shell_body_op_detail

bool BodyOp::operator()(const NdArray<int, 8>& ids, Span<const int>, const details::DofBatch<18>& displacements,
                        Simd<double, 8>* objective, details::DofBatch<18>* residual, details::HessianBatch<18>* hessian,
                        bool projectPsd) const {
    using namespace shell_body_op_detail;
    const NdArray<int, 6, 8> nodes = NodeTable(*_in.map, ids);
    const bool stiffnessDamping = _in.stiffnessDampingRate > 0;
    const bool massDamping = _in.massDampingRate > 0;
    const bool firstOrder = objective != nullptr || residual != nullptr;
    details::DofBatch<18> start{};
    // Stiffness damping needs the start values of the whole stencil, even for the Hessian alone.
    // Mass damping needs just the triangle and only for first-order output; when both are on, it
    // reuses the first nine entries of the larger gather.
    if (stiffnessDamping) start = Gather(nodes, 6, _in.stageStartDisplacements, {}, 0.0f);
    else if (massDamping && firstOrder) start = Gather(nodes, 3, _in.stageStartDisplacements, {}, 0.0f);

    if (firstOrder) {
        const Span<const Real> u(displacements.data(), 9);
        const Span<Real> r = residual != nullptr ? Span<Real>(residual->data(), 9) : Span<Real>();
        if (_in.useGravity)
            fem::GravityWork<8, Tri1>(ids, _in.gravityElements, u, objective, r, _in.gravity, _in.density, {});
        const details::DofBatch<18> target =
            Gather(nodes, 3, _in.stageStartDisplacements, _in.stageStartVelocities, _in.stepSize);
        fem::InertiaWork<8, Tri3>(ids, _in.inertiaElements, u, Span<const Real>(target.data(), 9), objective, r,
                                  _in.density, _in.inertiaFactor, {});
        if (massDamping)
            fem::InertiaWork<8, Tri3>(ids, _in.inertiaElements, u, Span<const Real>(start.data(), 9), objective, r,
                                      _in.density, _in.massDampingRate, {});
    }
    // The start pointer is null without stiffness damping, so the zero-filled batch is never
    // passed off as a real start state.
    return fem::ShellWork<8>(nodes, _in.restPositions, displacements, objective, residual, hessian, _in.membraneLambda,
                             _in.membraneMu, _in.bendingAlpha, _in.bendingBeta, projectPsd, _in.stiffnessDampingRate,
                             stiffnessDamping ? &start : nullptr);
}

BodyOp MakeBatchedBodyOp(const BodyOpInputs& inputs) { return BodyOp(inputs); }

}  // namespace tavik::shell
