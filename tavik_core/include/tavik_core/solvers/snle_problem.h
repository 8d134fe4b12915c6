#pragma once
// The nonlinear system of one island step (SnleProblem): it owns the solution and the Newton
// increment, caches the assembled objective, full residual and condensed DResidual, and holds
// non-owning lists that point at the actors' and interactions' equation blocks where the
// assembly writes. Every evaluation goes through the creator's assembly function, and every change
// of the solution is reported through two callbacks so that the simulated state follows it.
//
// Cache: objective and residual are assembled only while stale (a new solution makes them stale);
// every DResidual request reaches the assembly function, which records the choices it was made
// with until the solution changes; condensation waits for GetDResidual.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/solvers/assembly_params.h>
#include <tavik_core/solvers/island_operators.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace tavik {

template <typename Scalar>
class SnleProblem;

// Where a refresh of a block-sparse condensation in place put each stored entry of the blocks it
// read, with the blocks' patterns: while every block keeps its pattern, the next refresh adds the
// entries through these slots (the same additions in the same order) instead of finding each
// block in the condensed pattern again. Slots come in runs: a row of entries lands on consecutive
// values, so one run stands for a whole strip row and its loop vectorizes.
struct CondensedSlots {
    // one per block, couplings then actors as the refresh read them
    struct Block {
        int kind = -1;  // its view's alternative
        int rOffset = 0;
        int cOffset = 0;
        int rows = 0;           // block rows of a block-sparse view
        int cols = 0;           // block columns of a block-sparse view
        int64_t ld = 0;         // a dense view's leading dimension
        size_t patternEnd = 0;  // its row offsets and columns end in `patterns` here
        size_t slotEnd = 0;     // its runs end in `slots` here
    };
    // `count` entries' places: value + t in the condensation's values and entry + t stride in its
    // block's values, t = 0 .. count - 1
    struct Slot {
        int value;
        int entry;
        int stride;
        int count;
    };
    std::vector<Block> blocks;
    std::vector<int> patterns;
    std::vector<Slot> slots;
    // the condensation it was recorded on: alternative and value storage
    int kind = -1;
    const void* values = nullptr;
    size_t valueCount = 0;

    // Nothing recorded; the storage is kept.
    void Clear() {
        blocks.clear();
        patterns.clear();
        slots.clear();
        kind = -1;
        values = nullptr;
        valueCount = 0;
    }
};

// The creator's three callables, moved into the problem.
template <typename Scalar>
struct SnleProblemFunctions {
    // Fills the problem's lists and objective for the parts requested (contract on SnleProblem).
    std::function<void(SnleProblem<Scalar>&, const AssemblyParams&)> assemble;
    // Makes the simulated state equal to the problem's solution; may be empty.
    std::function<void(SnleProblem<Scalar>&)> onNewSolution;
    // Makes the simulated state equal to the solution advanced by the increment and writes that
    // state back into the solution; may be empty.
    std::function<void(SnleProblem<Scalar>&)> onNewIncrement;
};

// Contract of the assembly function:
// - assemObj: sets `objective` to zero and adds every actor's and interaction's objective;
// - assemRes: clears and refills actorResiduals, actorConvergenceWeights and interactionResiduals
//   (and the magnitude lists, which may stay empty), one entry per contributing actor or interaction, each valid until the next residual assembly;
// - assemDRes: clears and refills actorDResiduals, actorPreconditioners and interactionDResiduals
//   (and preconditionerCouplings, which may stay empty).
// It may read HasSolutionChangedSinceLastAssembly to skip refreshing solution-only state.
template <typename Scalar>
class SnleProblem {
public:
    using Vector = Matrix<Scalar, -1, 1>;
    using VectorView = Matrix<Scalar, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using ConstVectorView = Matrix<Scalar const, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using PreconditionerSlot = std::reference_wrapper<std::unique_ptr<ActorPreconditioner<Scalar>>>;
    // (DOF offset, block); the pointed-at objects belong to the equation blocks
    using ActorResidual = std::pair<int, Vector*>;
    using ActorDResidual = std::pair<int, OwningMatrixVariant<Scalar>*>;
    using ActorPreconditionerEntry = std::tuple<int, PreconditionerSlot, std::optional<PreconditionerType>>;
    using ActorWeights = std::pair<int, const Vector*>;
    using InteractionResidual = std::pair<int, Vector*>;
    using InteractionDResidual = InteractionMatrixInfoImpl<OwningMatrixVariant<Scalar>*, Scalar>;

    // A solution of `solutionSize` and an increment of `numDofs` entries, values unset; all caches
    // stale; an empty residual and an empty 3 x 3 block-sparse DResidual.
    SnleProblem(int numDofs, int solutionSize, SnleProblemFunctions<Scalar>&& functions);
    SnleProblem(const SnleProblem&) = delete;
    SnleProblem& operator=(const SnleProblem&) = delete;

    int GetDofsSize() const { return _increment.Rows(); }
    int GetSolutionSize() const { return _solution.Rows(); }
    ConstVectorView GetSolution() const { return _solution.AsConstView(); }
    // Writable, for the on-new-increment callback that writes the advanced state back; the state
    // is then no longer known to follow the solution (see StateFollowsSolution). Taking the view
    // counts as the write: a view kept past the next state update would leave the flag wrong.
    VectorView GetSolution() {
        _stateFollowsSolution = false;
        return _solution.AsView();
    }
    ConstVectorView GetIncrement() const { return _increment.AsConstView(); }
    VectorView GetIncrement() { return _increment.AsView(); }
    double GetObjective() const { return objective; }
    // The full residual as last assembled; empty before the first residual assembly.
    ConstVectorView GetResidual() const { return _residual.AsConstView(); }
    // Its L2 norm as krylov::UsualDot takes it (0 while empty), computed once per residual assembly.
    Scalar GetResidualNorm() const;
    // The condensed system matrix (block-sparse 3 x 3 or 4 x 4 when blockable, else compressed
    // rows), condensing first when the DResidual lists changed since the last call. Valid until
    // the next condensation.
    MatrixViewVariant<Scalar> GetDResidual() const;
    // The system matrix itself when it is one square dense actor block over all the DOFs with no
    // coupling blocks (what the condensation would copy entry for entry), else null. Valid until
    // the next DResidual assembly.
    const Matrix<Scalar, -1, -1>* GetSoleDenseDResidual() const;
    // The matrix-free operator over the actor and interaction blocks; preconditioner slot i goes
    // with actor matrix i (both lists sorted by offset). Valid while the blocks are.
    IslandOperators<Scalar> GetOperators() const;
    // The same lists refilled into `ops`, whose storage is kept.
    void RefillOperators(IslandOperators<Scalar>& ops) const;

    // increment = s increment; no cache flag changes.
    void ScaleIncrement(Scalar s);
    // solution = x (taking x's length); with notify, as OnPostNewSolution.
    void SetSolution(ConstVectorView x, bool notify);
    // Keeps a copy of the solution for RestoreSolution, in storage kept from call to call.
    void SaveSolution();
    // solution = the copy SaveSolution kept, without notifying; no cache flag changes.
    void RestoreSolution() { SetSolution(_savedSolution.AsConstView(), false); }
    // Calls the on-new-solution callback when set; the caches go stale.
    void OnPostNewSolution();
    // Calls the on-new-increment callback when set; the caches go stale.
    void OnPostNewIncrement();
    void UpdateSolution() { OnPostNewIncrement(); }

    // Assembles what `request` asks for and is stale (the DResidual whenever asked). Throws
    // std::bad_function_call without an assembly function; callbacks' exceptions pass through
    // with the flags unchanged.
    void UpdateObjResDRes(const AssemblyParams& request);
    // The two halves of UpdateObjResDRes around its assembly call, for a caller that assembles
    // several problems itself: the part of `request` that is due (nothing is due when all three
    // flags come back clear), and, once assembled, the bookkeeping after it.
    AssemblyParams DueAssembly(const AssemblyParams& request) const;
    void FinishAssembly(const AssemblyParams& due);
    void UpdateObjective();
    void UpdateResidual();
    void UpdateDResidual(bool psdProjection, const SaturationHessianParams& saturation);
    // Whether the DResidual lists hold the assembly at the current solution with these choices.
    bool HoldsDResidual(bool psdProjection, const SaturationHessianParams& saturation) const {
        return _dResidualCurrent && _dResidualPsdProjection == psdProjection && _dResidualSaturation == saturation;
    }

    // Sorts the four actor lists by ascending DOF offset.
    void SortActors();
    // out = the actor residual blocks at their offsets plus the interaction blocks; its length is
    // the last actor entry's offset plus its length (the lists sorted). Rows no actor covers are
    // zero; pieces outside that length are clipped.
    void ComputeFullResidual(Vector& out) const;

    bool HasSolutionChangedSinceLastAssembly() const { return _solutionChanged; }
    // Whether the solution has not been written since a callback last made the simulated state
    // follow it: the state is then what setting the solution anew would make it.
    bool StateFollowsSolution() const { return _stateFollowsSolution; }
    // Everything stale and a condensation pending.
    void InvalidateCachedData();
    // Replaces the assembly function; cached results stay valid.
    void SetAssemblyFunction(std::function<void(SnleProblem&, const AssemblyParams&)> assemble) {
        _functions.assemble = std::move(assemble);
    }

    // Central finite differences of objective, residual and DResidual at the current solution with
    // step h, over every DOF: the first `entries` residual entries and the top-left `entries` x
    // `entries` DResidual block are logged (Info), then the relative errors. The solution is
    // restored; the caches are left stale.
    void ConsistencyCheckResDRes(Scalar h, int entries);
    // Directional finite difference of the objective along the residual with step h, compared
    // with the residual norm: returns |norm - difference| / norm, logged (Info) when verbose.
    Scalar ConsistencyCheckResNorm(Scalar h, VerbosityLevel verbosity);

private:
    // Writes `delta` into the increment and moves there through the on-new-increment callback.
    void MoveBy(ConstVectorView delta);
    void SetStale();

    Vector _solution;
    Vector _increment;
    Vector _savedSolution;

public:
    // Written by the assembly function; read by the Newton solver.
    double objective = 0;
    std::vector<ActorResidual> actorResiduals;
    std::vector<ActorDResidual> actorDResiduals;
    std::vector<ActorPreconditionerEntry> actorPreconditioners;
    // weights of entry i go with actorResiduals[i]; may stay empty (global convergence test)
    std::vector<ActorWeights> actorConvergenceWeights;
    // per actor entry, as the weights: the magnitudes summed into each residual entry (the terms'
    // absolute values and their sensitivity to the rounding of the state), from which the
    // residual's rounding floor is estimated; empty, or a null or short vector for an actor that
    // estimates none (its floor is then 0)
    std::vector<ActorWeights> actorResidualMagnitudes;
    // per actor entry, as the weights: magnitudes whose floors hold entry by entry (a deformable
    // body's, made from its Hessian): only what each entry has beyond its own floor is tested
    std::vector<ActorWeights> actorResidualEntryMagnitudes;
    // {DOF offset, DoFs a node} of the actor entries that are bodies of nodes, the first three
    // DoFs of each node its displacement, sorted by offset (as an assembly leaves the lists): beside
    // its entries, such a body's net residual along each axis is tested (net_residual.h); an actor
    // not listed has no such test
    std::vector<std::pair<int, int>> actorNodeStrides;
    // {DOF offset, reference coordinates} of the bodies of nodes (3 DoFs a node, or a rod's 4) whose
    // DoFs are displacements from those coordinates (3 floats a node), sorted by offset: their node
    // positions, about which the turns of their rigid correction are taken
    std::vector<std::pair<int, const float*>> actorNodeOrigins;
    // {DOF offset, consistent mass} of such bodies whose mass matrix is stored in their 3 x 3
    // block-sparse Hessian's pattern (`pattern`, its values in the order of the pattern's values)
    // and enters their Hessian times `inertia` (1/h^2 at a step h), sorted by offset: the rigid
    // correction weighs their turns' inertia with it where the operator's columns drown in the
    // rounding of a stiff body's elastic forces
    struct ActorMass {
        const BlockSparseMatrix<float, 3>* pattern = nullptr;
        const float* values = nullptr;
        float inertia = 0;
    };
    std::vector<std::pair<int, ActorMass>> actorMasses;
    // {DOF offset, count} of the actors that touch anything this stage, a static body too: their
    // residual at rest holds the contact's own small forces (NewtonStopCriteria, AbsoluteTolerance)
    std::vector<std::pair<int, int>> actorsInContact;
    std::vector<InteractionResidual> interactionResiduals;
    // {DOF offset, magnitudes} of interaction terms (such as constraint forces), in any order and
    // overlapping at will: they add to the floor of the residual entries they cover
    std::vector<ActorWeights> interactionResidualMagnitudes;
    // the same for terms whose floor counts only once a Newton step stopped gaining on the
    // residual (stiff penalty contact, whose float floor a landing's first iterates can sit under)
    std::vector<ActorWeights> interactionStalledResidualMagnitudes;
    std::vector<InteractionDResidual> interactionDResiduals;
    // changes of variables for the per-actor preconditioner (island_operators.h), refilled with the
    // DResidual lists; their matrices belong to the equation blocks
    std::vector<PreconditionerCoupling<Scalar>> preconditionerCouplings;

private:
    SnleProblemFunctions<Scalar> _functions;
    bool _solutionChanged = true;
    bool _stateFollowsSolution = false;
    bool _objectiveStale = true;
    bool _residualStale = true;
    // the DResidual was assembled since the solution last changed, with the choices below
    bool _dResidualCurrent = false;
    bool _dResidualPsdProjection = false;
    SaturationHessianParams _dResidualSaturation;
    mutable bool _condensePending = true;
    Vector _residual;
    // |_residual| once asked for, until the next residual assembly
    mutable Scalar _residualNorm = 0;
    mutable bool _residualNormKnown = false;
    mutable OwningMatrixVariant<Scalar> _dResidual;
    // one flag per block of a block-sparse _dResidual: which ones a refresh of its values reached
    mutable DynamicArray<uint8_t> _refreshedBlocks;
    mutable CondensedSlots _condensedSlots;
    // the operator a condensation reads, refilled in its kept storage at each one
    mutable IslandOperators<Scalar> _condensed{{}, {}, {}, {}};
};

extern template class SnleProblem<float>;

}  // namespace tavik
