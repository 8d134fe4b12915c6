#pragma once
// The element operation of a shell's body assembly, per batch of eight stencils: gravity, the
// inertia of the implicit stage and mass damping on each stencil's triangle, then membrane and
// bending energy with stiffness damping over the whole stencil. The Hessian of inertia and mass
// damping is not added here: it enters as the scaled consistent mass.
#include "shell/tavik_shell_components.h"

#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/element_operations/assembly_records.h>
#include <tavik_core/elements/fem_discretization.h>
#include <tavik_core/utils/local_to_global_map.h>

namespace tavik::shell {

// What one operation reads; spans and the map must outlive it. Copies are cheap.
struct BodyOpInputs {
    const Local2GlobalMap* map = nullptr;  // padded, 18 indices per stencil
    float massDampingRate = 0;             // massDampingCoefficient / h, or 0
    float stiffnessDampingRate = 0;        // stiffnessDampingCoefficient / h, or 0
    Span<const float> stageStartDisplacements;
    bool useGravity = false;
    Span<const Tri1> gravityElements;
    NdArray<float, 3> gravity{};  // in the actor's frame
    float density = 0;
    Span<const float> stageStartVelocities;
    float stepSize = 0;
    Span<const Tri3> inertiaElements;
    float inertiaFactor = 0;  // 1 / h^2
    Span<const NdArray<float, 3>> restPositions;
    float membraneLambda = 0, membraneMu = 0, bendingAlpha = 0, bendingBeta = 0;
};

class BodyOp {
public:
    explicit BodyOp(const BodyOpInputs& inputs) : _in(inputs) {}

    // As the element assembler calls it; true: the shell work always contributes.
    bool operator()(const NdArray<int, 8>& ids, Span<const int> elementDofs, const details::DofBatch<18>& displacements,
                    Simd<double, 8>* objective, details::DofBatch<18>* residual, details::HessianBatch<18>* hessian,
                    bool projectPsd) const;

private:
    BodyOpInputs _in;
};

BodyOp MakeBatchedBodyOp(const BodyOpInputs& inputs);

}  // namespace tavik::shell
