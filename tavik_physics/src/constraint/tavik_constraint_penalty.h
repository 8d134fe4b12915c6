#pragma once
// The penalty energy of a constraint: stiffness k on its value c, damping d on the change of c
// over the stage divided by the stage step h, and an optional saturation s beyond which the
// stiffness force stays k·s. Given c, its stage-start value c_old and the Jacobian J over the
// constraint's N local DoFs, these give the objective (double), the residual (its gradient, N
// floats) and the DResidual (N x N, row-major: entry (i, j) is the derivative of residual i by
// DoF j). Every output may be null and is then not computed; the others are overwritten.
#include <constraint/tavik_constraint.h>

#include <tavik_core/linear_algebra/matrix_fwd.h>

namespace tavik {

// the value size of a constraint of Jacobian width N: one for the single-DoF kinds, else three
template <int N>
inline constexpr int kPenaltyRows = N == 1 ? 1 : 3;

template <int N>
using PenaltyValue = Matrix<float, kPenaltyRows<N>, 1, krylov::Direction::ColMajor, krylov::Ownership::Owner>;
template <int N>
using PenaltyJacobian = Matrix<float, kPenaltyRows<N>, N, krylov::Direction::RowMajor, krylov::Ownership::Owner>;
template <int N>
using PenaltyResidual = Matrix<float, N, 1, krylov::Direction::ColMajor, krylov::Ownership::Owner>;
template <int N>
using PenaltyDResidual = Matrix<float, N, N, krylov::Direction::RowMajor, krylov::Ownership::Owner>;

// The terms by the current DoFs. With x = d / h and e = c − c_old: without saturation (s < 0)
// E = ½(k|c|² + x|e|²), g = Jᵀ(k c + x e), H = (k + x) JᵀJ. With saturation (s >= 0 or NaN) the
// stiffness energy is ψ(f) = k f² (1 − f / 3s) below f = |c| = s and k s (f − s/3) from there;
// `fitted` takes its secant factor in every direction (never below the exact Hessian, positive
// definite for k > 0), otherwise H = Jᵀ(x I + k s (h_s I + (l_s − h_s) n nᵀ))J, n = c / f.
// c_old is read only for E and g, J only for g and H.
// The residual goes to N floats, the DResidual to N x N row-major floats.
template <int N>
void ComputeConstraintObjResDRes(const CConstraintInfo& info, bool fitted, const PenaltyValue<N>& c,
                                 const PenaltyValue<N>& cOld, const PenaltyJacobian<N>& J, double* objective,
                                 float h, float* residual, float* dresidual);

// The same into the typed outputs.
template <int N>
void ComputeConstraintObjResDRes(const CConstraintInfo& info, bool fitted, const PenaltyValue<N>& c,
                                 const PenaltyValue<N>& cOld, const PenaltyJacobian<N>& J, double* objective,
                                 float h, PenaltyResidual<N>* residual, PenaltyDResidual<N>* dresidual) {
    ComputeConstraintObjResDRes<N>(info, fitted, c, cOld, J, objective, h, residual ? residual->data() : nullptr,
                                   dresidual ? dresidual->data() : nullptr);
}

// The terms by the stage-start DoFs, for the gradient through the stage start: E as above without
// saturation, g = −x J_oldᵀ e (J_old the Jacobian of c_old), and H the derivative of the
// current-DoF residual above by the stage-start DoFs, −x JᵀJ_old (not symmetric; J the Jacobian
// of c). J is read only for H, J_old for g and H.
template <int N>
void ComputeConstraintStageStartObjResDRes(const PenaltyValue<N>& c, const PenaltyValue<N>& cOld,
                                           const PenaltyJacobian<N>& J, const PenaltyJacobian<N>& JOld,
                                           double* objective, PenaltyResidual<N>* residual,
                                           PenaltyDResidual<N>* dresidual, float k, float d, float h);

// instantiated for the kinds' widths
extern template void ComputeConstraintObjResDRes<1>(const CConstraintInfo&, bool, const PenaltyValue<1>&,
                                                    const PenaltyValue<1>&, const PenaltyJacobian<1>&, double*, float,
                                                    float*, float*);
extern template void ComputeConstraintObjResDRes<3>(const CConstraintInfo&, bool, const PenaltyValue<3>&,
                                                    const PenaltyValue<3>&, const PenaltyJacobian<3>&, double*, float,
                                                    float*, float*);
extern template void ComputeConstraintObjResDRes<6>(const CConstraintInfo&, bool, const PenaltyValue<6>&,
                                                    const PenaltyValue<6>&, const PenaltyJacobian<6>&, double*, float,
                                                    float*, float*);
extern template void ComputeConstraintObjResDRes<9>(const CConstraintInfo&, bool, const PenaltyValue<9>&,
                                                    const PenaltyValue<9>&, const PenaltyJacobian<9>&, double*, float,
                                                    float*, float*);
extern template void ComputeConstraintObjResDRes<11>(const CConstraintInfo&, bool, const PenaltyValue<11>&,
                                                    const PenaltyValue<11>&, const PenaltyJacobian<11>&, double*, float,
                                                    float*, float*);
extern template void ComputeConstraintObjResDRes<12>(const CConstraintInfo&, bool, const PenaltyValue<12>&,
                                                    const PenaltyValue<12>&, const PenaltyJacobian<12>&, double*, float,
                                                    float*, float*);
extern template void ComputeConstraintStageStartObjResDRes<1>(const PenaltyValue<1>&, const PenaltyValue<1>&,
                                                              const PenaltyJacobian<1>&, const PenaltyJacobian<1>&,
                                                              double*, PenaltyResidual<1>*, PenaltyDResidual<1>*,
                                                              float, float, float);
extern template void ComputeConstraintStageStartObjResDRes<3>(const PenaltyValue<3>&, const PenaltyValue<3>&,
                                                              const PenaltyJacobian<3>&, const PenaltyJacobian<3>&,
                                                              double*, PenaltyResidual<3>*, PenaltyDResidual<3>*,
                                                              float, float, float);
extern template void ComputeConstraintStageStartObjResDRes<6>(const PenaltyValue<6>&, const PenaltyValue<6>&,
                                                              const PenaltyJacobian<6>&, const PenaltyJacobian<6>&,
                                                              double*, PenaltyResidual<6>*, PenaltyDResidual<6>*,
                                                              float, float, float);
extern template void ComputeConstraintStageStartObjResDRes<9>(const PenaltyValue<9>&, const PenaltyValue<9>&,
                                                              const PenaltyJacobian<9>&, const PenaltyJacobian<9>&,
                                                              double*, PenaltyResidual<9>*, PenaltyDResidual<9>*,
                                                              float, float, float);
extern template void ComputeConstraintStageStartObjResDRes<11>(const PenaltyValue<11>&, const PenaltyValue<11>&,
                                                              const PenaltyJacobian<11>&, const PenaltyJacobian<11>&,
                                                              double*, PenaltyResidual<11>*, PenaltyDResidual<11>*,
                                                              float, float, float);
extern template void ComputeConstraintStageStartObjResDRes<12>(const PenaltyValue<12>&, const PenaltyValue<12>&,
                                                              const PenaltyJacobian<12>&, const PenaltyJacobian<12>&,
                                                              double*, PenaltyResidual<12>*, PenaltyDResidual<12>*,
                                                              float, float, float);

}  // namespace tavik
