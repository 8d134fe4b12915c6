/*
 * Evaluates the body terms of eight tetrahedra at once, one per SIMD lane. MakeBatchedBodyOp packs
 * the inputs and a few derived values into a BodyOpState, and BodyOp holds a copy of it. Each call
 * runs the kernels that are switched on, which write through the objective, residual and Hessian
 * pointers; a null pointer means that output is not wanted. Gather supplies the stage-start values
 * the inertia and damping kernels compare against. Calls only read the state, so one operation can
 * serve many batches.
 */
#pragma once
// The element operation of a soft body's assembly: per batch of eight tetrahedra the elastic
// energy, gravity, the inertia of the implicit step, mass damping and stiffness damping, in that
// order, added into the batch's objective, residual and Hessian. The Hessian of inertia and mass
// damping is not added here: it enters through the scaled consistent mass (tavik_soft_scaled_mass.h).
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/elements/tetrahedral_element.h>
#include <tavik_core/materials/mass_work.h>
#include <tavik_core/materials/per_element_material_params.h>
#include <tavik_core/materials/stress_damping_work.h>
#include <tavik_core/materials/stress_work.h>

#include <cmath>

namespace tavik::soft {

// What one operation captures; derived values are computed once by MakeBatchedBodyOp.
template <typename StressElement, typename MassElement, typename Response>
struct alignas(32) BodyOpState {
    // The spans and the two pointers own nothing: elements, response, stiffness, stage-start
    // vectors and weights must outlive the operation and its copies.
    Span<const StressElement> stressElements;
    Span<const MassElement> massElements;
    const Response* response = nullptr;
    const materials::PerElementReferenceMaterialStiffness* referenceStiffness = nullptr;
    bool useStress = false, useGravity = false, useInertia = false;
    NdArray<float, 3> gravity{};
    float density = 0;
    Span<const float> stageStartDisplacements, stageStartVelocities;
    // The rates are already divided by the step: AssembleBodyImpl passes alpha / h and beta / h,
    // with 0 for a damping term that is off.
    float stepSize = 0, massDampingRate = 0, stiffnessDampingRate = 0;
    bool includeGeometricTerm = false;
    // Left empty by AssembleBodyImpl when there is no active set.
    Span<const float> elementWeights;

    float inverseStepSizeSquared = 0;
    // True just when stress is on and the rate is positive, so the calls test a single flag.
    bool stiffnessDampingActive = false;
    // the one rest stiffness of a uniform body, broadcast once
    bool uniformStiffness = false;
    // Filled only when uniformStiffness is set; otherwise it stays zero and each call builds its
    // own matrix.
    NdArray<Simd<float, 8>, 6, 6> stiffness{};
};

// The operation: (ids, elementDofs, displacements, objective, residual, hessian, projectPsd) as the
// element assembler calls it; returns whether any kernel contributed. Copies copy the state.
template <typename StressElement, typename MassElement, typename Response>
class BodyOp {
public:
    using State = BodyOpState<StressElement, MassElement, Response>;
    using Real = Simd<float, 8>;

    // Takes the state as it is and derives nothing, so the derived fields must be set already, as
    // MakeBatchedBodyOp does.
    explicit BodyOp(const State& state) : _state(state) {}

    bool operator()(const NdArray<int, 8>& ids, Span<const int> elementDofs, const fem::ElementValues<8>& displacements,
                    BatchTypes<8>::Double* objective, fem::ElementValues<8>* residual, fem::ElementHessian<8>* hessian,
                    bool projectPsd) const;

    const State& GetState() const { return _state; }

private:
    // u0 (+ h v0 with velocities) at the elements' Dofs, value 3a + c
    fem::ElementValues<8> Gather(const NdArray<int, 8>& ids, Span<const int> elementDofs, bool withVelocity) const;

    State _state;
};

// Response and stiffness are taken by reference and kept as addresses, so a temporary must not be
// passed for either.
template <typename StressElement, typename MassElement, typename Response, int N = 8>
BodyOp<StressElement, MassElement, Response> MakeBatchedBodyOp(
    Span<const StressElement> stressElements, Span<const MassElement> massElements, const Response& response,
    const materials::PerElementReferenceMaterialStiffness& referenceMaterialStiffness, bool useStress, bool useGravity,
    bool useInertia, NdArray<float, 3> gravity, float density, Span<const float> stageStartDisplacements,
    Span<const float> stageStartVelocities, float stepSize, float massDampingRate, float stiffnessDampingRate,
    bool includeGeometricTerm, Span<const float> elementWeights) {
    // N is a template parameter, but the state and the kernels are fixed to eight lanes, so
    // another value stops the build.
    static_assert(N == 8, "soft bodies assemble batches of eight");
    BodyOpState<StressElement, MassElement, Response> s;
    s.stressElements = stressElements;
    s.massElements = massElements;
    s.response = &response;
    s.referenceStiffness = &referenceMaterialStiffness;
    s.useStress = useStress;
    s.useGravity = useGravity;
    s.useInertia = useInertia;
    s.gravity = gravity;
    s.density = density;
    s.stageStartDisplacements = stageStartDisplacements;
    s.stageStartVelocities = stageStartVelocities;
    s.stepSize = stepSize;
    s.massDampingRate = massDampingRate;
    s.stiffnessDampingRate = stiffnessDampingRate;
    s.includeGeometricTerm = includeGeometricTerm;
    s.elementWeights = elementWeights;
    // With a step of 0.01 this is 10000, the factor of the inertia term. It matches the 1/h^2 part
    // of InertiaCoefficient, which scales the mass in the Hessian.
    s.inverseStepSizeSquared = 1.0f / (stepSize * stepSize);
    s.stiffnessDampingActive = useStress && stiffnessDampingRate > 0.0f;
    // With one stiffness for the whole body, its 36 entries are spread over the eight lanes once
    // here and not again in each batch.
    if (s.stiffnessDampingActive && referenceMaterialStiffness.values.size() == 1) {
        s.uniformStiffness = true;
        for (int m = 0; m < 6; ++m)
            for (int n = 0; n < 6; ++n) s.stiffness[m][n] = Simd<float, 8>(referenceMaterialStiffness.values[0][m][n]);
    }
    return BodyOp<StressElement, MassElement, Response>(s);
}

template <typename StressElement, typename MassElement, typename Response>
fem::ElementValues<8> BodyOp<StressElement, MassElement, Response>::Gather(const NdArray<int, 8>& ids,
                                                                          Span<const int> elementDofs,
                                                                          bool withVelocity) const {
    // Turns the data from per element to per lane: t[3a + c][k] is component c of node a in the
    // element of lane k. All eight ids are read without a check, so each must be a valid element
    // index, in a partly filled batch too.
    const State& s = _state;
    fem::ElementValues<8> t;
    for (int k = 0; k < 8; ++k)
        for (int a = 0; a < 4; ++a) {
            // An element has 12 entries in elementDofs, three per node. Node 2 of element 5 starts
            // at 12 * 5 + 3 * 2 = 66. Just that first entry is looked up, so a node's three
            // degrees of freedom must be consecutive.
            const size_t i = size_t(elementDofs[size_t(12 * ids[k] + 3 * a)]);
            for (int c = 0; c < 3; ++c) {
                const float u0 = s.stageStartDisplacements[i + size_t(c)];
                // The fused form computes u0 + h v0 with a single rounding.
                t[3 * a + c][k] = withVelocity ? std::fma(s.stageStartVelocities[i + size_t(c)], s.stepSize, u0) : u0;
            }
        }
    return t;
}

template <typename StressElement, typename MassElement, typename Response>
bool BodyOp<StressElement, MassElement, Response>::operator()(const NdArray<int, 8>& ids, Span<const int> elementDofs,
                                                              const fem::ElementValues<8>& displacements,
                                                              BatchTypes<8>::Double* objective,
                                                              fem::ElementValues<8>* residual,
                                                              fem::ElementHessian<8>* hessian, bool projectPsd) const {
    const State& s = _state;
    // Gravity, inertia and mass damping give nothing to the Hessian here, so they are skipped when
    // only the Hessian is asked for.
    const bool firstOrder = objective || residual;
    const Span<Real> residualSpan = residual ? Span<Real>(residual->data(), 12) : Span<Real>();
    const Span<const Real> u(displacements.data(), 12);
    bool result = false;
    if (s.useStress)
        result = fem::StressWork<8>(ids, s.stressElements, displacements, objective, residual, hessian, projectPsd,
                                    *s.response, s.elementWeights);
    // From here on the kernel call stands left of || result. The other way round, a true result
    // from an earlier term would short-circuit and the kernel would not run.
    if (s.useGravity && firstOrder)
        result = fem::GravityWork<8, StressElement>(ids, s.stressElements, u, objective, residualSpan, s.gravity,
                                                    s.density, s.elementWeights) ||
                 result;
    if (s.useInertia && firstOrder) {
        // The target is u0 + h v0, where the nodes would arrive at constant velocity. Inertia is
        // measured from there with the factor 1/h^2.
        const fem::ElementValues<8> target = Gather(ids, elementDofs, true);
        result = fem::InertiaWork<8, MassElement>(ids, s.massElements, u, Span<const Real>(target.data(), 12), objective,
                                                  residualSpan, s.density, s.inverseStepSizeSquared, s.elementWeights) ||
                 result;
    }
    const bool massDampingActive = s.useInertia && s.massDampingRate > 0.0f;
    // The start displacements are gathered at most once for both damping terms. For the Hessian
    // alone, stiffness damping asks for them only with the geometric term; otherwise start is
    // passed on as zeros.
    const bool needStart = (massDampingActive && firstOrder) ||
                           (s.stiffnessDampingActive && (firstOrder || s.includeGeometricTerm));
    fem::ElementValues<8> start{};
    if (needStart) start = Gather(ids, elementDofs, false);
    // Mass damping reuses the inertia kernel with u0 as the target and alpha / h as the factor.
    // Both terms are thus multiples of the same mass, which is why one coefficient covers them in
    // the Hessian.
    if (massDampingActive && firstOrder)
        result = fem::InertiaWork<8, MassElement>(ids, s.massElements, u, Span<const Real>(start.data(), 12), objective,
                                                  residualSpan, s.density, s.massDampingRate, s.elementWeights) ||
                 result;
    if (s.stiffnessDampingActive) {
        // For a uniform body the copy is used as it stands; otherwise the loop below overwrites
        // each entry in each lane.
        NdArray<Real, 6, 6> C = s.stiffness;
        const auto& values = s.referenceStiffness->values;
        if (!s.uniformStiffness) {
            for (int k = 0; k < 8; ++k) {
                // The stiffness list holds one matrix for the body or one per element, indexed by
                // element id. The size test matters for a state not made by MakeBatchedBodyOp,
                // which sets uniformStiffness for a single matrix.
                const NdArray<float, 6, 6>& K = values[values.size() == 1 ? 0 : size_t(ids[k])];
                for (int m = 0; m < 6; ++m)
                    for (int n = 0; n < 6; ++n) C[m][n][k] = K[m][n];
            }
        }
        // Unlike mass damping, this term adds its own part to the Hessian, so it runs for a
        // Hessian request as well.
        result = fem::StressDampingWork(ids, s.stressElements, displacements, start, objective, residual, hessian,
                                        projectPsd, s.includeGeometricTerm, s.stiffnessDampingRate, C,
                                        s.referenceStiffness->isotropic, s.elementWeights) ||
                 result;
    }
    return result;
}

}  // namespace tavik::soft
