// The dense LDLt route of the linear-solver front (LinearSolver<float>::Solve with LDLT on a dense
// view, the operator announced as changed, so every call factors and solves) beside Eigen's LDLT
// (compute into a reused object, then solveInPlace), float, n = 6 to 50: the small systems of
// single-actor islands, where the front's own overhead shows. Both work on the same prebuilt
// symmetric positive definite matrices, cycled so that caches do not flatter; both copy the
// matrix before factoring it. Prints the latency per factor-and-solve and ours / Eigen.
#include "ratio_line.h"
#include "seconds_per_call.h"
#include <tavik_core/solvers/linear_solver.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using tavik::krylov::Direction;
using tavik::krylov::Ownership;
using DenseView = tavik::Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0>;
using Rhs = tavik::LinearSolver<float>::Rhs;
using Sol = tavik::LinearSolver<float>::Sol;

struct Timing {
    int n;
    double ours;
    double eigen;
};

Timing Run(int n) {
    // enough matrices to exceed the last-level cache of the run
    const int count = std::max(64, int((48u << 20) / (size_t(n) * n * sizeof(float))));
    std::mt19937 engine(n);
    std::uniform_real_distribution<double> values(-1.0, 1.0);
    std::vector<Eigen::MatrixXf> inputs(count);
    for (int i = 0; i < count; ++i) {
        Eigen::MatrixXd R(n, n);
        for (int k = 0; k < n * n; ++k) R.data()[k] = values(engine);
        inputs[i] = (R * R.transpose() / n + Eigen::MatrixXd::Identity(n, n)).cast<float>();
    }
    Eigen::VectorXf b(n);
    for (int k = 0; k < n; ++k) b(k) = float(values(engine));

    tavik::KrylovSolverParams params;
    params.solverType = tavik::LinearSolverType::LDLT;
    params.preconditionerType = tavik::PreconditionerType::None;
    tavik::LinearSolver<float> solver(params);
    Eigen::VectorXf x(n);
    Sol xv(x.data(), n);
    const Rhs bv(b.data(), n);
    bool converged = true;
    const double ours = SecondsPerCall(count, [&](int i) {
        const DenseView A(inputs[i].data(), n, n);
        converged = solver.Solve<3>(A, bv, xv, true).converged && converged;
    });

    Eigen::LDLT<Eigen::MatrixXf> ldlt(n);
    Eigen::VectorXf y(n);
    const double eigen = SecondsPerCall(count, [&](int i) {
        ldlt.compute(inputs[i]);
        y = b;
        ldlt.solveInPlace(y);
    });
    // both solve the first system alike
    const DenseView A0(inputs[0].data(), n, n);
    converged = solver.Solve<3>(A0, bv, xv, true).converged && converged;
    ldlt.compute(inputs[0]);
    y = b;
    ldlt.solveInPlace(y);
    const float difference = (x - y).norm() / y.norm();
    std::printf("n=%3d  ours %8.3f us  Eigen LDLT %8.3f us  ours/Eigen %5.2f  (converged %d, |x - y|/|y| %.1e)\n", n,
                ours * 1e6, eigen * 1e6, ours / eigen, int(converged), double(difference));
    return {n, ours, eigen};
}

}  // namespace

int main() {
    std::vector<Timing> timings;
    for (int n : {6, 8, 10, 12, 16, 20, 24, 32, 40, 50}) timings.push_back(Run(n));
    for (const Timing& t : timings)
        if (t.n == 6 || t.n == 12 || t.n == 24 || t.n == 50)
            PrintRatio("dense_ldlt_route_n" + std::to_string(t.n), t.ours / t.eigen, 1.0);
    return 0;
}
