/*
 * Reduces a weighted sum of joint coordinates to one scalar displacement, gets the actuator's
 * energy and derivatives there, and spreads them back over the joints' degrees of freedom. The
 * constructor resolves the joints to offsets once. AddObjResDRes then measures the displacement
 * now and at the stage start, passes both to EvaluateActuator, and applies the chain rule with the
 * same coefficients. Results are added to the caller's objective, residual and Hessian, so earlier
 * contributions there are kept.
 */
#include <tavik_core/articulated_body/transmission.h>

#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <algorithm>

namespace tavik {

bool Transmission::EvaluateActuator(float x, float x0, float stepSize, const AssemblyParams& params,
                                    double& objective, ActuatorTerms& terms) const {
    if (!(params.assemObj || params.assemRes || params.assemDRes) || actuator == nullptr) return false;
    // the energy sees the step's state through x and the stage start through x0, and no other
    // gradient target: target 1 gets dE/dx0, the others past it nothing but the objective
    const int target = params.gradTarget;
    actuator->EnergyGradientHessian(x, x0, stepSize, params.assemObj ? &terms.energy : nullptr,
                                    params.assemRes && target == 0 ? &terms.gradient : nullptr,
                                    params.assemDRes && target == 0 ? &terms.hessian : nullptr);
    // Replaces the gradient with the derivative in x0. AddObjResDRes can spread it with the same
    // coefficients, because x0 is the same linear sum taken over the stage start pose.
    if (params.assemRes && target == 1) terms.gradient = actuator->StageStartGradient(x, x0, stepSize);
    if (params.assemObj) objective += double(terms.energy);
    // a NaN curvature is no curvature either
    if (params.assemDRes && params.psdProjection && !(terms.hessian >= 0)) terms.hessian = 0;
    return true;
}

LinearTransmission::LinearTransmission(Span<const int> joints, Span<const float> coefficients,
                                       Span<const ArticulatedDofInfo> dofInfos,
                                       Span<const ArticulatedPoseInfo> poseInfos,
                                       std::unique_ptr<TransmissionActuator> a)
    : Transmission(std::move(a)) {
    terms.reserve(joints.size());
    for (size_t i = 0; i < joints.size(); ++i) {
        const int j = joints[i];
        // The joint index must be valid in both info spans, and coefficients must be at least as
        // long as joints. One pose entry and one dof entry are kept per joint.
        terms.emplace_back(Term{j, poseInfos[size_t(j)].offset, dofInfos[size_t(j)].offset, coefficients[i]});
    }
}

float LinearTransmission::Displacement(Span<const TransformRT>, Span<const float> reducedPose) const {
    float x = 0;
    for (const Term& t : terms) x += t.coefficient * reducedPose[size_t(t.poseOffset)];
    return x;
}

void LinearTransmission::DisplacementJacobian(Span<const TransformRT>, const JacobianView&, Span<float> out) const {
    std::fill(out.begin(), out.end(), 0.0f);
    // Adding instead of assigning makes a joint listed twice count twice, as it does in
    // Displacement: coefficients 2 and 3 on one dof give 5.
    for (const Term& t : terms) out[size_t(t.dofOffset)] += t.coefficient;
}

void LinearTransmission::AddObjResDRes(Span<const TransformRT> linkTransforms,
                                       Span<const TransformRT> linkTransformsStageStart, const JacobianView&,
                                       Span<const float> reducedPose, Span<const float> reducedPoseStageStart,
                                       float stepSize, const AssemblyParams& params, double& objective,
                                       Span<float> residual, Hessian& dResidual) const {
    // Same test as in EvaluateActuator, made early so that the displacements are not summed for
    // nothing.
    if (!(params.assemObj || params.assemRes || params.assemDRes) || actuator == nullptr) return;
    const float x = Displacement(linkTransforms, reducedPose);
    const float x0 = Displacement(linkTransformsStageStart, reducedPoseStageStart);
    ActuatorTerms e;
    EvaluateActuator(x, x0, stepSize, params, objective, e);
    // a NaN counts as non-zero: it must show
    if (params.assemRes && !(e.gradient == 0))
        for (const Term& t : terms) residual[size_t(t.dofOffset)] += e.gradient * t.coefficient;
    // Coefficients 2 and -1 with a curvature of 4 add 16 and 4 on the diagonal and -8 at both
    // mixed entries.
    if (params.assemDRes && !(e.hessian == 0))
        for (const Term& p : terms)
            for (const Term& q : terms) dResidual(p.dofOffset, q.dofOffset) += e.hessian * p.coefficient * q.coefficient;
}

}  // namespace tavik
