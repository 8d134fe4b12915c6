#pragma once
// Per-actor preconditioning: each actor's diagonal block of the island operator gets a
// preconditioner of its own, and coupling between actors is left out. The actor preconditioners
// live in the actors' equation blocks (one owning slot each) and outlive any one island operator,
// so they are refreshed in place from step to step instead of rebuilt.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/solvers/island_operators.h>

#include <vector>

namespace tavik {

// One actor's diagonal block, built on the stack for one call: the actor's own matrix plus the
// parts of the island's coupling blocks that fall inside rows and columns offset .. offset +
// Rows() - 1. Nothing may keep a reference to it after the call.
template <typename Scalar>
struct ActorPseudoMatrix {
    int offset = 0;
    const MatrixViewVariant<Scalar>& actorMatrix;
    // Every coupling block of the island, not only those that touch this actor.
    const std::vector<typename IslandOperators<Scalar>::InteractionMatrix>& interactionMatrices;

    int Rows() const { return details::NumRows(actorMatrix); }
};

// Not a Preconditioner: it sees one actor's rows only. Virtual slots in order: destructor,
// deleting destructor, Solve, ConcurrentSolve, Update, GetType.
template <typename Scalar>
class ActorPreconditioner {
public:
    using InVector = typename Preconditioner<Scalar>::InVector;
    using OutVector = typename Preconditioner<Scalar>::OutVector;

    virtual ~ActorPreconditioner() = default;
    // out = approximate inverse of the actor block times in; both cover exactly the actor's rows.
    virtual void Solve(InVector in, OutVector out) const = 0;
    // The same over the whole actor block, computing only the rows of info's range, which the
    // caller gives in the actor's local row numbers.
    virtual void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const = 0;
    // Refreshes the numbers from a pseudo-matrix of the same kind and pattern as at creation.
    virtual void Update(const ActorPseudoMatrix<Scalar>& matrix) = 0;
    virtual PreconditionerType GetType() const = 0;
};

}  // namespace tavik
