#pragma once
// The element operation of a rod's body assembly, per batch of eight stencils: gravity and the
// lumped inertia and mass damping of each stencil's first node, then stretching of its first
// element and bending and twisting at its middle node, with stiffness damping.
#include <tavik/experimental_rod_actor_params.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/element_operations/assembly_records.h>

namespace tavik::fem {

// The lumped quadratic potential 0.5 kappa (m |d_x|^2 + J d_theta^2), d = slot 0's four values
// minus `target`, of the first node a = dofs[12 e] / 4 of every lane's stencil e; m = masses[a],
// J = inertias[a] (0 past the span: an open rod's last node). Added into the requested outputs;
// false when none is requested.
bool RodInertia(Span<const float> masses, Span<const float> inertias, const details::DofBatch<12>& displacements,
                const NdArray<Simd<float, 8>, 4>& target, const NdArray<int, 8>& ids, Span<const int> dofs,
                Simd<double, 8>* objective, details::DofBatch<12>* residual, details::HessianBatch<12>* hessian,
                float coefficient);

}  // namespace tavik::fem

namespace tavik::rod {

// What one operation reads; the spans must outlive it.
struct BodyOpInputs {
    Span<const NdArray<float, 3>> restPositions;
    bool useGravity = false;
    Span<const float> masses;
    Span<const float> inertias;
    Span<const NdArray<float, 3>> frameAxes;
    Span<const NdArray<float, 3>> referenceFrameAxes;
    experimental::RodMaterialParams material;
    NdArray<float, 3> gravity{};  // in the actor's frame
    Span<const float> stageStartDisplacements;
    Span<const float> stageStartVelocities;
    Span<const NdArray<float, 3>> stageStartFrameAxes;
    float stepSize = 0;  // h of the stage
};

class BodyOp {
public:
    explicit BodyOp(const BodyOpInputs& inputs);

    // As the element assembler calls it; the OR of the kernels' results.
    bool operator()(const NdArray<int, 8>& ids, Span<const int> dofs, const details::DofBatch<12>& displacements,
                    Simd<double, 8>* objective, details::DofBatch<12>* residual, details::HessianBatch<12>* hessian,
                    bool projectPsd) const;

private:
    BodyOpInputs _in;
    float _inverseStepSquared = 0;
    float _massDampingRate = 0;       // massDampingCoefficient / h, or 0
    float _stiffnessDampingRate = 0;  // stiffnessDampingCoefficient / h, or 0
};

BodyOp MakeBatchedBodyOp(const BodyOpInputs& inputs);

}  // namespace tavik::rod
