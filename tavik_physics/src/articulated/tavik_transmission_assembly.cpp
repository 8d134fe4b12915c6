/*
 * Adds the transmissions' contribution to an actor's nonlinear system for one assembly call. The
 * current and stage-start link frames and poses, the Jacobian and the stage step size are gathered
 * once and handed to each transmission in turn, which adds to the shared objective, residual and
 * Hessian.
 */
#include <articulated/tavik_transmission.h>

#include <articulated/tavik_articulated_actor_record.h>

#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>

#include <algorithm>
#include <variant>

namespace tavik::articulated::compound {

void AssembleTransmissionForces(const AssemblyParams& params, const ActorComponents& c, ActorSnle& snle) {
    const auto& list = c.transmissions->value;
    if (!(params.assemObj || params.assemRes || params.assemDRes)) return;
    // An empty list ends here too, before the system's matrices are touched.
    if (std::none_of(list.begin(), list.end(), [](const auto& t) { return t->GetActuator() != nullptr; })) return;
    // each target takes the terms the transmissions give it; the Jacobian is the one the
    // assembly's target asked for (the stage-start one for target 1)
    using Dense = Transmission::Hessian;
    Dense none;  // never written: the Hessian is not requested
    // The dense alternative is fetched only when a Hessian is asked for, because std::get throws
    // if the variant holds another kind of matrix.
    Dense& K = params.assemDRes ? std::get<Dense>(snle.reducedDResidual) : none;
    const auto& links = c.links->value;
    const auto& links0 = c.stageLinks->value;
    const auto& q = c.pose->value;
    const auto& q0 = c.stagePose->value;
    const auto& J = c.jacobian->value;
    const float h = c.integrator->stageStepSize;
    // Without a residual request the transmissions get an empty span, so the vector is left alone.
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
