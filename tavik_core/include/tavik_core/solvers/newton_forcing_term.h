#pragma once
// The forcing term of an inexact Newton iteration: the relative tolerance of the next linear
// solve, adapted to the progress of the residual (Eisenstat and Walker, "Choosing the forcing
// terms in an inexact Newton method", SIAM J. Sci. Comput. 17, 1996).
#include <tavik/solver_enums.h>

#include <optional>

namespace tavik {

// Inputs of one choice, all single precision.
struct ForcingTermInputs {
    float etaPrev = 0;            // the linear solver's current relative tolerance
    int iteration = 0;            // Newton iterations begun before this one (k)
    float resNorm = 0;            // |r_k|
    float prevResNorm = 0;        // |r_(k-1)|
    float lastLinearResNorm = 0;  // final residual norm of the previous linear solve
    float relTol = 0;             // the configured linear relative tolerance
};

// The next relative tolerance; none for `Constant`, which leaves the linear solver's settings
// alone. Choices 1 and 2 start every solve (k = 0) at 0.01 and stay within [1.1920929e-5, 0.01];
// choice 3 is max(relTol, min(sqrt(|r_k|), 1 / (k + 2))). An unknown strategy is a failed check
// ("Invalid linear tolerance strategy.") answered with 0.01.
std::optional<float> NewtonForcingTerm(LinearToleranceStrategy strategy, const ForcingTermInputs& in);

}  // namespace tavik
