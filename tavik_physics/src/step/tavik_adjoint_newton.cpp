// The adjoint system H a = b solved as a nonlinear problem by the scene's Newton solver: the
// residual F(a) = D_0 a - b and the objective a.D_0 a / 2 - a.b come from central differences
// on the linearisation, the system matrix is the island's assembled Hessian. Every Newton step
// thus pairs the approximate matrix with the accurate operator, as the Krylov path does.
#include <step/tavik_backprop_solve.h>

#include <step/tavik_residual_derivative.h>
#include <step/tavik_solve.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>

#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/newton_solver.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/vector_component.h>

#include <algorithm>
#include <climits>

namespace tavik {

namespace adjoint_newton {

using View = SnleProblem<float>::VectorView;
using ConstView = SnleProblem<float>::ConstVectorView;

// The actor's residual block := its slice of r, listed with its convergence weights.
void AddAdjointActorEquations(ConstView r, SnleProblem<float>& Q, const CActorConvergenceWeights& weights,
                              const CActorDofInfo& info,
                              const CDofOffset& offset, CActorSnle& snle) {
    ActorSnle::Vector& block = snle.UseReduced() ? snle.reducedResidual : snle.fullResidual;
    const int o = offset.dofsOffset, c = info.dofsSize;
    block.Resize(c);
    // Rows of the block past the end of r are set to 0 rather than read. With offset 10, 6
    // unknowns and 12 rows in r, the first 2 are copied and the other 4 are 0.
    for (int j = 0; j < c; ++j) block(j) = o + j < r.Rows() ? r(o + j) : 0.0f;
    // Q keeps pointers to the block and the weights, not copies, so both components must stay in
    // place as long as Q uses these lists.
    Q.actorResiduals.emplace_back(o, &block);
    Q.actorConvergenceWeights.emplace_back(o, &weights.values);
}

// Serves whichever parts the solver requests. The objective and the residual share one evaluation
// of D_0 a; the matrix is assembled separately.
void AssembleAdjointProblem(entt::registry& reg, entt::entity island, SnleProblem<float>& P, ConstView b,
                            SnleProblem<float>& Q, const AssemblyParams& request) {
    if (request.assemDRes) {
        // Only these two flags of the solver's request carry over; everything else about the
        // Hessian is fixed by AdjointHessianRequest.
        AssemblyParams hessian = AdjointHessianRequest();
        hessian.psdProjection = request.psdProjection;
        hessian.fittedSaturationHessian = request.fittedSaturationHessian;
        solver::AssembleIslandPipeline(reg, island, hessian, Q);
    }
    if (!request.assemObj && !request.assemRes) return;
    const int n = b.Rows();
    // Declared before t, so it is destroyed after the vector that allocates from it.
    FiloAllocator scratch;
    VectorXf t(&scratch);
    t.Resize(n);
    const ConstView a = std::as_const(Q).GetSolution();
    // P supplies the linearisation, while Q's solution is the adjoint vector, used here as the
    // direction of the derivative.
    ResidualDirectionalDerivative(reg, island, 0, P, ConstView(a.data(), n), View(t.data(), n));
    if (request.assemObj) {
        // t must still be D_0 a here; b is subtracted only further down. With D_0 = 2 and b = 4, a
        // = 2 gives 8 / 2 - 8 = -4, the minimum, and the residual 4 - 4 = 0 agrees.
        const float aDa = krylov::details::Dot(a.data(), t.data(), n);
        const float ab = krylov::details::Dot(a.data(), b.data(), n);
        Q.objective = double(0.5f * aDa - ab);
    }
    if (!request.assemRes) return;
    for (int i = 0; i < n; ++i) t(i) -= b(i);
    const CIslandDescendants& d = reg.get<CIslandDescendants>(island);
    // The lists are rebuilt on every residual request, otherwise entries from the previous one
    // would be counted again. The interaction list stays empty, since t already covers the whole
    // island.
    Q.actorResiduals.clear();
    Q.actorConvergenceWeights.clear();
    Q.interactionResiduals.clear();
    Q.actorResiduals.reserve(d.actors.size());
    Q.actorConvergenceWeights.reserve(d.actors.size());
    for (entt::entity e : d.actors) {
        if (reg.all_of<TagArticulatedLinkActor>(e)) continue;
        if (!reg.all_of<CActorConvergenceWeights, CActorDofInfo, CDofOffset, CActorSnle>(e)) continue;
        AddAdjointActorEquations(ConstView(t.data(), n), Q, reg.get<CActorConvergenceWeights>(e),
                                 reg.get<CActorDofInfo>(e), reg.get<CDofOffset>(e), reg.get<CActorSnle>(e));
    }
}

}  // namespace adjoint_newton

using namespace adjoint_newton;

// Writes the solution for right-hand side b to a, whose content on entry is not used. The scene's
// Newton settings are the base, and the back-propagation settings replace the iteration limits and
// tolerances.
void SolveAdjointNewton(entt::registry& reg, entt::entity island, SnleProblem<float>& P, ConstView b, View a) {
    const diffsim::BackPropagationSolverParams& settings = *reg.ctx().find<diffsim::BackPropagationSolverParams>();
    NewtonSolverParams params = solver::CreateIslandNewtonParams(reg, island);
    // the Hessian is assembled once, when the solver first asks
    params.dResidualAssemblyPeriod = INT_MAX;
    params.explosionControl = false;
    params.verbosity = settings.verbosity;
    params.maxIter = settings.maxIter;
    params.absTol = settings.absTol;
    params.relTol = settings.relTol;
    params.convergenceMode = settings.convergenceMode;
    params.lParams.absTol = double(settings.linearAbsTol);

    NewtonSolver newton(params, reg.get<CIslandPreconditioner>(island).recyclingManager);
    const int n = b.Rows();
    SnleProblemFunctions<float> functions;
    // reg and P are captured by reference, which holds because Q, the owner of the callback, is
    // local to this function.
    functions.assemble = [&reg, island, &P, b](SnleProblem<float>& Q, const AssemblyParams& request) {
        AssembleAdjointProblem(reg, island, P, b, Q, request);
    };
    // The unknowns form a plain vector, so a step is a plain addition, with no rotations to
    // compose.
    functions.onNewIncrement = [n](SnleProblem<float>& Q) {
        View x = Q.GetSolution();
        const ConstView dx = std::as_const(Q).GetIncrement();
        for (int i = 0; i < n; ++i) x(i) += dx(i);
    };
    SnleProblem<float> Q(n, n, std::move(functions));
    View x = Q.GetSolution();
    // From a = 0 the first residual is -b and the first objective 0.
    std::fill(x.data(), x.data() + n, 0.0f);

    NewtonSolverStatus<float> status;
    newton.Solve(Q, status);
    CIslandBackPropSolverStats& stats = reg.get<CIslandBackPropSolverStats>(island);
    stats.residualNorm = float(status.resNorm);
    stats.iterations = status.iter;
    stats.consistencyError = float(status.maxConsistencyRatio);
    stats.lineSearchIterations = status.totalLineSearchIter;
    // The flag is only ever lowered here, so an earlier failure survives a later success, and it
    // must be true before the first solve. The other statistics describe the latest solve alone.
    stats.converged = stats.converged && status.convergence == ConvergenceStatus::Converged;
    // The last iterate is handed back even when the solver did not converge; the flag above is
    // what tells the two apart.
    std::copy_n(std::as_const(Q).GetSolution().data(), n, a.data());
}

}  // namespace tavik
