// The linear-solver front over the block-sparse, compressed-row and dense operators.
#include <tavik_core/solvers/linear_solver_inl.h>

namespace tavik {

using Rhs = LinearSolver<float>::Rhs;
using Sol = LinearSolver<float>::Sol;

// clang-format off
template LinearSolverStatus LinearSolver<float>::Solve<3>(const LinearOperatorVariant&, const Rhs&, Sol&, bool);
// Unlike the LinearOperatorVariant form above, these lines name the concrete operator type, for
// callers that hold the operator itself. The Island line lives in linear_solver_island.cpp; a
// program may hold only one explicit instantiation definition of each, so it must not be repeated
// here.
template LinearSolverStatus LinearSolver<float>::Solve<3, linear_operator::BlockSparse3View>(const linear_operator::BlockSparse3View&, const Rhs&, Sol&, bool);
template LinearSolverStatus LinearSolver<float>::Solve<3, linear_operator::BlockSparse4View>(const linear_operator::BlockSparse4View&, const Rhs&, Sol&, bool);
template LinearSolverStatus LinearSolver<float>::Solve<3, linear_operator::SparseView>(const linear_operator::SparseView&, const Rhs&, Sol&, bool);
template LinearSolverStatus LinearSolver<float>::Solve<3, linear_operator::DenseView>(const linear_operator::DenseView&, const Rhs&, Sol&, bool);
// Template deduction makes no conversions: a Matrix<float, -1, -1> passed to Solve deduces this
// type, not DenseView, and so needs its own instantiation.
template LinearSolverStatus LinearSolver<float>::Solve<3, Matrix<float, -1, -1>>(const Matrix<float, -1, -1>&, const Rhs&, Sol&, bool);
// IterativeSolve has no leading 3 and no variant form in this list; the operator type is its one
// template argument.
template LinearSolverStatus LinearSolver<float>::IterativeSolve<linear_operator::BlockSparse3View>(const linear_operator::BlockSparse3View&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
template LinearSolverStatus LinearSolver<float>::IterativeSolve<linear_operator::BlockSparse4View>(const linear_operator::BlockSparse4View&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
template LinearSolverStatus LinearSolver<float>::IterativeSolve<linear_operator::SparseView>(const linear_operator::SparseView&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
template LinearSolverStatus LinearSolver<float>::IterativeSolve<linear_operator::DenseView>(const linear_operator::DenseView&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
// No low-rank wrapper is instantiated around this type; among the dense kinds, only the view is
// wrapped.
template LinearSolverStatus LinearSolver<float>::IterativeSolve<Matrix<float, -1, -1>>(const Matrix<float, -1, -1>&, const Rhs&, Sol&, const details::PrecApplyer<float>&);
// clang-format on

}  // namespace tavik
