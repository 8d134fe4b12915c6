/*
 * Turns one gradient over a step's displacement into the gradients of its end and start states;
 * the shift overwrites the derived gradient in place, so the projection has to read it first.
 */
#include <rigid/tavik_rigid_differentiable.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>

namespace tavik::rigid {

void ProjectDerivedStateGradient(const CDiffContainerDerivedState& derived, CDiffContainerState& state) {
    const int n = std::min({6, derived.Rows(), state.Rows()});
    std::copy_n(derived.data(), n, state.data());
}

void ShiftDerivedStateGradient(const CRigidState<TimeStep::Current>& current,
                               const CRigidState<TimeStep::Previous>& previous, CDiffContainerDerivedState& derived) {
    // With fewer than six rows the gradient stays as it is, since g[5] is read below.
    if (derived.Rows() < 6) return;
    float* g = derived.data();
    const Quaternion r = Multiply(current.value.rotation, Conjugate(previous.value.rotation));
    // R^T g is g turned by the conjugate rotation
    const NdArray<float, 3> back = Rotate(Conjugate(r), {g[3], g[4], g[5]});
    for (int k = 0; k < 3; ++k) {
        g[k] = -g[k];
        g[3 + k] = -back[size_t(k)];
    }
}

}  // namespace tavik::rigid
