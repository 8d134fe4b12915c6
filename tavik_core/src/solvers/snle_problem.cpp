#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/solvers/snle_problem.h>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace tavik {

namespace {

// The requests the problem builds for the objective and the residual alone.
AssemblyParams ObjectiveRequest() {
    AssemblyParams request;
    request.assemObj = true;
    request.psdProjection = true;
    return request;
}

AssemblyParams ResidualRequest() {
    AssemblyParams request;
    request.assemRes = true;
    request.psdProjection = true;
    return request;
}

// Sorts `list` by the blocks' offsets, leaving it alone when they already strictly increase (the
// blocks come in actor order, and a sort of such a list changes nothing).
template <typename List>
void SortByOffset(List& list) {
    const auto byOffset = [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); };
    const auto outOfOrder = [&byOffset](const auto& a, const auto& b) { return !byOffset(a, b); };
    if (std::adjacent_find(list.begin(), list.end(), outOfOrder) != list.end())
        std::sort(list.begin(), list.end(), byOffset);
}

// Adds (or stores) `block` into `out` from row `offset`, rows outside [0, out.Rows()) left out.
template <typename Vector>
void PlaceBlock(const Vector& block, int offset, Vector& out, bool add) {
    const int begin = std::max(0, offset);
    const int end = std::min(out.Rows(), offset + block.Rows());
    for (int i = begin; i < end; ++i) out(i) = add ? out(i) + block(i - offset) : block(i - offset);
}

// The values of the B x B block-sparse (B = 1: compressed-row) matrix S rewritten in place when
// its pattern is that of square dense actor blocks (rows a multiple of B) tiling the rows in order:
// each actor's block rows hold exactly its own blocks. In both layouts an actor's values are then
// its entries row by row, as the full condensation lays them out. False leaves S alone.
template <int B, typename Scalar, typename Actors, typename Sparse>
bool RefreshDenseActorRows(const Actors& actors, int blockRows, Sparse& S) {
    using Dense = Matrix<Scalar, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    int rows = 0;
    int64_t blocks = 0;
    for (const auto& [offset, matrix] : actors) {
        const Dense* K = std::get_if<Dense>(matrix);
        if (K == nullptr || offset != rows || K->Rows() != K->Cols() || K->Rows() % B != 0) return false;
        const int o = offset / B;
        const int m = K->Rows() / B;
        if (o + m > blockRows) return false;
        // the pattern: m block rows of m blocks each, columns o .. o + m - 1
        for (int I = o; I < o + m; ++I) {
            if (S._ptr[I] != blocks + int64_t(I - o) * m || S._ptr[I + 1] != S._ptr[I] + m) return false;
            for (int k = 0; k < m; ++k)
                if (S._idx[size_t(S._ptr[I]) + size_t(k)] != o + k) return false;
        }
        blocks += int64_t(m) * m;
        rows += K->Rows();
    }
    if (rows != B * blockRows || S.Cols() != rows) return false;
    Scalar* v = S._v.data();
    for (const auto& [offset, matrix] : actors) {
        const Dense& K = std::get<Dense>(*matrix);
        const int n = K.Rows();
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) v[size_t(i) * size_t(n) + size_t(j)] = K(i, j);
        v += size_t(n) * size_t(n);
    }
    return true;
}

// Rewrites the values of `out` in place when the island matrix is what rigid and articulated
// islands assemble: no coupling blocks and square dense actor blocks tiling the rows in order, and
// `out` already the condensed matrix of that layout (block-sparse 3 x 3 or 4 x 4, or compressed
// rows when no block size divides every actor). False leaves `out` alone.
template <typename Scalar, typename Actors, typename Interactions>
bool RefreshDenseBlockDiagonal(const Actors& actors, const Interactions& interactions,
                               OwningMatrixVariant<Scalar>& out) {
    if (!interactions.empty()) return false;
    switch (out.index()) {
        case 0: {
            auto& S = std::get<0>(out);
            return RefreshDenseActorRows<3, Scalar>(actors, S.BlockRows(), S);
        }
        case 1: {
            auto& S = std::get<1>(out);
            return RefreshDenseActorRows<4, Scalar>(actors, S.BlockRows(), S);
        }
        case 2: {
            auto& S = std::get<2>(out);
            return RefreshDenseActorRows<1, Scalar>(actors, S.Rows(), S);
        }
        default: return false;
    }
}

}  // namespace

template <typename Scalar>
SnleProblem<Scalar>::SnleProblem(int numDofs, int solutionSize, SnleProblemFunctions<Scalar>&& functions)
    : _functions(std::move(functions)) {
    _solution.Resize(solutionSize);
    _increment.Resize(numDofs);
}

template <typename Scalar>
MatrixViewVariant<Scalar> SnleProblem<Scalar>::GetDResidual() const {
    if (_condensePending) {
        // the operator views the blocks; only the condensed copy outlives it. a kept layout is
        // refreshed in place: the same values the full condensation writes
        if (!RefreshDenseBlockDiagonal<Scalar>(actorDResiduals, interactionDResiduals, _dResidual))
            _dResidual = GetOperators().CondenseFullMatrix();
        _condensePending = false;
    }
    return AsConstView(_dResidual);
}

template <typename Scalar>
IslandOperators<Scalar> SnleProblem<Scalar>::GetOperators() const {
    IslandOperators<Scalar> ops({}, {}, {}, {});
    RefillOperators(ops);
    return ops;
}

template <typename Scalar>
void SnleProblem<Scalar>::RefillOperators(IslandOperators<Scalar>& ops) const {
    ops.Refill([this](auto& actors, auto& interactions, auto& slots, auto& hints) {
        actors.reserve(actorDResiduals.size());
        for (const ActorDResidual& entry : actorDResiduals) actors.emplace_back(entry.first, AsConstView(*entry.second));
        interactions.reserve(interactionDResiduals.size());
        for (const InteractionDResidual& entry : interactionDResiduals)
            interactions.emplace_back(entry.rOffset, entry.cOffset, AsConstView(*entry.matrix), entry.symmetricPair);
        slots.reserve(actorPreconditioners.size());
        hints.reserve(actorPreconditioners.size());
        for (const ActorPreconditionerEntry& entry : actorPreconditioners) {
            slots.push_back(std::get<1>(entry));
            hints.push_back(std::get<2>(entry));
        }
    });
}

template <typename Scalar>
void SnleProblem<Scalar>::ScaleIncrement(Scalar s) {
    if constexpr (std::is_same_v<Scalar, float>) {
        krylov::details::Scale(_increment.data(), s, _increment.data(), _increment.Rows());
    } else {
        for (int i = 0; i < _increment.Rows(); ++i) _increment(i) *= s;
    }
}

template <typename Scalar>
void SnleProblem<Scalar>::SetSolution(ConstVectorView x, bool notify) {
    if (_solution.Rows() != x.Rows()) _solution.Resize(x.Rows());
    // x may view the solution itself
    if (x.Rows() > 0) std::memmove(_solution.data(), x.data(), size_t(x.Rows()) * sizeof(Scalar));
    if (notify) OnPostNewSolution();
}

template <typename Scalar>
void SnleProblem<Scalar>::SaveSolution() {
    if (_savedSolution.Rows() != _solution.Rows()) _savedSolution.Resize(_solution.Rows());
    std::copy_n(_solution.data(), _solution.Rows(), _savedSolution.data());
}

template <typename Scalar>
void SnleProblem<Scalar>::SetStale() {
    _solutionChanged = true;
    _objectiveStale = true;
    _residualStale = true;
}

template <typename Scalar>
void SnleProblem<Scalar>::OnPostNewSolution() {
    if (_functions.onNewSolution) _functions.onNewSolution(*this);
    SetStale();
}

template <typename Scalar>
void SnleProblem<Scalar>::OnPostNewIncrement() {
    if (_functions.onNewIncrement) _functions.onNewIncrement(*this);
    SetStale();
}

template <typename Scalar>
void SnleProblem<Scalar>::MoveBy(ConstVectorView delta) {
    std::copy_n(delta.data(), std::min(delta.Rows(), _increment.Rows()), _increment.data());
    OnPostNewIncrement();
}

template <typename Scalar>
void SnleProblem<Scalar>::UpdateObjResDRes(const AssemblyParams& request) {
    AssemblyParams masked = request;
    masked.assemObj = request.assemObj && _objectiveStale;
    masked.assemRes = request.assemRes && _residualStale;
    if (!masked.assemObj && !masked.assemRes && !masked.assemDRes) return;
    if (!_functions.assemble) throw std::bad_function_call();
    _functions.assemble(*this, masked);
    if (masked.assemRes || masked.assemDRes) SortActors();
    _solutionChanged = false;
    if (masked.assemObj) _objectiveStale = false;
    if (masked.assemRes) {
        _residualStale = false;
        ComputeFullResidual(_residual);
    }
    if (masked.assemDRes) _condensePending = true;
}

template <typename Scalar>
void SnleProblem<Scalar>::UpdateObjective() {
    UpdateObjResDRes(ObjectiveRequest());
}

template <typename Scalar>
void SnleProblem<Scalar>::UpdateResidual() {
    UpdateObjResDRes(ResidualRequest());
}

template <typename Scalar>
void SnleProblem<Scalar>::UpdateDResidual(bool psdProjection, const SaturationHessianParams& saturation) {
    AssemblyParams request;
    request.assemDRes = true;
    request.psdProjection = psdProjection;
    request.fittedSaturationHessian = saturation;
    UpdateObjResDRes(request);
}

template <typename Scalar>
void SnleProblem<Scalar>::SortActors() {
    SortByOffset(actorResiduals);
    SortByOffset(actorDResiduals);
    SortByOffset(actorConvergenceWeights);
    SortByOffset(actorResidualMagnitudes);
    SortByOffset(actorResidualEntryMagnitudes);
    SortByOffset(actorPreconditioners);
}

template <typename Scalar>
void SnleProblem<Scalar>::ComputeFullResidual(Vector& out) const {
    const int n = actorResiduals.empty() ? 0 : actorResiduals.back().first + actorResiduals.back().second->Rows();
    if (out.Rows() != n) out.Resize(std::max(0, n));
    // the actor blocks need not tile the rows: a row none of them covers must not keep an older value
    out.SetZero();
    for (const ActorResidual& entry : actorResiduals) PlaceBlock(*entry.second, entry.first, out, false);
    for (const InteractionResidual& entry : interactionResiduals) PlaceBlock(*entry.second, entry.first, out, true);
}

template <typename Scalar>
void SnleProblem<Scalar>::InvalidateCachedData() {
    SetStale();
    _condensePending = true;
}

template class SnleProblem<float>;

}  // namespace tavik
