#pragma once
// The translation correction of a Newton step for bodies of nodes whose net residual the step
// leaves: a stiff body's Krylov solve resolves its elastic modes only to their rounding, which
// lies far above the inertia of its free motion (a falling steel block's weight on its nodes),
// so its translation is left unresolved while every entry is within its floor.
#include <tavik_core/solvers/linear_operator_variant.h>
#include <tavik_core/solvers/snle_problem.h>
#include <tavik/span.h>

#include <vector>

namespace tavik {

struct NetCorrectionWork {
    Matrix<float, -1, 1> product, unit, column, dense;
    // a body's six rigid fields and their mass products, in double (six times its DoFs each)
    std::vector<double> fields, massProducts;
};

// out = M v of a body's consistent mass (its values in the order of its 3 x 3 block pattern) over
// its `count` coordinates, in double; false where the pattern does not fit.
bool MassTimes(const SnleProblem<float>::ActorMass& mass, const double* v, int count, double* out);

// For each body of nodes among the problem's actor entries `actors` (indices of actorResiduals),
// adds to the linear step `step` (A step = r, the Newton increment being -step) the translation
// of all its nodes that leaves the linearized residual r - A step no net over its nodes: the
// Galerkin correction on its three translations, (T^T A T) c = T^T (r - A step). A body whose
// coarse matrix is not positive definite, or is mostly the rounding of its elastic forces (a
// stiffness so far above its inertia that a translation's own rows cancel), is left as it is.
// Whether some body's translation was corrected.
bool CorrectNetTranslations(const SnleProblem<float>& problem, const LinearOperatorVariant& op,
                            Span<const int> actors, Matrix<float, -1, 1>& step, NetCorrectionWork& work);

// The rigid correction of a solve's last iterate for each body of nodes with reference
// coordinates (actorNodeOrigins): its six rigid motions, three translations and three turns about
// its centre of mass, get the Galerkin step (R^T A R) y = R^T r, solution -= R y, with r the
// residual assembled at the iterate. A body of four DoFs a node is a rod, the fourth the twist of
// the element to the next node (the last node's pads): a turn about a twists each element by a . t.
// A stiff body's linear solves resolve its elastic modes only to their rounding, which hides the
// inertia of its free turn: a steel cube falling at 1 ms turned 0.9 degrees in 0.5 s, a steel rod
// at 10 ms 0.1, every step Converged. The residual's own rigid sums are free of that rounding (its
// elastic forces cancel from them element by element), so this resolves the body's momentum
// balance to theirs. A body whose sums lie within the rounding of their terms, or whose coarse
// matrix is not positive definite or is mostly the rounding of its elastic forces, is left; but
// where only its turns' columns drown in that rounding (a stiff body at a long step: 2e10 Pa
// falling at 5 ms turned 2 degrees in 1 s, every step Converged) while its translations weigh its
// inertia alone (each within a tenth of its consistent mass times the inertia coefficient, as
// nothing holds it), a body given that mass (actorMasses) weighs its turns through it, unless that
// turns it past half a degree (a far iterate's stress, not rounding). The caller notifies the problem of the new solution. Whether some body was corrected; the largest turn
// (rad) given a body goes to `largestTurn` when it is not null.
// With `freeBodiesOnly` (the Newton iterations' correction), only bodies whose turns it weighs by
// their mass are corrected: a supported body's contact, and turns the operator weighs, are the
// solve's to resolve.
bool CorrectRigidMotion(SnleProblem<float>& problem, const LinearOperatorVariant& op, NetCorrectionWork& work,
                        double* largestTurn = nullptr, bool freeBodiesOnly = false);

}  // namespace tavik
