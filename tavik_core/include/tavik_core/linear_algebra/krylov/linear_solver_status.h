#pragma once
// The outcome of one linear solve, returned by value by every Krylov solver and direct solve.
#include <cstdint>

namespace tavik {

// What a linear solve reports. A Krylov solver that exhausts its limit reports iterations =
// limit + 1; a count at most the limit without convergence is an early stop. A refused solve
// reports all fields zero.
struct LinearSolverStatus {
    int32_t iterations = 0;  // Krylov iterations; 0 for a direct solve
    double resNorm = 0;      // last value of the monitored norm
    double relResNorm = 0;   // resNorm over the same norm of the right-hand side; 0 when that is 0
    bool converged = false;  // the criterion reported convergence (or the factorization worked)

    friend bool operator==(const LinearSolverStatus&, const LinearSolverStatus&) = default;
};

}  // namespace tavik
