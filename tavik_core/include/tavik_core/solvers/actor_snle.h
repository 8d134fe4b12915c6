#pragma once
// Equation blocks of an island's nonlinear system. An actor keeps its objective, residual and
// Jacobian (DResidual) in an ActorSnle, in full coordinates and optionally in a reduced form that
// replaces the full one in the island system while enabled; each form has a slot for the actor's
// own preconditioner and an optional hint of its kind. Couplings between actors keep their terms
// in an InteractionSnle. The island assembly points the nonlinear problem's lists at these blocks,
// so the blocks must outlive every use of the problem's lists and views.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/solvers/assembly_params.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/utils/no_copy.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavik {

// Rows of the matrix the variant holds (0 for an empty block-sparse matrix); a variant without a
// value throws std::bad_variant_access.
int NumRows(const OwningMatrixVariant<float>& matrix);
// Sets every stored value to zero, keeping the pattern; throws like NumRows.
void SetValuesZero(OwningMatrixVariant<float>& matrix);

// Virtual slots in order: destructor, deleting destructor, SetZero.
class BaseSnle : public NoCopy {
public:
    virtual ~BaseSnle() = default;
    // Clears what the coming assembly of `params` will accumulate into.
    virtual void SetZero(const AssemblyParams& params) = 0;

protected:
    BaseSnle() = default;
    BaseSnle(BaseSnle&&) = default;
    BaseSnle& operator=(BaseSnle&&) = default;
};

class ActorSnle : public BaseSnle {
public:
    using Vector = Matrix<float, -1, 1>;
    using PreconditionerSlot = std::unique_ptr<ActorPreconditioner<float>>;

    // Full form from `matrix` (values zeroed), a zero residual of its rows; no reduced form.
    explicit ActorSnle(OwningMatrixVariant<float> matrix, std::optional<PreconditionerType> hint = std::nullopt);
    // Both forms, values zeroed, residuals of zeros; the reduced form enabled.
    ActorSnle(OwningMatrixVariant<float> matrix, OwningMatrixVariant<float> reducedMatrix,
              std::optional<PreconditionerType> hint, std::optional<PreconditionerType> reducedHint);
    // Scalars and hints copied; vectors, matrices and preconditioners moved (the source's slots end
    // null, its residuals empty).
    ActorSnle(ActorSnle&& other) noexcept;
    // The same; this block's previous preconditioners are destroyed.
    ActorSnle& operator=(ActorSnle&& other) noexcept;
    ~ActorSnle() override = default;

    // assemObj: objective 0; assemRes: both residuals zero; assemDRes: both DResiduals' stored
    // values zero (patterns kept). Both forms are cleared whichever is in use.
    void SetZero(const AssemblyParams& params) override;
    // Installs a reduced form (zero residual of its rows) and enables it; both preconditioners are
    // destroyed, both hints kept.
    void EnableReduced(OwningMatrixVariant<float> reducedMatrix);
    // Drops the reduced form; the full preconditioner is destroyed only when the reduced form was
    // enabled (it may have been made for a reduced-form island).
    void DisableReduced();
    bool UseReduced() const { return reducedEnabled; }

    double objective = 0;
    // the island assembly includes this block only when set
    bool useInSolver = true;
    Vector fullResidual;
    // the magnitudes summed into each entry of the full (reduced) residual, for the estimate of its
    // rounding floor; empty when the actor's assembly estimates none
    Vector fullResidualMagnitude;
    OwningMatrixVariant<float> fullDResidual;
    PreconditionerSlot fullPreconditioner;
    std::optional<PreconditionerType> fullPreconditionerType;
    Vector reducedResidual;
    Vector reducedResidualMagnitude;
    OwningMatrixVariant<float> reducedDResidual;
    PreconditionerSlot reducedPreconditioner;
    std::optional<PreconditionerType> reducedPreconditionerType;
    bool reducedEnabled = false;
};

// The equation block of a solved actor.
struct CActorSnle : ActorSnle {
    using ActorSnle::ActorSnle;
};

// The block of the unposed soft body of a soft skinned actor.
struct CSoftSkinnedUnposedSnle : ActorSnle {
    using ActorSnle::ActorSnle;
};

// Coupling terms between actors: residual pieces at DOF offsets and matrix blocks at row and
// column offsets of the island (an off-diagonal block names its mirrored partner).
class InteractionSnle : public BaseSnle {
public:
    using Vector = Matrix<float, -1, 1>;
    using Residual = std::pair<int, Vector>;
    using DResidual = InteractionMatrixInfoImpl<OwningMatrixVariant<float>, float>;

    InteractionSnle() = default;
    InteractionSnle(InteractionSnle&&) = default;
    InteractionSnle& operator=(InteractionSnle&&) = default;
    ~InteractionSnle() override = default;

    // assemObj: objective 0; assemRes: every residual and magnitude piece zero; assemDRes: every
    // block's stored values zero. The lists keep their entries.
    void SetZero(const AssemblyParams& params) override;

    double objective = 0;
    bool useInSolver = true;
    std::vector<Residual> residuals;
    // pieces like the residual's: the magnitudes summed into residual entries at those DOFs (as an
    // actor's fullResidualMagnitude), for the rounding floor; empty when the terms estimate none
    std::vector<Residual> residualMagnitudes;
    // the magnitudes' floor excuses a residual only once the solve stopped gaining on it
    bool magnitudesOnceStalled = false;
    std::vector<DResidual> dresiduals;
    // Changes of variables for the per-actor preconditioner between the actors this block
    // couples (PreconditionerCoupling, island_operators.h): offsets and the fine rows x coarse rows
    // column-major matrix. Written by the assembly with the DResidual; empty for most couplings.
    struct Coupling {
        int fineOffset = 0;
        int coarseOffset = 0;
        Matrix<float, -1, -1> W;
    };
    std::vector<Coupling> preconditionerCouplings;
};

// The constraints inside a compound, the island's two-way contact, the contact of skinned meshes
// and the coupling of a skinned actor's parts.
struct CCompoundConstraintSnle : InteractionSnle {};
struct CIslandContactSnle : InteractionSnle {};
struct CSkinnedContactSnle : InteractionSnle {};
struct CSkinnedInteractionSnle : InteractionSnle {};

}  // namespace tavik
