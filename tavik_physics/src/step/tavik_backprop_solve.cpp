/*
 * Turns the loss gradient each island's actors hold for the end of a step into gradients of that
 * step's inputs. SolveIslandAdjoint gathers the actors' slices into one vector, negates it, has
 * the Newton or the Krylov path solve for the adjoint a, and then takes one directional derivative
 * along a per target and scatters the results back to the actors. Target 0 is the Hessian product
 * of the solve, 1 the state, 2 the derived state, 3 and 4 the new and old target poses. The
 * scatter for target 1 overwrites the containers the gather read, so the gather has to come first.
 */
#include <step/tavik_backprop_solve.h>

#include <step/tavik_residual_derivative.h>
#include <step/tavik_solve.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>

#include <tavik_core/articulated_body/controller_target.h>
#include <tavik_core/linear_algebra/krylov/matrix_factory.h>
#include <tavik_core/linear_algebra/krylov/minres.h>
#include <tavik_core/linear_algebra/krylov/pcg.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/solvers/linear_solver.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/task_scheduler.h>
#include <tavik_core/utils/task_semaphore.h>
#include <tavik_core/utils/vector_component.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <mutex>
#include <string>

namespace tavik {

namespace backprop_solve {

using View = SnleProblem<float>::VectorView;
using ConstView = SnleProblem<float>::ConstVectorView;

// v -> D_0 v: the Hessian product by central differences at the linearisation's state.
struct FiniteDifferenceHessian {
    // The registry and the problem are borrowed and must outlive this object. Being references,
    // they stay writable even through the const operator that the Krylov solvers receive.
    entt::registry& registry;
    entt::entity island;
    SnleProblem<float>& linearisation;
    // The DoF count of the island, which is both the row and the column count of the operator.
    int n;
};

}  // namespace backprop_solve

using namespace backprop_solve;

namespace krylov::details {

// This specialisation lets PCG and MINRES use the struct like a matrix: they ask for its size and
// for products, never for entries.
template <>
struct OperatorProduct<FiniteDifferenceHessian> {
    static int Rows(const FiniteDifferenceHessian& A) { return A.n; }
    static int Cols(const FiniteDifferenceHessian& A) { return A.n; }
    template <typename V, typename Y>
    static void Apply(const FiniteDifferenceHessian& A, const V& v, Y& y) {
        // Both vectors are wrapped as views on the solver's own storage, so v and y must be
        // contiguous and hold at least n entries.
        ResidualDirectionalDerivative(A.registry, A.island, 0, A.linearisation, ConstView(v.data(), A.n),
                                      View(y.data(), A.n));
    }
};

}  // namespace krylov::details

AssemblyParams AdjointHessianRequest() {
    AssemblyParams request;
    request.assemDRes = true;
    // PCG and MINRES both rely on a preconditioner without negative curvature. The projection
    // applies to this assembled matrix only; the operator's finite-difference products are not
    // projected.
    request.psdProjection = true;
    request.fittedSaturationHessian.contactFriction = true;
    request.fittedSaturationHessian.constraintSaturation = true;
    request.fittedSaturationHessian.jointFriction = false;
    request.gradTarget = 0;
    return request;
}

namespace backprop_solve {

using Factory = TavikMatrixFactory<float, false>;
using Dense = Matrix<float, -1, -1>;

// Tells whether the solve can be skipped. Negative zero counts as zero, which matters because the
// right-hand side is a negated gradient.
bool IsZero(ConstView v) {
    // a NaN compares unequal to zero: a NaN gradient is not a zero right-hand side
    for (int i = 0; i < v.Rows(); ++i)
        if (!(v(i) == 0)) return false;
    // A vector without rows also ends here and counts as zero.
    return true;
}

// z := M^-1 r with the assembled Hessian, through the island's linear solver (a direct one
// factors at the first application and reuses the factors).
struct HessianPreconditioner {
    // Solver and matrix are borrowed. H must not change between applications, since factors taken
    // from it at the first one may be used again.
    LinearSolver<float>& solver;
    const Dense& H;
    // Mutable because the Krylov solvers apply the preconditioner through a const call operator,
    // while the flag has to drop after the first application.
    mutable bool first = true;

    template <typename R, typename Z>
    void operator()(const R& r, Z& z) const {
        // Clearing z keeps the solve from starting at values left by an earlier application, so
        // that the result depends on r alone.
        std::fill(z.data(), z.data() + z.Rows(), 0.0f);
        LinearSolver<float>::Sol x(z.data(), z.Rows());
        solver.Solve<3>(H, LinearSolver<float>::Rhs(r.data(), r.Rows()), x, first);
        first = false;
    }
};

// An actor's slice lies inside its island's vector: anything else is a layout that does not
// belong to this island, and would read or write a neighbour's entries or drop the actor's.
void CheckSlice(ConstView island, int o, int c) {
    // With 12 rows, a slice at 6 of length 6 passes and one of length 7 fails. An empty slice at
    // 12 is allowed.
    TAVIK_CHECK(o >= 0 && c >= 0 && o + c <= island.Rows(), "An actor's slice lies outside its island's vector");
}

// island[o, o + c) of the island vector
void CopySlice(ConstView island, int o, int c, float* out) {
    CheckSlice(island, o, c);
    std::copy_n(island.data() + o, c, out);
}

// Copies one actor's loss gradient to its place in the island vector. Entries of the container
// beyond the actor's DoF count are ignored, while a container that is too short fails the check.
void GatherStateGradient(View island, const CActorDofInfo& info, const CDofOffset& offset,
                         const CDiffContainerState& container) {
    const int o = offset.dofsOffset, c = info.dofsSize;
    CheckSlice(ConstView(island.data(), island.Rows()), o, c);
    TAVIK_CHECK(container.Rows() >= c, "The state gradient holds the actor's DoFs");
    for (int j = 0; j < c; ++j) island(o + j) = container(j);
}

// Replaces the target rather than adding to it: a new vector of exactly c entries is filled and
// moved in, so the target's former size and contents do not matter.
void ScatterIslandSlice(ConstView island, int o, int c, GradientVector& target) {
    GradientVector slice;
    slice.Resize(c);
    CopySlice(island, o, c, slice.data());
    target = std::move(slice);
}

void WarnTargetVelocityWithoutPose() {
    // Islands may be solved on several threads at once; the flag is shared by all of them, so the
    // message appears once per process and not once per actor or step.
    static std::once_flag once;
    std::call_once(once, [] {
        TAVIK_LOG(LogChannel::Warning,
                  "The target velocity of the pose controller was set without setting the target pose. "
                  "Differentiability gradients may be incorrect.");
    });
}

// Forms the gradients for the new and old target pose of one actor and updates the part carried to
// the preceding step. For example, with step 10, both poses set in step 7, a carried 1, and slices
// of 2 from d3 and 3 from d4, newPose becomes 2 + 1 = 3, oldPose 3, and the carried part 3 + 3 =
// 6. Had the new pose been set in step 9, the carried part would be 3.
void ScatterTargetPoseGradient(ConstView d3, ConstView d4, uint64_t step, const CActorDiffInputInfo& info,
                               const CDiffInputOffset& offset, const CTargetOwners& owners,
                               CDiffTargetPoseGrad& grad) {
    const int c = info.size, o = offset.offset;
    if (owners.velStep > owners.oldPoseStep) WarnTargetVelocityWithoutPose();
    GradientVector newPose;
    newPose.Resize(c);
    CopySlice(d3, o, c, newPose.data());
    // This reads what the later step's back-propagation carried here, so it must run before
    // propagated is overwritten below. The row bound lets an empty propagated vector add nothing.
    for (int j = 0; j < c && j < grad.propagated.Rows(); ++j) newPose(j) += grad.propagated(j);
    grad.newPose = std::move(newPose);
    ScatterIslandSlice(d4, o, c, grad.oldPose);
    // a target set before this step's start flows on to the previous step's back-propagation
    if (owners.oldPoseStep < step - 1)
        grad.propagated = grad.oldPose;
    else
        std::fill_n(grad.propagated.data(), grad.propagated.Rows(), 0.0f);
    // Comes after the branch above, which has either replaced or cleared the carried part; added
    // earlier, this share would be lost. The newPose used here already includes what was carried
    // in.
    if (owners.newPoseStep < step - 1)
        for (int j = 0; j < c && j < grad.propagated.Rows(); ++j) grad.propagated(j) += grad.newPose(j);
}

// Hands each actor its slice of an island vector. The two callables read length and start, because
// the info and offset components name those fields differently from one kind of vector to another.
template <typename Container, typename Info, typename Offset, typename SizeOf, typename OffsetOf>
void ScatterOver(entt::registry& reg, const CIslandDescendants& d, ConstView island, SizeOf size, OffsetOf start) {
    for (entt::entity e : d.actors) {
        // An actor lacking any of the three components is skipped, and whatever gradient it holds
        // stays as it was.
        if (!reg.all_of<Info, Offset, Container>(e)) continue;
        ScatterIslandSlice(island, start(reg.get<Offset>(e)), size(reg.get<Info>(e)), reg.get<Container>(e));
    }
}

void ScatterStateSized(entt::registry& reg, const CIslandDescendants& d, ConstView island, bool forces) {
    const auto size = [](const CActorDofInfo& i) { return i.dofsSize; };
    const auto start = [](const CDofOffset& o) { return o.dofsOffset; };
    // The force gradient keeps its vector in a member, while ScatterOver passes the component
    // itself as the vector, hence the separate loop. Both use the same DoF layout.
    if (forces) {
        for (entt::entity e : d.actors)
            if (reg.all_of<CActorDofInfo, CDofOffset, CDiffForceGrad>(e))
                ScatterIslandSlice(island, start(reg.get<CDofOffset>(e)), size(reg.get<CActorDofInfo>(e)),
                                   reg.get<CDiffForceGrad>(e).value);
        return;
    }
    ScatterOver<CDiffContainerState, CActorDofInfo, CDofOffset>(reg, d, island, size, start);
}

}  // namespace backprop_solve

using namespace backprop_solve;

namespace backprop_solve {

// The island by its first actor's name, or its entity number without one.
std::string IslandName(const entt::registry& reg, entt::entity island, const CIslandDescendants& d) {
    const CActorInfo* info = d.actors.empty() ? nullptr : reg.try_get<CActorInfo>(d.actors.front());
    // formatted in place: g++ 12 warns of a bound past any object on "#" + std::to_string inlined
    char number[16];
    // The mask keeps the low 20 bits, which hold the entity's index in EnTT's 32-bit layout; the
    // version bits above are dropped. Thus 0x00300005 prints as #5, and the largest number,
    // #1048575, fits the buffer.
    std::snprintf(number, sizeof(number), "#%u", unsigned(uint32_t(island) & 0xfffff));
    const std::string id = number;
    return info != nullptr && !info->name.empty() ? id + " ('" + info->name + "')" : id;
}

}  // namespace backprop_solve

void WarnUnresolvedDifferences(const entt::registry& reg, entt::entity island, const CIslandDescendants& d, int n) {
    TAVIK_LOG(LogChannel::Warning,
              "Back-propagation: island %s (%d DoFs): no finite-difference step gave agreeing derivatives of its "
              "step equations, which turn more sharply than float differences resolve (a contact entering or "
              "leaving, or friction regularized over a very small frictionFalloffVel); its gradients are "
              "unreliable (BackPropagationSceneStats fdStable and converged are false).",
              IslandName(reg, island, d).c_str(), n);
}

void SolveIslandAdjoint(entt::registry& reg, entt::entity island, const CIslandDescendants& d) {
    const CIslandDofInfo& dofs = reg.get<CIslandDofInfo>(island);
    const int n = dofs.dofsSize;
    const int m = reg.get<CIslandDerivedStateInfo>(island).size;
    const int l = reg.get<CIslandDiffInputInfo>(island).size;

    SnleProblem<float> P(n, dofs.posesSize, SnleProblemFunctions<float>{});
    View solution = P.GetSolution();
    // Cleared first so that any entry not filled from an actor has a defined value. This solution
    // is the point at which all derivatives below are taken.
    std::fill(solution.data(), solution.data() + solution.Rows(), 0.0f);
    GetSolutions(solution, reg, Span<const entt::entity>(d.actors.data(), d.actors.size()), 0);

    // The three work vectors are reused for targets of different length, so each gets the largest.
    // With n = 6, m = 12 and l = 0 they hold 12 entries, of which the solve uses 6 and the
    // derived-state gradient all 12.
    const int size = std::max({n, m, l});
    alignas(16) std::byte buffer[4096];
    // Declared before the vectors that allocate from it, so that they are destroyed first.
    FiloAllocator scratch(buffer, sizeof(buffer));
    VectorXf b(&scratch), a(&scratch), t(&scratch);
    b.Resize(size);
    a.Resize(size);
    t.Resize(size);
    // Actors without a state gradient write nothing in the gather below, so their entries must
    // already be zero. The vector t needs no such fill, as it is written before it is read.
    std::fill_n(b.data(), size, 0.0f);
    std::fill_n(a.data(), size, 0.0f);

    for (entt::entity e : d.actors)
        if (reg.all_of<CActorDofInfo, CDofOffset, CDiffContainerState>(e))
            GatherStateGradient(View(b.data(), n), reg.get<CActorDofInfo>(e), reg.get<CDofOffset>(e),
                                reg.get<CDiffContainerState>(e));
    // The adjoint equation is H a = -g. With this sign, the gradient for an input is the product
    // of a with the residual's derivative for that input, with no further negation.
    for (int i = 0; i < n; ++i) b(i) = -b(i);

    const ConstView bn(b.data(), n);
    const View an(a.data(), n);
    if (reg.ctx().find<diffsim::BackPropagationSolverParams>()->useNewtonSolver)
        SolveAdjointNewton(reg, island, P, bn, an);
    else
        SolveAdjointKrylov(reg, island, P, bn, an);

    // a non-finite adjoint would spread through every gradient below: the statistics say so
    bool finite = true;
    // The solve's result is still scattered when this fails; only the converged flag tells the
    // caller that the gradients cannot be used.
    for (int i = 0; i < n; ++i) finite = finite && std::isfinite(a(i));
    if (!finite) reg.get<CIslandBackPropSolverStats>(island).converged = false;

    // External forces need no finite differences: their gradient is the negated adjoint itself.
    for (int i = 0; i < n; ++i) t(i) = -a(i);
    ScatterStateSized(reg, d, ConstView(t.data(), n), true);

    // From here on t is overwritten for each target in turn. That works because every scatter
    // copies its slices out before the next derivative is computed.
    ResidualDirectionalDerivative(reg, island, 1, P, ConstView(a.data(), n), View(t.data(), n));
    ScatterStateSized(reg, d, ConstView(t.data(), n), false);

    ResidualDirectionalDerivative(reg, island, 2, P, ConstView(a.data(), n), View(t.data(), m));
    ScatterOver<CDiffContainerDerivedState, CActorDerivedStateInfo, CDerivedStateOffset>(
        reg, d, ConstView(t.data(), m), [](const CActorDerivedStateInfo& i) { return i.size; },
        [](const CDerivedStateOffset& o) { return o.offset; });

    // Islands without pose-controller inputs skip both derivatives.
    if (l > 0) {
        ResidualDirectionalDerivative(reg, island, 3, P, ConstView(a.data(), n), View(t.data(), l));
        // The right-hand side is no longer needed once the adjoint is known, so b serves as the
        // second output; t still holds the result for target 3, and both are needed together.
        ResidualDirectionalDerivative(reg, island, 4, P, ConstView(a.data(), n), View(b.data(), l));
        const uint64_t step = reg.ctx().find<CSceneStepCounter>()->value;
        for (entt::entity e : d.actors)
            if (reg.all_of<CActorDiffInputInfo, CDiffInputOffset, CTargetOwners, CDiffTargetPoseGrad>(e))
                ScatterTargetPoseGradient(ConstView(t.data(), l), ConstView(b.data(), l), step,
                                          reg.get<CActorDiffInputInfo>(e), reg.get<CDiffInputOffset>(e),
                                          reg.get<CTargetOwners>(e), reg.get<CDiffTargetPoseGrad>(e));
    }
    // Tested after the last derivative, so that one message covers the solve and all the targets.
    if (reg.get<CIslandBackPropSolverStats>(island).fdUnresolved) WarnUnresolvedDifferences(reg, island, d, n);
}

void SolveAdjointKrylov(entt::registry& reg, entt::entity island, SnleProblem<float>& P, ConstView b, View a) {
    CIslandBackPropSolverStats& stats = reg.get<CIslandBackPropSolverStats>(island);
    const diffsim::BackPropagationSolverParams& settings = *reg.ctx().find<diffsim::BackPropagationSolverParams>();
    // Zero is the starting guess for PCG and also the exact answer for a zero right-hand side.
    std::fill(a.data(), a.data() + a.Rows(), 0.0f);
    // With no gradient to propagate, neither the Hessian nor any product is computed. The
    // converged flag keeps the value it was reset to.
    if (IsZero(b)) {
        stats.residualNorm = 0;
        stats.iterations = 0;
        stats.consistencyError = 0;
        stats.lineSearchIterations = 0;
        return;
    }
    NewtonSolverParams newton = solver::CreateIslandNewtonParams(reg, island);
    // The preconditioner solve takes its settings from the island's Newton parameters, except for
    // this tolerance, which belongs to back-propagation.
    newton.lParams.absTol = double(settings.linearAbsTol);
    // the assembled Hessian is held dense, without the actors' blocks the per-actor kind needs:
    // their diagonal blocks serve instead
    if (newton.lParams.preconditionerType == PreconditionerType::PerActor)
        newton.lParams.preconditionerType = PreconditionerType::BlockJacobi;

    const AssemblyParams request = AdjointHessianRequest();
    // The callback ignores the parameters it is given and always assembles with the adjoint
    // request. It holds a copy of that request because P belongs to the caller and outlives this
    // function.
    P.SetAssemblyFunction([&reg, island, request](SnleProblem<float>& p, const AssemblyParams&) {
        solver::AssembleIslandPipeline(reg, island, request, p);
    });
    // Forces the update below to assemble anew instead of reusing data cached under another
    // request.
    P.InvalidateCachedData();
    P.UpdateObjResDRes(request);
    // A dense copy takes n * n floats: 300 DoFs need 90,000 of them, or 360 kB. It must live until
    // the last use of the preconditioner, which only refers to it.
    const Dense H = ToMatrix(P.GetDResidual());

    LinearSolver<float> linear(newton.lParams, reg.get<CIslandPreconditioner>(island).recyclingManager);
    const HessianPreconditioner prec{linear, H};
    const FiniteDifferenceHessian D0{reg, island, P, b.Rows()};
    const Factory factory;
    const krylov::UsualDot dot;
    const float relDivTol = newton.relDivTol;

    krylov::StatusResidualL2<krylov::UsualDot, float> criterion(settings.absTol, settings.relTol, relDivTol);
    LinearSolverStatus result = krylov::PCG(D0, b, a, prec, settings.maxIter, criterion, true, settings.verbosity,
                                            false, dot, factory);
    // PCG can end in three ways. Converged, or stopped at the iteration limit, its iterate is
    // kept. Stopping earlier without convergence means a breakdown: with a limit of 100, ending
    // unconverged at 100 stays here, while ending at 17 goes on to MINRES, which accepts a
    // symmetric operator that is indefinite.
    if (result.converged || result.iterations >= settings.maxIter) {
        if (settings.verbosity >= VerbosityLevel::Verbose)
            TAVIK_LOG(LogChannel::Info, "PCG: Finished after %d iterations, final resNorm = %f, converged = %d",
                      result.iterations, result.resNorm, result.converged ? 1 : 0);
    } else {
        if (settings.verbosity >= VerbosityLevel::Warning)
            TAVIK_LOG(LogChannel::Warning, "PCG aborted at iteration %d (likely non-SPD). Falling back to MINRES.",
                      result.iterations);
        // Drops the partial iterate of the broken-down PCG, so that MINRES starts from zero.
        std::fill(a.data(), a.data() + a.Rows(), 0.0f);
        const krylov::StatusImplicitResidualNorm<float> minresCriterion(settings.absTol, settings.relTol, relDivTol);
        // In exact arithmetic MINRES needs at most as many iterations as there are unknowns, so
        // the limit is the smaller of that count and the setting.
        result = krylov::MinRes(D0, b, a, prec, std::min(b.Rows(), settings.maxIter), minresCriterion,
                                settings.verbosity, dot, factory);
        if (settings.verbosity >= VerbosityLevel::Verbose)
            TAVIK_LOG(LogChannel::Info, "MINRES: Finished after %d iterations, final resNorm = %f, converged = %d",
                      result.iterations, result.resNorm, result.converged ? 1 : 0);
        // Costs one more Hessian product and one more preconditioner solve, and only logs: neither
        // the solution nor the statistics change.
        if (settings.verbosity >= VerbosityLevel::Warning && settings.fdCheck) {
            // the true residual in the preconditioner's norm against MINRES's running estimate
            FiloAllocator check;
            VectorXf r(&check), z(&check);
            r.Resize(b.Rows());
            z.Resize(b.Rows());
            ResidualDirectionalDerivative(reg, island, 0, P, ConstView(a.data(), a.Rows()), View(r.data(), r.Rows()));
            // This is H a - b, the negative of the usual residual; the norm below is the same for
            // both.
            for (int i = 0; i < r.Rows(); ++i) r(i) -= b(i);
            prec(r, z);
            // The square root of r · M^-1 r. Rounding can push a tiny product below zero, which
            // the maximum catches before the root is taken.
            const float trueNorm = std::sqrt(std::max(dot(r, z), 0.0f));
            // The factor leaves room for ordinary drift: an estimate of 1e-6 warns only above a
            // true norm of 1e-4.
            if (double(trueNorm) > 100.0 * result.resNorm)
                TAVIK_LOG(LogChannel::Warning,
                          "MINRES integrity check: implicit resNorm (P^-1) = %e, true resNorm (P^-1) = %e.",
                          result.resNorm, double(trueNorm));
        }
    }
    // By now result belongs to whichever solver ran last, so after a fallback the iteration count
    // is that of MINRES alone.
    stats.residualNorm = float(result.resNorm);
    stats.iterations = result.iterations;
    stats.consistencyError = 0;
    stats.lineSearchIterations = 0;
    stats.converged = stats.converged && result.converged;  // a product without a stable step cleared it
}

void BackPropagationSolve(entt::registry& reg) {
    // Every island gets fresh statistics here, even one without actors that is skipped below. It
    // has to happen before any task starts: adding components changes the storage the tasks read,
    // and the solves combine their outcome with the converged flag already there.
    for (entt::entity island : reg.view<TagIsland>()) reg.emplace_or_replace<CIslandBackPropSolverStats>(island);
    const TaskSemaphore semaphore(0);
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    const auto& storage = reg.storage<CIslandDescendants>();
    // last stored first
    for (size_t k = storage.size(); k-- > 0;) {
        const entt::entity island = storage.data()[k];
        const CIslandDescendants& d = storage.get(island);
        // the global island of a forced scene may have no actors: nothing was solved
        if (d.actors.empty()) continue;
        // The descendants are captured by reference, which holds only because this function waits
        // for every task before it returns.
        if (scheduler != nullptr)
            scheduler->AddTask(semaphore, "SolveIslandAdjoint", [&reg, island, &d] { SolveIslandAdjoint(reg, island, d); });
        else
            SolveIslandAdjoint(reg, island, d);
    }
    semaphore.Wait();
}

}  // namespace tavik
