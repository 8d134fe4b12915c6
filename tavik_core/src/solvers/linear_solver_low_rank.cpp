// The linear-solver front over the quasi-Newton operators.
#include <tavik_core/solvers/linear_solver_inl.h>

namespace tavik {

using Rhs = LinearSolver<float>::Rhs;
using Sol = LinearSolver<float>::Sol;

// clang-format off
template LinearSolverStatus LinearSolver<float>::Solve<3, LowRankAugmentedMatrix<linear_operator::BlockSparse3View>>(const LowRankAugmentedMatrix<linear_operator::BlockSparse3View>&, const Rhs&, Sol&, bool);
// An explicit instantiation compiles the template's body for exactly the types it names, and each
// wrapper type is unrelated to the others, so one kind's line cannot serve another. The leading 3
// is Solve's own argument: it stays 3 over the BlockSparse4View wrapper too.
template LinearSolverStatus LinearSolver<float>::Solve<3, LowRankAugmentedMatrix<linear_operator::BlockSparse4View>>(const LowRankAugmentedMatrix<linear_operator::BlockSparse4View>&, const Rhs&, Sol&, bool);
template LinearSolverStatus LinearSolver<float>::Solve<3, LowRankAugmentedMatrix<linear_operator::SparseView>>(const LowRankAugmentedMatrix<linear_operator::SparseView>&, const Rhs&, Sol&, bool);
template LinearSolverStatus LinearSolver<float>::Solve<3, LowRankAugmentedMatrix<linear_operator::DenseView>>(const LowRankAugmentedMatrix<linear_operator::DenseView>&, const Rhs&, Sol&, bool);
// Each of the five wrapped kinds is listed twice, under Solve and under IterativeSolve. A new kind
// needs both lines, and a class instantiation in low_rank_augmented_matrix.cpp, whose member
// bodies other translation units cannot see.
template LinearSolverStatus LinearSolver<float>::Solve<3, LowRankAugmentedMatrix<linear_operator::Island>>(const LowRankAugmentedMatrix<linear_operator::Island>&, const Rhs&, Sol&, bool);
// Listed apart from Solve because instantiating a caller guarantees no linkable symbol for what it
// calls. The caller hands in the preconditioner here, and Sol& is the only argument that is not
// const, so the solution comes back through it beside the status.
template LinearSolverStatus LinearSolver<float>::IterativeSolve<LowRankAugmentedMatrix<linear_operator::BlockSparse3View>>(const LowRankAugmentedMatrix<linear_operator::BlockSparse3View>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
template LinearSolverStatus LinearSolver<float>::IterativeSolve<LowRankAugmentedMatrix<linear_operator::BlockSparse4View>>(const LowRankAugmentedMatrix<linear_operator::BlockSparse4View>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
template LinearSolverStatus LinearSolver<float>::IterativeSolve<LowRankAugmentedMatrix<linear_operator::SparseView>>(const LowRankAugmentedMatrix<linear_operator::SparseView>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
template LinearSolverStatus LinearSolver<float>::IterativeSolve<LowRankAugmentedMatrix<linear_operator::DenseView>>(const LowRankAugmentedMatrix<linear_operator::DenseView>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
template LinearSolverStatus LinearSolver<float>::IterativeSolve<LowRankAugmentedMatrix<linear_operator::Island>>(const LowRankAugmentedMatrix<linear_operator::Island>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
// clang-format on

}  // namespace tavik
