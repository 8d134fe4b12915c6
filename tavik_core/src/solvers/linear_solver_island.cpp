// The linear-solver front over the island operator.
#include <tavik_core/solvers/linear_solver_inl.h>

namespace tavik {

using Rhs = LinearSolver<float>::Rhs;
using Sol = LinearSolver<float>::Sol;

// clang-format off
template LinearSolverStatus LinearSolver<float>::Solve<3, linear_operator::Island>(const linear_operator::Island&, const Rhs&, Sol&, bool);
template LinearSolverStatus LinearSolver<float>::IterativeSolve<linear_operator::Island>(const linear_operator::Island&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
// clang-format on

}  // namespace tavik
