#pragma once
// Room for the Newton terms of a compound's constraints, evaluated apart from their addition into
// the compound's constraint block.
#include <vector>

namespace tavik {

// The most local DoFs a constraint kind has.
constexpr int kMaxConstraintDofs = 12;

// One constraint's Newton terms, evaluated apart from their addition into the block.
struct ConstraintNewtonTerms {
    bool add = false;           // false: the constraint adds nothing
    bool hasMagnitudes = false;
    double objective = 0;
    float residual[kMaxConstraintDofs];
    float dresidual[kMaxConstraintDofs * kMaxConstraintDofs];  // row-major
    float magnitudes[kMaxConstraintDofs];
};

// Room for the Newton terms of a compound's constraints, so that a long compound evaluates its
// constraints over the workers and adds them in list order; it grows to the longest list seen.
struct CCompoundConstraintTerms {
    std::vector<ConstraintNewtonTerms> terms;
};

}  // namespace tavik
