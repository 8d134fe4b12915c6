/*
 * Evaluates the rod's element terms for eight stencils at a time, one per SIMD lane, adding to
 * whichever of objective, residual and Hessian the caller passes. BodyOp derives its
 * step-dependent factors once at construction. Each call then adds gravity, inertia, mass damping,
 * axial stress and, if a stiffness is positive, bending and twisting. Inertia and mass damping
 * share RodInertia and differ in target and coefficient. Stage-start values reach the lanes
 * through Gather.
 */
#include "rod/tavik_rod_body_op.h"

#include <tavik_core/elements/rod_stress.h>

#include <algorithm>
#include <cmath>

namespace tavik::fem {

// Adds the quadratic 0.5 * coefficient * (m |d|^2 + J d3^2) on slot 0, where d is displacement
// minus target, together with its derivatives. For m = 2, coefficient = 100 and one component d =
// 0.01, the objective gains 0.01, the residual 2 and the Hessian diagonal 200.
bool RodInertia(Span<const float> masses, Span<const float> inertias, const details::DofBatch<12>& displacements,
                const NdArray<Simd<float, 8>, 4>& target, const NdArray<int, 8>& ids, Span<const int> dofs,
                Simd<double, 8>* objective, details::DofBatch<12>* residual, details::HessianBatch<12>* hessian,
                float coefficient) {
    if (objective == nullptr && residual == nullptr && hessian == nullptr) return false;
    for (int l = 0; l < 8; ++l) {
        // Each stencil owns 12 consecutive DoF entries, and dividing the first by 4 gives its
        // node: DoF 20 is node 5.
        const int a = dofs[12 * size_t(ids[l])] / 4;
        const float m = masses[size_t(a)];
        // A node beyond the inertia list gets no rotational inertia, so its twist row receives
        // nothing from this term.
        const float J = size_t(a) < inertias.size() ? inertias[size_t(a)] : 0.0f;
        if (objective != nullptr || residual != nullptr) {
            float d[4];
            for (int c = 0; c < 4; ++c) d[c] = displacements[size_t(c)][l] - target[size_t(c)][l];
            if (objective != nullptr) {
                const double sum = double(m) * (double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]) +
                                   double(J) * d[3] * d[3];
                (*objective)[l] += 0.5 * double(coefficient) * sum;
            }
            if (residual != nullptr) {
                for (int c = 0; c < 3; ++c) (*residual)[size_t(c)][l] += coefficient * m * d[c];
                (*residual)[3][l] += coefficient * J * d[3];
            }
        }
        // The Hessian does not depend on the target, so a call asking for it alone may pass a zero
        // target. In a flattened 12 x 12 block, diagonal entry c sits at 12c + c = 13c, which
        // makes the twist entry 39.
        if (hessian != nullptr) {
            for (int c = 0; c < 3; ++c) (*hessian)[size_t(13 * c)][l] += coefficient * m;
            (*hessian)[39][l] += coefficient * J;
        }
    }
    return true;
}

}  // namespace tavik::fem

namespace tavik::rod {

namespace rod_body_op_detail {

using Real = Simd<float, 8>;

// The stage-start values of the first `slots` slots of every lane (4 per slot).
details::DofBatch<12> Gather(const NdArray<int, 8>& ids, Span<const int> dofs, int slots, Span<const float> u) {
    details::DofBatch<12> out{};
    for (int l = 0; l < 8; ++l)
        for (int s = 0; s < slots; ++s) {
            // Rounds down to the node's first DoF, so DoF 22 reads from 20. Slots not requested
            // stay zero.
            const int first = dofs[12 * size_t(ids[l]) + 4 * size_t(s)] / 4 * 4;
            for (int c = 0; c < 4; ++c) out[size_t(4 * s + c)][l] = u[size_t(first + c)];
        }
    return out;
}

}  // namespace rod_body_op_detail

// The step size must be nonzero. With h = 0.01 the inertia factor is 10000, and a mass damping
// coefficient of 0.5 gives a rate of 50. A coefficient that is not positive yields a zero rate.
BodyOp::BodyOp(const BodyOpInputs& inputs) : _in(inputs) {
    const float h = inputs.stepSize;
    _inverseStepSquared = 1.0f / (h * h);
    _massDampingRate = inputs.material.massDampingCoefficient > 0 ? inputs.material.massDampingCoefficient / h : 0.0f;
    _stiffnessDampingRate =
        inputs.material.stiffnessDampingCoefficient > 0 ? inputs.material.stiffnessDampingCoefficient / h : 0.0f;
}

// Outputs are accumulated, not overwritten, and null ones are skipped. The result tells whether
// some term reported a contribution.
bool BodyOp::operator()(const NdArray<int, 8>& ids, Span<const int> dofs, const details::DofBatch<12>& displacements,
                        Simd<double, 8>* objective, details::DofBatch<12>* residual, details::HessianBatch<12>* hessian,
                        bool projectPsd) const {
    using namespace rod_body_op_detail;
    const experimental::RodMaterialParams& material = _in.material;
    const bool firstOrder = objective != nullptr || residual != nullptr;
    const bool massDamping = material.massDampingCoefficient > 0;
    const bool stiffnessDamping = material.stiffnessDampingCoefficient > 0;

    // gravity on slot 0 only: every node is the first node of exactly one stencil
    if (_in.useGravity && firstOrder)
        for (int l = 0; l < 8; ++l) {
            // Gravity's potential is linear in the displacement, so it has no Hessian part. It
            // need not set the return flag either: whenever it runs, RodInertia below returns
            // true.
            const float m = _in.masses[size_t(dofs[12 * size_t(ids[l])] / 4)];
            if (objective != nullptr) {
                float gu = 0.0f;
                for (int c = 0; c < 3; ++c) gu += _in.gravity[size_t(c)] * displacements[size_t(c)][l];
                (*objective)[l] -= double(m) * gu;
            }
            if (residual != nullptr)
                for (int c = 0; c < 3; ++c) (*residual)[size_t(c)][l] -= m * _in.gravity[size_t(c)];
        }

    // Stiffness damping needs the start state of all three slots, even for the Hessian alone. Mass
    // damping needs slot 0, and just for the objective and residual, so otherwise the zeros are
    // never read.
    details::DofBatch<12> start{};
    if (stiffnessDamping) start = Gather(ids, dofs, 3, _in.stageStartDisplacements);
    else if (massDamping && firstOrder) start = Gather(ids, dofs, 1, _in.stageStartDisplacements);

    // inertia of the implicit stage about u_s + h v_s, then mass damping about u_s
    NdArray<Real, 4> target{};
    if (firstOrder) {
        const details::DofBatch<12> u0 = Gather(ids, dofs, 1, _in.stageStartDisplacements);
        const details::DofBatch<12> v0 = Gather(ids, dofs, 1, _in.stageStartVelocities);
        // Measuring from this target makes the residual m (u - u_s - h v_s) / h^2, which is mass
        // times the stage's mean acceleration.
        for (size_t c = 0; c < 4; ++c) target[c] = Fma(v0[c], Real(_in.stepSize), u0[c]);
    }
    bool any = fem::RodInertia(_in.masses, _in.inertias, displacements, target, ids, dofs, objective, residual, hessian,
                               _inverseStepSquared);
    if (massDamping) {
        const NdArray<Real, 4> slot0{start[0], start[1], start[2], start[3]};
        // The call stands left of the || so that it runs even when the flag is already true;
        // swapping the operands would drop the term. The same holds for the stress calls below.
        any = fem::RodInertia(_in.masses, _in.inertias, displacements, slot0, ids, dofs, objective, residual, hessian,
                              _massDampingRate) ||
              any;
    }
    any = fem::RodAxialStress<8>(_in.restPositions, displacements, ids, dofs, objective, residual, hessian,
                                 material.axialStiffness, projectPsd, _stiffnessDampingRate,
                                 stiffnessDamping ? &start : nullptr) ||
          any;
    // One positive bending stiffness is enough to need the call, as both directions and the twist
    // are handled together.
    if (std::max(material.flexuralStiffness[0], material.flexuralStiffness[1]) > 0 || material.torsionalStiffness > 0)
        any = fem::RodBendTwistStress<8>(_in.restPositions, _in.frameAxes, _in.referenceFrameAxes, displacements, ids,
                                         dofs, objective, residual, hessian, material.flexuralStiffness,
                                         material.torsionalStiffness, _stiffnessDampingRate,
                                         stiffnessDamping ? &start : nullptr,
                                         stiffnessDamping ? _in.stageStartFrameAxes : Span<const NdArray<float, 3>>()) ||
              any;
    return any;
}

BodyOp MakeBatchedBodyOp(const BodyOpInputs& inputs) { return BodyOp(inputs); }

}  // namespace tavik::rod
