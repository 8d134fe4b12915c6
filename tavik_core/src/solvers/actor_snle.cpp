/*
 * Sizes, clears, moves and switches the storage for an actor's objective, residuals and matrices,
 * and clears the same kinds of data for interactions. An actor has a full set and, while
 * reducedEnabled is set, a reduced one, each residual taking its length from the row count of its
 * matrix. SetZero clears only the parts selected by the assembly parameters and keeps sizes and
 * sparsity patterns. Switching between the two forms drops the preconditioners, since they were
 * made for the previous one.
 */
#include <tavik_core/solvers/actor_snle.h>

#include <algorithm>
#include <variant>

namespace tavik {

int NumRows(const OwningMatrixVariant<float>& matrix) {
    return std::visit([](const auto& m) { return m.Rows(); }, matrix);
}

void SetValuesZero(OwningMatrixVariant<float>& matrix) {
    std::visit(
        [](auto& m) {
            // The reference and const must be stripped from decltype(m), or the trait would be
            // asked about a reference type. Matrices that are not dense have only their stored
            // values in _v cleared, so their pattern survives.
            if constexpr (details::kIsDenseMatrix<std::remove_cvref_t<decltype(m)>>)
                m.SetZero();
            else
                std::fill(m._v.begin(), m._v.end(), 0.0f);
        },
        matrix);
}

namespace {

// A zero vector of `rows` entries, without storage when empty.
Matrix<float, -1, 1> ZeroVector(int rows) {
    Matrix<float, -1, 1> v;
    if (rows > 0) {
        v.Resize(rows);
        v.SetZero();
    }
    return v;
}

}  // namespace

// The row count must be read before matrix is moved from. Members are initialized in the order the
// class declares them, not the order written here, so fullResidual has to stay declared ahead of
// fullDResidual.
ActorSnle::ActorSnle(OwningMatrixVariant<float> matrix, std::optional<PreconditionerType> hint)
    : fullResidual(ZeroVector(NumRows(matrix))), fullDResidual(std::move(matrix)), fullPreconditionerType(hint) {
    SetValuesZero(fullDResidual);
    SetValuesZero(reducedDResidual);
}

// The same declaration order matters for the reduced pair, whose residual is sized from
// reducedMatrix before that is moved.
ActorSnle::ActorSnle(OwningMatrixVariant<float> matrix, OwningMatrixVariant<float> reducedMatrix,
                     std::optional<PreconditionerType> hint, std::optional<PreconditionerType> reducedHint)
    : fullResidual(ZeroVector(NumRows(matrix))),
      fullDResidual(std::move(matrix)),
      fullPreconditionerType(hint),
      reducedResidual(ZeroVector(NumRows(reducedMatrix))),
      reducedDResidual(std::move(reducedMatrix)),
      reducedPreconditionerType(reducedHint),
      reducedEnabled(true) {
    SetValuesZero(fullDResidual);
    SetValuesZero(reducedDResidual);
}

// Moving other into BaseSnle takes only its base part, so the members read afterwards are still
// intact. Being noexcept lets std::vector move these objects, rather than copy them, when it
// grows.
ActorSnle::ActorSnle(ActorSnle&& other) noexcept
    : BaseSnle(std::move(other)),
      objective(other.objective),
      useInSolver(other.useInSolver),
      fullResidual(std::move(other.fullResidual)),
      fullResidualMagnitude(std::move(other.fullResidualMagnitude)),
      fullDResidual(std::move(other.fullDResidual)),
      fullPreconditioner(std::move(other.fullPreconditioner)),
      fullPreconditionerType(other.fullPreconditionerType),
      reducedResidual(std::move(other.reducedResidual)),
      reducedResidualMagnitude(std::move(other.reducedResidualMagnitude)),
      reducedDResidual(std::move(other.reducedDResidual)),
      reducedPreconditioner(std::move(other.reducedPreconditioner)),
      reducedPreconditionerType(other.reducedPreconditionerType),
      reducedEnabled(other.reducedEnabled) {
    // a moved-from owning vector keeps its sizes without storage: give it none
    other.fullResidual.Reset();
    other.fullResidualMagnitude.Reset();
    other.reducedResidual.Reset();
    other.reducedResidualMagnitude.Reset();
}

ActorSnle& ActorSnle::operator=(ActorSnle&& other) noexcept {
    // Without this test a self-assignment would reach the Reset calls below and empty the object's
    // own residuals.
    if (this == &other) return *this;
    objective = other.objective;
    useInSolver = other.useInSolver;
    fullResidual = std::move(other.fullResidual);
    fullResidualMagnitude = std::move(other.fullResidualMagnitude);
    fullDResidual = std::move(other.fullDResidual);
    fullPreconditioner = std::move(other.fullPreconditioner);
    fullPreconditionerType = other.fullPreconditionerType;
    reducedResidual = std::move(other.reducedResidual);
    reducedResidualMagnitude = std::move(other.reducedResidualMagnitude);
    reducedDResidual = std::move(other.reducedDResidual);
    reducedPreconditioner = std::move(other.reducedPreconditioner);
    reducedPreconditionerType = other.reducedPreconditionerType;
    reducedEnabled = other.reducedEnabled;
    other.fullResidual.Reset();
    other.fullResidualMagnitude.Reset();
    other.reducedResidual.Reset();
    other.reducedResidualMagnitude.Reset();
    return *this;
}

// The three flags act independently. The reduced members are cleared whether or not the reduced
// form is enabled.
void ActorSnle::SetZero(const AssemblyParams& params) {
    if (params.assemObj) objective = 0;
    if (params.assemRes) {
        fullResidual.SetZero();
        reducedResidual.SetZero();
    }
    if (params.assemDRes) {
        SetValuesZero(fullDResidual);
        SetValuesZero(reducedDResidual);
    }
}

void ActorSnle::EnableReduced(OwningMatrixVariant<float> reducedMatrix) {
    // Must come before the move on the next line, which takes away the matrix whose rows are
    // counted.
    reducedResidual = ZeroVector(NumRows(reducedMatrix));
    reducedDResidual = std::move(reducedMatrix);
    // both were made for the island layout of the other form
    reducedPreconditioner.reset();
    fullPreconditioner.reset();
    reducedEnabled = true;
}

void ActorSnle::DisableReduced() {
    // The full preconditioner is dropped only on a real change of form, so calling this on an
    // actor that is already full keeps it. The flag must therefore be tested before it is cleared
    // below.
    if (reducedEnabled) fullPreconditioner.reset();
    reducedResidual.Reset();
    // Assigning a default-constructed variant lets go of the reduced matrix instead of just
    // zeroing it.
    reducedDResidual = OwningMatrixVariant<float>();
    reducedPreconditioner.reset();
    reducedEnabled = false;
}

void InteractionSnle::SetZero(const AssemblyParams& params) {
    if (params.assemObj) objective = 0;
    if (params.assemRes) {
        // Only the vector in each pair is cleared; its first element is left as it is.
        for (Residual& residual : residuals) residual.second.SetZero();
        for (Residual& magnitude : residualMagnitudes) magnitude.second.SetZero();
    }
    if (params.assemDRes)
        for (DResidual& block : dresiduals) SetValuesZero(block.matrix);
}

}  // namespace tavik
