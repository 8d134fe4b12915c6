#include <step/tavik_residual_derivative.h>

#include <articulated/tavik_articulated_differentiable.h>
#include <rigid/tavik_rigid_step.h>
#include <step/tavik_solve.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_island.h>

#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/vector_component.h>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace residual_derivative {

using View = SnleProblem<float>::VectorView;
using ConstView = SnleProblem<float>::ConstVectorView;

// the smallest normal float keeps h finite for a tiny v
constexpr float kTiny = 1.1754944e-38f;
constexpr float kUnstable = 0.01f;
// The step search, when the difference at the first step and at half of it disagree: each
// level half the one before, down to 1/128 of the first step. A resting contact's regularized
// friction, (2/eps - |u|/eps^2) u in the slip u, turns at u = 0: a central difference across it
// errs by a term linear in its step, which the extrapolation of two levels, 2 D(h/2) - D(h),
// removes; the levels' agreement is the measure of both.
constexpr float kShrink = 0.5f;
constexpr int kLevels = 8;
// agreement of two levels below which their difference is the residual's rounding (the products
// of 50 free bodies' island agree to 0.1% to 0.3%): extrapolating them would only add to it, while
// a resting contact's friction turn leaves them 0.5% to 1% apart, the term the extrapolation removes
constexpr float kRounding = 0.005f;
// agreement of two extrapolations that the search accepts: the friction's turn and the rounding
// of the states leave resting contact's best levels 1.5% to 3% apart, while a step that straddles
// a kink moves the result by its whole ratio
constexpr float kAgree = 0.03f;
// agreement of the best two levels when finer ones only add rounding: the short directions of
// a large island's Krylov solve (50 free bodies) come out 2% to 5% apart at the first step and
// further apart at every finer one, a kink's levels stay apart by half or more
constexpr float kNoisy = 0.1f;

// One product's fixed inputs and its scratch.
struct DifferenceContext {
    entt::registry& registry;
    entt::entity island;
    int32_t target;
    SnleProblem<float>& problem;
    ConstView v;
    float h;
    VectorXf& d;
    VectorXf& x0;
    VectorXf& second;
};

// Back to the unperturbed configuration: the rotational rows of a target-0 residual taken at
// q + d are carried through the left Jacobian of d's rotation.
void TransportToUnperturbed(const DifferenceContext& c, View y) {
    const CIslandDescendants& descendants = c.registry.get<CIslandDescendants>(c.island);
    const ConstView d(c.d.data(), c.d.Rows());
    for (entt::entity e : descendants.rigidActors) {
        const CDofOffset* offset = c.registry.try_get<CDofOffset>(e);
        if (offset == nullptr || !c.registry.all_of<TagRigidActor>(e) || c.registry.all_of<TagArticulatedLinkActor>(e))
            continue;
        rigid::TransportGradient(d, y, *offset);
    }
    for (entt::entity e : descendants.compoundActors) {
        if (!c.registry.all_of<TagArticulatedActor, CArticulatedBodyShape, CDofOffset, CActorDofInfo>(e)) continue;
        articulated::compound::TransportGradient(d, y, entt::get<TagArticulatedActor>,
                                                 c.registry.get<CArticulatedBodyShape>(e),
                                                 c.registry.get<CDofOffset>(e), c.registry.get<CActorDofInfo>(e));
    }
}

// y := R_k(q + d); the problem's solution is q again afterwards.
void EvaluateResidualAt(const DifferenceContext& c, View y) {
    solver::PostNewIncrementLocalPipeline(c.registry, c.island, ConstView(c.d.data(), c.d.Rows()),
                                          c.problem.GetSolution());
    c.problem.InvalidateCachedData();
    c.problem.UpdateResidual();
    // summed from the blocks over the output's length: the problem's full residual ends with the
    // last actor block, and for the target inputs the actors' blocks are empty while the
    // constraints' input gradients lie in the interaction blocks
    std::fill(y.data(), y.data() + y.Rows(), 0.0f);
    const auto add = [&y](int offset, const auto& block) {
        for (int i = 0; i < block.Rows(); ++i)
            if (offset + i >= 0 && offset + i < y.Rows()) y(offset + i) += block(i);
    };
    for (const auto& [offset, block] : c.problem.actorResiduals) add(offset, *block);
    for (const auto& [offset, block] : c.problem.interactionResiduals) add(offset, *block);
    if (c.target == 0) TransportToUnperturbed(c, y);
    std::copy_n(c.x0.data(), c.x0.Rows(), c.problem.GetSolution().data());
}

void CentralDifference(const DifferenceContext& c, float factor, View y) {
    const float step = factor * c.h;
    for (int i = 0; i < c.d.Rows(); ++i) c.d(i) = step * c.v(i);
    EvaluateResidualAt(c, y);
    for (int i = 0; i < c.d.Rows(); ++i) c.d(i) = -c.d(i);
    EvaluateResidualAt(c, View(c.second.data(), c.second.Rows()));
    const float scale = 0.5f / step;
    for (int i = 0; i < y.Rows(); ++i) y(i) = (y(i) - c.second(i)) * scale;
}

float Norm(ConstView v) {
    return std::sqrt(krylov::details::Dot(v.data(), v.data(), v.Rows()));
}

ConstView Of(const VectorXf& v) { return ConstView(v.data(), v.Rows()); }

// |a - b| / |a|
float Disagreement(ConstView a, ConstView b) {
    float errSq = 0;
    for (int i = 0; i < a.Rows(); ++i) errSq += (a(i) - b(i)) * (a(i) - b(i));
    return std::sqrt(errSq) / (Norm(a) + kTiny);
}

void CheckCentralDifference(const DifferenceContext& c, float factor, ConstView out, VectorXf& check,
                            VerbosityLevel verbosity) {
    CentralDifference(c, factor, View(check.data(), check.Rows()));
    const float err = Disagreement(out, Of(check));
    if (!(err > kUnstable)) return;
    c.registry.get<CIslandBackPropSolverStats>(c.island).fdStable = false;
    if (verbosity >= VerbosityLevel::Verbose)
        TAVIK_LOG(LogChannel::Info, "Finite diff unstable: err(%f x eps)=%f (tol=%f)", double(factor), double(err),
                  double(kUnstable));
}


// The levels' differences and extrapolations of one product, and the best value found.
struct StepSearch {
    VectorXf& previous;          // the difference of the level before
    VectorXf& current;           // of this level
    VectorXf& extrapolated;      // of the level before and this one
    VectorXf& lastExtrapolated;  // of the two levels before
    VectorXf& best;
    float bestErr = INFINITY;  // relative to the tolerance of its kind
    int bestLevel = 0;
    float bestFactor = 1;

    // keeps `value` as the best when it agrees better than any before, relative to `tol`
    bool Consider(const VectorXf& value, float err, float tol, int level, float factor) {
        if (err / tol < bestErr) {
            bestErr = err / tol;
            bestLevel = level;
            bestFactor = factor;
            std::copy_n(value.data(), value.Rows(), best.data());
        }
        return err <= tol;
    }
};

// out := D_k v at the coarsest level from `start` on whose difference agrees with the one at
// half its step within the stability check's tolerance (the coarser one is kept, or where they
// are apart by more than kRounding their extrapolation), or whose extrapolation agrees with the
// next one within kAgree;
// false, with the best-agreeing value, when no level does. Where halving the step makes the
// levels disagree more (by half again or more), the float rounding of the residual's terms
// outweighs their curvature: the finer levels resolve nothing, and the search ends there, agreed
// when its best pair of levels is within kNoisy. `start` becomes the level the search settled
// on and `factor` the step factor of the value kept.
bool SearchStep(const DifferenceContext& c, StepSearch& s, int& start, float& factor, View out) {
    start = std::clamp(start, 0, kLevels - 2);
    float f = std::pow(kShrink, float(start));
    CentralDifference(c, f, View(s.previous.data(), s.previous.Rows()));
    bool done = false;
    float lastPlain = INFINITY, bestPlain = INFINITY;
    for (int level = start + 1; level < kLevels && !done; ++level) {
        f *= kShrink;
        CentralDifference(c, f, View(s.current.data(), s.current.Rows()));
        const float plain = Disagreement(Of(s.previous), Of(s.current));
        if (plain > 1.5f * lastPlain) {
            done = bestPlain <= kNoisy;
            break;
        }
        lastPlain = plain;
        bestPlain = std::min(bestPlain, plain);
        done = s.Consider(s.previous, plain, kUnstable, level - 1, f / kShrink);
        for (int i = 0; i < s.current.Rows(); ++i)
            s.extrapolated(i) = (s.current(i) - kShrink * s.previous(i)) / (1.0f - kShrink);
        if (done && plain > kRounding) std::copy_n(s.extrapolated.data(), s.extrapolated.Rows(), s.best.data());
        if (!done && level >= start + 2)
            done = s.Consider(s.extrapolated, Disagreement(Of(s.extrapolated), Of(s.lastExtrapolated)), kAgree, level - 2, f);
        std::swap(s.previous, s.current);
        std::swap(s.extrapolated, s.lastExtrapolated);
    }
    std::copy_n(s.best.data(), out.Rows(), out.data());
    start = s.bestLevel;
    factor = s.bestFactor;
    return done || s.bestErr <= 1.0f;
}

}  // namespace residual_derivative

using namespace residual_derivative;

void ResidualDirectionalDerivative(entt::registry& registry, entt::entity island, int32_t gradientTarget,
                                   SnleProblem<float>& problem, ConstView v, View out) {
    // a NaN compares unequal to zero: it is not a zero direction
    bool allZero = true;
    for (int i = 0; i < v.Rows() && allZero; ++i) allZero = v(i) == 0;
    if (allZero) {
        std::fill(out.data(), out.data() + out.Rows(), 0.0f);
        return;
    }
    AssemblyParams request;
    request.assemRes = true;
    request.psdProjection = true;
    request.fittedSaturationHessian.contactFriction = true;
    request.fittedSaturationHessian.constraintSaturation = true;
    request.fittedSaturationHessian.jointFriction = false;
    request.gradTarget = gradientTarget;
    problem.SetAssemblyFunction([&registry, island, request](SnleProblem<float>& p, const AssemblyParams&) {
        solver::AssembleIslandPipeline(registry, island, request, p);
    });

    const diffsim::BackPropagationSolverParams& settings =
        *registry.ctx().find<diffsim::BackPropagationSolverParams>();
    const float h = std::sqrt(float(problem.GetDofsSize())) * settings.fdEpsilon / (Norm(v) + kTiny);

    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    VectorXf d(&scratch);
    d.Resize(v.Rows());
    VectorXf x0(&scratch);
    x0.Resize(problem.GetSolutionSize());
    std::copy_n(std::as_const(problem).GetSolution().data(), x0.Rows(), x0.data());
    VectorXf second(&scratch);
    second.Resize(out.Rows());
    const DifferenceContext context{registry, island, gradientTarget, problem, v, h, d, x0, second};

    VectorXf previous(&scratch), current(&scratch), extrapolated(&scratch), lastExtrapolated(&scratch), best(&scratch);
    for (VectorXf* w : {&previous, &current, &extrapolated, &lastExtrapolated, &best}) w->Resize(out.Rows());
    StepSearch search{previous, current, extrapolated, lastExtrapolated, best};
    // the island's products share its kinks: each starts where the one before settled
    CIslandBackPropSolverStats* stats = registry.try_get<CIslandBackPropSolverStats>(island);
    int level = stats != nullptr ? stats->fdLevel : 0;
    float factor = 1;
    const bool resolved = SearchStep(context, search, level, factor, out);
    if (stats != nullptr) {
        stats->fdLevel = level;
        if (!resolved) {
            stats->fdStable = false;
            stats->converged = false;
            stats->fdUnresolved = true;
        }
    }
    if (settings.fdCheck) {
        VectorXf check(&scratch);
        check.Resize(out.Rows());
        const ConstView result(out.data(), out.Rows());
        CheckCentralDifference(context, 2.0f * factor, result, check, settings.verbosity);
        CheckCentralDifference(context, 0.5f * factor, result, check, settings.verbosity);
    }
}

}  // namespace tavik
