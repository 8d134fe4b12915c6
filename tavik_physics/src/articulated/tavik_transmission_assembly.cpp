#include <articulated/tavik_transmission.h>

#include <articulated/tavik_articulated_components.h>

#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>

#include <algorithm>
#include <variant>

namespace tavik::articulated::compound {

void AssembleTransmissionForces(const AssemblyParams& params, const entt::registry& registry, entt::entity actor,
                                ActorSnle& snle) {
    const auto& list = registry.get<CTransmissions>(actor).value;
    if (!(params.assemObj || params.assemRes || params.assemDRes)) return;
    // a transmission without an actuator adds nothing: an actor with none skips the lookups below
    if (std::none_of(list.begin(), list.end(), [](const auto& t) { return t->GetActuator() != nullptr; })) return;
    // each target takes the terms the transmissions give it; the Jacobian is the one the
    // assembly's target asked for (the stage-start one for target 1)
    using Dense = Transmission::Hessian;
    Dense none;  // never written: the Hessian is not requested
    Dense& K = params.assemDRes ? std::get<Dense>(snle.reducedDResidual) : none;
    const auto& links = registry.get<CArticulatedLinkTransforms<TimeStep::Current>>(actor).value;
    const auto& links0 = registry.get<CArticulatedLinkTransforms<TimeStep::StageStart>>(actor).value;
    const auto& q = registry.get<CArticulatedReducedPose<TimeStep::Current>>(actor).value;
    const auto& q0 = registry.get<CArticulatedReducedPose<TimeStep::StageStart>>(actor).value;
    const auto& J = registry.get<CArticulatedJacobian>(actor).value;
    const float h = registry.get<CTimeIntegratorState>(actor).stageStepSize;
    const Span<float> residual =
        params.assemRes ? Span<float>(snle.reducedResidual.data(), size_t(snle.reducedResidual.Rows())) : Span<float>();
    for (const auto& transmission : list)
        transmission->AddObjResDRes(Span<const TransformRT>(links.data(), links.size()),
                                    Span<const TransformRT>(links0.data(), links0.size()),
                                    Transmission::JacobianView(J.data(), J.Rows(), J.Cols()),
                                    Span<const float>(q.data(), size_t(q.Rows())),
                                    Span<const float>(q0.data(), size_t(q0.Rows())), h, params, snle.objective,
                                    residual, K);
}

}  // namespace tavik::articulated::compound
