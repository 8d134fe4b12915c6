#pragma once
// Analytic nonlinear problems for the tests of the problem record, the line searches, the stop
// criteria and the Newton solver. Every DOF carries a scalar function phi (objective phi(x),
// residual phi'(x), DResidual phi''(x)); actors own consecutive DOF ranges, stored in actor
// equation blocks of a chosen storage kind; springs of stiffness k between "nodes" (nodeSize
// consecutive DOFs) of two actors add the coupling energy k/2 |x_A - x_B|^2 as interaction blocks.
// The assembly keeps the problem record's contract; a PSD-projection request assembles |phi''|
// (the spring blocks are PSD already). The double-precision reference (Objective, Gradient,
// Hessian) sums the same terms in Eigen, independently of that path.
#include <solvers/island_test_support.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/snle_problem.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tavik::test {

// phi, phi' and phi'' of one DOF.
struct ScalarFunction {
    std::function<double(double)> phi;
    std::function<double(double)> dphi;
    std::function<double(double)> ddphi;
};

// phi = x^4/4 + x^2/2 - b x: residual x^3 + x - b (one real root), DResidual 3 x^2 + 1.
inline ScalarFunction Quartic(double b) {
    return {[b](double x) { return x * x * x * x / 4 + x * x / 2 - b * x; },
            [b](double x) { return x * x * x + x - b; }, [](double x) { return 3 * x * x + 1; }};
}

// phi = c (x^2 - 1)^2 / 4: residual c (x^3 - x), DResidual c (3 x^2 - 1), negative for
// |x| < 1/sqrt(3), so that a Newton step near the hump at 0 climbs the objective.
inline ScalarFunction DoubleWell(double c) {
    return {[c](double x) { return c * (x * x - 1) * (x * x - 1) / 4; }, [c](double x) { return c * (x * x * x - x); },
            [c](double x) { return c * (3 * x * x - 1); }};
}

// phi = a x^2/2 - b x: residual a x - b, DResidual a.
inline ScalarFunction Quadratic(double a, double b) {
    return {[a, b](double x) { return a * x * x / 2 - b * x; }, [a, b](double x) { return a * x - b; },
            [a](double) { return a; }};
}

// The real root of x^3 + x = b (Cardano; the cubic is increasing).
inline double QuarticRoot(double b) {
    const double q = std::sqrt(b * b / 4 + 1.0 / 27);
    return std::cbrt(b / 2 + q) + std::cbrt(b / 2 - q);
}

// A spring between node `nodeA` of actor `actorA` and node `nodeB` of actor `actorB`.
struct Spring {
    int actorA = 0;
    int nodeA = 0;
    int actorB = 0;
    int nodeB = 0;
    double k = 1;
};

struct AnalyticProblemOptions {
    std::vector<int> actorSizes;   // DOFs per actor, in offset order
    std::vector<BlockKind> kinds;  // storage of each actor's DResidual (Dense, Bsr3, Bsr4, Csr); default Dense
    int nodeSize = 1;              // DOFs per spring end
    std::vector<Spring> springs;
    bool reverseOrder = false;  // the assembly lists the actors from the last offset down
    bool withWeights = true;    // the assembly lists one weight vector (ones) per actor
    bool fullPatterns = false;  // every actor block stores all its entries, not only its diagonal
};

class AnalyticProblem {
public:
    using Vector = Matrix<float, -1, 1>;

    // phi of DOF i is functions[i % functions.size()]; the solution starts at x0 (zeros when empty).
    AnalyticProblem(AnalyticProblemOptions options, std::vector<ScalarFunction> functions,
                    std::vector<float> x0 = {})
        : _options(std::move(options)), _functions(std::move(functions)) {
        for (size_t a = 0; a < _options.actorSizes.size(); ++a) {
            const int n = _options.actorSizes[a];
            offsets.push_back(numDofs);
            numDofs += n;
            const BlockKind kind = a < _options.kinds.size() ? _options.kinds[a] : BlockKind::Dense;
            // the diagonal pattern (every stored value non-zero so that BlockFromDense keeps it)
            EigenDense pattern = EigenDense::Identity(n, n);
            if (kind == BlockKind::Dense || _options.fullPatterns) pattern.setOnes();
            actors.emplace_back(BlockFromDense<float>(kind, pattern), PreconditionerType::Jacobi);
            Vector w;
            w.Resize(n);
            w.Fill(1.0f);
            weights.push_back(std::move(w));
        }
        BuildSprings();
        SnleProblemFunctions<float> callbacks;
        callbacks.assemble = [this](SnleProblem<float>& p, const AssemblyParams& request) { Assemble(p, request); };
        callbacks.onNewSolution = [this](SnleProblem<float>&) { ++newSolutionCalls; };
        callbacks.onNewIncrement = [this](SnleProblem<float>& p) {
            ++newIncrementCalls;
            auto x = p.GetSolution();
            const auto dx = p.GetIncrement();
            increments.emplace_back(dx.data(), dx.data() + dx.Rows());
            for (int i = 0; i < numDofs; ++i) x(i) += dx(i);
        };
        problem = std::make_unique<SnleProblem<float>>(numDofs, numDofs, std::move(callbacks));
        auto x = problem->GetSolution();
        for (int i = 0; i < numDofs; ++i) x(i) = i < int(x0.size()) ? x0[i] : 0.0f;
    }

    // the callbacks and the problem's lists point into this object
    AnalyticProblem(const AnalyticProblem&) = delete;
    AnalyticProblem& operator=(const AnalyticProblem&) = delete;

    SnleProblem<float>& Problem() { return *problem; }

    // The reference in double at x.
    double Objective(const Eigen::VectorXd& x) const {
        double f = 0;
        for (int i = 0; i < numDofs; ++i) f += Function(i).phi(x(i));
        for (const Spring& s : _options.springs) f += s.k / 2 * (Node(x, s.actorA, s.nodeA) - Node(x, s.actorB, s.nodeB)).squaredNorm();
        return f;
    }
    Eigen::VectorXd Gradient(const Eigen::VectorXd& x) const {
        Eigen::VectorXd g(numDofs);
        for (int i = 0; i < numDofs; ++i) g(i) = Function(i).dphi(x(i));
        for (const Spring& s : _options.springs) {
            const Eigen::VectorXd d = s.k * (Node(x, s.actorA, s.nodeA) - Node(x, s.actorB, s.nodeB));
            g.segment(NodeOffset(s.actorA, s.nodeA), _options.nodeSize) += d;
            g.segment(NodeOffset(s.actorB, s.nodeB), _options.nodeSize) -= d;
        }
        return g;
    }
    Eigen::MatrixXd Hessian(const Eigen::VectorXd& x) const {
        Eigen::MatrixXd H = Eigen::MatrixXd::Zero(numDofs, numDofs);
        for (int i = 0; i < numDofs; ++i) H(i, i) = Function(i).ddphi(x(i));
        const int m = _options.nodeSize;
        for (const Spring& s : _options.springs) {
            const int a = NodeOffset(s.actorA, s.nodeA), b = NodeOffset(s.actorB, s.nodeB);
            const Eigen::MatrixXd K = s.k * Eigen::MatrixXd::Identity(m, m);
            H.block(a, a, m, m) += K;
            H.block(b, b, m, m) += K;
            H.block(a, b, m, m) -= K;
            H.block(b, a, m, m) -= K;
        }
        return H;
    }
    // Newton's method in double on the reference (dense LDLT of the Hessian), from x until
    // |gradient| <= tolerance or maxIter steps: the independent solution to compare a solver with.
    Eigen::VectorXd ReferenceSolve(Eigen::VectorXd x, double tolerance, int maxIter = 50) const {
        for (int k = 0; k < maxIter; ++k) {
            const Eigen::VectorXd g = Gradient(x);
            if (g.norm() <= tolerance) break;
            x -= Hessian(x).ldlt().solve(g);
        }
        return x;
    }
    // The problem's solution in double.
    Eigen::VectorXd Solution() const {
        const auto x = problem->GetSolution();
        Eigen::VectorXd e(x.Rows());
        for (int i = 0; i < x.Rows(); ++i) e(i) = x(i);
        return e;
    }

    // Assembly calls, their requests and the solution each one saw, and the notification counts.
    int assemblies = 0;
    std::vector<AssemblyParams> requests;
    std::vector<std::vector<float>> assembledAt;
    int newSolutionCalls = 0;
    int newIncrementCalls = 0;
    // the increment at every on-new-increment call (the trial steps of a line search)
    std::vector<std::vector<float>> increments;
    // Deliberate inconsistencies for the consistency checks: the residual and the DResidual are
    // assembled times these factors.
    float residualScale = 1;
    float dresidualScale = 1;
    // An actor left out of the residual lists (-1: none), so that rows stay uncovered.
    int omittedActor = -1;

    int numDofs = 0;
    std::vector<int> offsets;
    std::vector<CActorSnle> actors;
    std::vector<Vector> weights;
    InteractionSnle interaction;
    std::unique_ptr<SnleProblem<float>> problem;

private:
    const ScalarFunction& Function(int i) const { return _functions[size_t(i) % _functions.size()]; }
    int NodeOffset(int actor, int node) const { return offsets[actor] + _options.nodeSize * node; }
    Eigen::VectorXd Node(const Eigen::VectorXd& x, int actor, int node) const {
        return x.segment(NodeOffset(actor, node), _options.nodeSize);
    }

    // Two residual pieces and four blocks per spring; off-diagonal blocks name their mirror.
    void BuildSprings() {
        const int m = _options.nodeSize;
        const auto block = [m] {
            Matrix<float, -1, -1> zero;
            zero.Resize(m, m);
            zero.SetZero();
            return OwningMatrixVariant<float>(std::in_place_index<3>, std::move(zero));
        };
        interaction.dresiduals.reserve(4 * _options.springs.size());
        for (const Spring& s : _options.springs) {
            const int a = NodeOffset(s.actorA, s.nodeA), b = NodeOffset(s.actorB, s.nodeB);
            Vector zero;
            zero.Resize(m);
            zero.SetZero();
            interaction.residuals.emplace_back(a, zero);
            interaction.residuals.emplace_back(b, zero);
            interaction.dresiduals.emplace_back(a, a, block(), std::nullopt);
            interaction.dresiduals.emplace_back(b, b, block(), std::nullopt);
            // the views see the blocks' buffers, which moving the blocks keeps
            OwningMatrixVariant<float> ab = block(), ba = block();
            const MatrixViewVariant<float> abView = AsConstView(ab), baView = AsConstView(ba);
            interaction.dresiduals.emplace_back(a, b, std::move(ab), baView);
            interaction.dresiduals.emplace_back(b, a, std::move(ba), abView);
        }
    }

    // Adds `value` to the stored diagonal entry i of `m`.
    static void AddDiagonal(OwningMatrixVariant<float>& m, int i, float value) {
        std::visit(
            [&](auto& a) {
                using M = std::remove_cvref_t<decltype(a)>;
                if constexpr (details::kIsDenseMatrix<M>) {
                    a(i, i) += value;
                } else if constexpr (requires { M::kBlockSize; }) {
                    constexpr int B = M::kBlockSize;
                    const int I = i / B;
                    for (int k = 0; k < a._ptr[I + 1] - a._ptr[I]; ++k)
                        if (a._idx[a._ptr[I] + k] == I) a._v[a.ValueIndex(I, k, i % B, i % B)] += value;
                } else {
                    for (int k = a._ptr[i]; k < a._ptr[i + 1]; ++k)
                        if (a._idx[k] == i) a._v[k] += value;
                }
            },
            m);
    }

    void Assemble(SnleProblem<float>& p, const AssemblyParams& request) {
        ++assemblies;
        requests.push_back(request);
        const auto x = std::as_const(p).GetSolution();
        assembledAt.emplace_back(x.data(), x.data() + x.Rows());
        if (request.assemObj) p.objective = 0;
        if (request.assemRes) {
            p.actorResiduals.clear();
            p.actorConvergenceWeights.clear();
            p.interactionResiduals.clear();
        }
        if (request.assemDRes) {
            p.actorDResiduals.clear();
            p.actorPreconditioners.clear();
            p.interactionDResiduals.clear();
        }
        const int numActors = int(actors.size());
        for (int q = 0; q < numActors; ++q) {
            const int a = _options.reverseOrder ? numActors - 1 - q : q;
            CActorSnle& actor = actors[a];
            actor.SetZero(request);
            for (int j = 0; j < _options.actorSizes[a]; ++j) {
                const int i = offsets[a] + j;
                const ScalarFunction& fn = Function(i);
                if (request.assemObj) actor.objective += fn.phi(x(i));
                if (request.assemRes) actor.fullResidual(j) = residualScale * float(fn.dphi(x(i)));
                if (request.assemDRes) {
                    const double curvature = fn.ddphi(x(i));
                    const double assembled = request.psdProjection ? std::abs(curvature) : curvature;
                    AddDiagonal(actor.fullDResidual, j, dresidualScale * float(assembled));
                }
            }
            if (request.assemObj) p.objective += actor.objective;
            if (request.assemRes && a != omittedActor) {
                p.actorResiduals.emplace_back(offsets[a], &actor.fullResidual);
                if (_options.withWeights) p.actorConvergenceWeights.emplace_back(offsets[a], &weights[a]);
            }
            if (request.assemDRes) {
                p.actorDResiduals.emplace_back(offsets[a], &actor.fullDResidual);
                p.actorPreconditioners.emplace_back(offsets[a], std::ref(actor.fullPreconditioner),
                                                    actor.fullPreconditionerType);
            }
        }
        AssembleSprings(p, request, x);
    }

    template <typename X>
    void AssembleSprings(SnleProblem<float>& p, const AssemblyParams& request, const X& x) {
        interaction.SetZero(request);
        const int m = _options.nodeSize;
        for (size_t k = 0; k < _options.springs.size(); ++k) {
            const Spring& s = _options.springs[k];
            const int a = NodeOffset(s.actorA, s.nodeA), b = NodeOffset(s.actorB, s.nodeB);
            for (int j = 0; j < m; ++j) {
                const double d = double(x(a + j)) - double(x(b + j));
                if (request.assemObj) interaction.objective += s.k / 2 * d * d;
                if (request.assemRes) {
                    interaction.residuals[2 * k].second(j) = residualScale * float(s.k * d);
                    interaction.residuals[2 * k + 1].second(j) = -residualScale * float(s.k * d);
                }
                if (request.assemDRes) {
                    const float kk = dresidualScale * float(s.k);
                    AddDiagonal(interaction.dresiduals[4 * k].matrix, j, kk);
                    AddDiagonal(interaction.dresiduals[4 * k + 1].matrix, j, kk);
                    AddDiagonal(interaction.dresiduals[4 * k + 2].matrix, j, -kk);
                    AddDiagonal(interaction.dresiduals[4 * k + 3].matrix, j, -kk);
                }
            }
        }
        if (request.assemObj) p.objective += interaction.objective;
        if (request.assemRes)
            for (auto& piece : interaction.residuals) p.interactionResiduals.emplace_back(piece.first, &piece.second);
        if (request.assemDRes)
            for (auto& block : interaction.dresiduals)
                p.interactionDResiduals.emplace_back(block.rOffset, block.cOffset, &block.matrix, block.symmetricPair);
    }

    AnalyticProblemOptions _options;
    std::vector<ScalarFunction> _functions;
};

}  // namespace tavik::test
