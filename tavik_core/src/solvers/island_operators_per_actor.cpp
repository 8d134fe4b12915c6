// The island's per-actor preconditioner: every actor's slot created or refreshed, one task per
// actor.
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavik {

// Builds or refreshes an island's per-actor preconditioner, with one path for both: a new object
// is an empty one sent through the refresh. The refresh works on the preconditioners held in the
// island's own slots, then lists each actor's rows with a plain pointer to its slot's object. The
// couplings come last, because they find their actors by offset in that list. They become the
// columns of a basis Z, and the inverse of Z^T A Z is kept for the coarse space, after dropping
// actors that would spoil it.
template <typename Scalar>
PerActorPrec<Scalar> IslandOperators<Scalar>::MakePerActorPrec() const {
    PerActorPrec<Scalar> prec({});
    RefreshPerActorPrec(prec);
    return prec;
}

template <typename Scalar>
void IslandOperators<Scalar>::RefreshPerActorPrec(PerActorPrec<Scalar>& prec) const {
    std::vector<typename PerActorPrec<Scalar>::ActorBlock>& blocks = prec._actorBlocks;
    blocks.clear();
    const size_t numActors = _actorMatrices.size();
    const bool slotsSet = _actorPreconditioners.size() == numActors;
    TAVIK_DETAIL_CHECK(slotsSet, "_actorPreconditioners.size() == numActors",
                       "Actor preconditioners are not set. The per-actor preconditioner cannot be constructed.");
    if (!slotsSet) return;

    // each actor's step writes its own slot only; creation and refresh may run loops of their own
    ParallelForN("PerActorPrecUpdate", int(numActors), 1, [&](int aIndex) {
        const auto& [offset, matrix] = _actorMatrices[aIndex];
        std::unique_ptr<ActorPreconditioner<Scalar>>& slot = _actorPreconditioners[aIndex].get();
        // The hint list may be shorter than the actor list; an actor past its end counts as
        // unhinted.
        const bool hasTypeHint = size_t(aIndex) < _actorPreconditionerTypeHints.size() &&
                                 _actorPreconditionerTypeHints[aIndex].has_value();
        if (ActorPreconditioner<Scalar>* actorPrec = slot.get()) {
            // a hinted kind refused for the actor's form is held by the form's default: the slot agrees
            // with that
            const bool consistent =
                !hasTypeHint ||
                BuiltActorPreconditionerType(*_actorPreconditionerTypeHints[aIndex], matrix) == actorPrec->GetType();
            TAVIK_DETAIL_CHECK(consistent,
                               "!hasTypeHint || *_actorPreconditionerTypeHints[aIndex] == actorPrec->GetType()",
                               "Inconsistent preconditioner type.");
            actorPrec->Update(ActorPseudoMatrix<Scalar>{offset, matrix, _interactionMatrices});
        } else {
            // Without a hint the kind follows from the form of the actor's matrix.
            const PreconditionerType type =
                hasTypeHint ? *_actorPreconditionerTypeHints[aIndex] : DefaultActorPreconditionerType(matrix);
            slot = CreateActorPreconditioner<Scalar>(type, offset, matrix, _interactionMatrices);
        }
    });

    blocks.reserve(numActors);
    // Filled only after the parallel loop, since that loop may still be creating objects. The
    // pointers do not own: the slots do, so replacing a slot's object leaves this list dangling
    // until the next refresh.
    for (size_t a = 0; a < numActors; ++a)
        blocks.push_back({_actorMatrices[a].first, GetNumRows(_actorMatrices[a].second), _actorPreconditioners[a].get().get()});
    RefreshCouplings(prec);
}

template <typename Scalar>
void IslandOperators<Scalar>::RefreshCouplings(PerActorPrec<Scalar>& prec) const {
    using Coarse = typename PerActorPrec<Scalar>::CoarseActor;
    using Fine = typename PerActorPrec<Scalar>::FineRows;
    // Entries of the last refresh are overwritten in place, so their W storage is reused where the
    // size still matches; numCoarse and numFine count the ones valid now.
    std::vector<Coarse>& coarse = prec._coarse;
    std::vector<Fine>& fine = prec._fine;
    const auto& blocks = prec._actorBlocks;
    // the products below are single precision
    const std::vector<PreconditionerCoupling<Scalar>> none;
    // For double the list is empty, so that instantiation ends with no coarse space.
    const auto& couplings = std::is_same_v<Scalar, float> ? _preconditionerCouplings : none;
    size_t numCoarse = 0, numFine = 0;
    for (const PreconditionerCoupling<Scalar>& c : couplings) {
        const int rows = c.W.Rows(), cols = c.W.Cols();
        // An offset that starts no actor gives blocks.size(), which the first test below rejects
        // before blocks[b] is read.
        const auto b = size_t(std::find_if(blocks.begin(), blocks.end(),
                                           [&](const auto& block) { return block.offset == c.coarseOffset; }) -
                              blocks.begin());
        // The two row ranges must not overlap, or the -W entries would overwrite the ones of the
        // identity in Z. With a coarse actor on rows 6 to 11, three fine rows may start at 3 or at
        // 12, but not at 4.
        const bool valid = b < blocks.size() && blocks[b].numRows == cols && cols > 0 && rows > 0 &&
                           c.fineOffset >= 0 && c.fineOffset + rows <= Rows() &&
                           (c.fineOffset + rows <= c.coarseOffset || c.coarseOffset + cols <= c.fineOffset);
        TAVIK_CHECK(valid, "A preconditioner coupling is not between an actor's rows and other rows; it is left out.");
        if (!valid) continue;
        // Couplings with the same actor share one coarse entry, so its columns appear once in Z
        // however many fine row ranges follow it.
        size_t k = 0;
        while (k < numCoarse && coarse[k].block != b) ++k;
        if (k == numCoarse) {
            if (coarse.size() == numCoarse) coarse.emplace_back();
            coarse[numCoarse].offset = c.coarseOffset;
            coarse[numCoarse].numRows = cols;
            coarse[numCoarse].block = b;
            ++numCoarse;
        }
        if (fine.size() == numFine) fine.emplace_back();
        Fine& f = fine[numFine++];
        f.coarse = k;
        f.offset = c.fineOffset;
        if (f.W.Rows() != rows || f.W.Cols() != cols) f.W.Resize(rows, cols);
        std::copy_n(c.W.data(), int64_t(rows) * cols, f.W.data());
    }

    // Cuts off entries left from an earlier refresh that had more couplings.
    coarse.resize(numCoarse);
    fine.resize(numFine);
    // a coarse actor whose block of Z^T A Z is not positive definite is left uncoupled, with its
    // fine rows; the others make one coarse space
    while (!coarse.empty()) {
        // Column ranges are laid out again on every pass, since a drop moves the later actors.
        // Actors of 6 and 3 rows start at 0 and 6, which makes m = 9.
        int start = 0;
        for (Coarse& c : coarse) {
            c.start = start;
            start += c.numRows;
        }
        prec._coarseRows = start;
        const int m = start, n = Rows();
        Matrix<Scalar, -1, -1>& Z = prec._columns;
        Matrix<Scalar, -1, -1>& Y = prec._products;
        Matrix<Scalar, -1, -1>& S = prec._schur;
        if (Z.Rows() != n || Z.Cols() != m) Z.Resize(n, m);
        if (Y.Rows() != n || Y.Cols() != m) Y.Resize(n, m);
        if (S.Rows() != m || S.Cols() != m) S.Resize(m, m);
        Z.Fill(Scalar(0));
        Y.Fill(Scalar(0));
        for (const Coarse& c : coarse)
            for (int j = 0; j < c.numRows; ++j) Z(c.offset + j, c.start + j) = Scalar(1);
        // Column j of a coarse actor holds 1 at the actor's own row j and -W(r, j) at its fine
        // rows.
        for (const Fine& f : fine)
            for (int j = 0; j < f.W.Cols(); ++j)
                for (int r = 0; r < f.W.Rows(); ++r) Z(f.offset + r, coarse[f.coarse].start + j) = -f.W(r, j);
        if constexpr (std::is_same_v<Scalar, float>) Apply(Z, Y);
        for (int j = 0; j < m; ++j) prec.CoarseRestrict(Y.data() + int64_t(j) * n, S.data() + int64_t(j) * m);
        // Rounding can leave the two triangles slightly apart; both take the mean, so 2.0 and 2.2
        // become 2.1 on each side.
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < j; ++i) S(i, j) = S(j, i) = Scalar(0.5) * (S(i, j) + S(j, i));
        SymInverseInto(S, prec._factorization, prec._coarseInverse);
        // The inverse of a positive definite matrix has a positive diagonal, so one entry at or
        // below zero rules the matrix out. A NaN fails the comparison too.
        bool positive = true;
        for (int i = 0; i < m; ++i) positive = positive && prec._coarseInverse(i, i) > Scalar(0);
        if (positive) return;
        // find the actors at fault by their own blocks, or, when each is positive alone, drop all
        size_t kept = 0;
        Matrix<Scalar, -1, -1> own, inverse;
        // Tests each actor's diagonal block of S alone and moves the passing ones to the front.
        // Swaps touch positions up to k only, so the later entries still have the starts that
        // match S.
        for (size_t k = 0; k < coarse.size(); ++k) {
            const int cols = coarse[k].numRows, at = coarse[k].start;
            own.Resize(cols, cols);
            for (int j = 0; j < cols; ++j)
                for (int i = 0; i < cols; ++i) own(i, j) = S(at + i, at + j);
            SymInverseInto(own, prec._factorization, inverse);
            bool ownPositive = true;
            for (int i = 0; i < cols; ++i) ownPositive = ownPositive && inverse(i, i) > Scalar(0);
            // coarse.size() marks fine rows whose actor is dropped; it equals no later k, so the
            // mark stays. If the second of three actors fails, its fine rows get 3 and those of
            // the third go from 2 to 1.
            const size_t to = ownPositive ? kept : coarse.size();
            for (Fine& f : fine)
                if (f.coarse == k) f.coarse = to;
            if (!ownPositive) continue;
            if (kept != k) std::swap(coarse[kept], coarse[k]);
            ++kept;
        }
        // Every pass that does not return must shrink the list, or the loop would repeat on the
        // same S for ever.
        if (kept == coarse.size()) kept = 0;
        coarse.resize(kept);
        size_t keptFine = 0;
        for (size_t i = 0; i < fine.size(); ++i)
            if (fine[i].coarse < kept) {
                if (keptFine != i) std::swap(fine[keptFine], fine[i]);
                ++keptFine;
            }
        fine.resize(keptFine);
    }
    // Reached once no coarse actor is left, or when there was none; a dropped space would
    // otherwise leave its last size in _coarseRows.
    fine.clear();
    prec._coarseRows = 0;
}

template PerActorPrec<float> IslandOperators<float>::MakePerActorPrec() const;
template PerActorPrec<double> IslandOperators<double>::MakePerActorPrec() const;
template void IslandOperators<float>::RefreshPerActorPrec(PerActorPrec<float>&) const;
template void IslandOperators<double>::RefreshPerActorPrec(PerActorPrec<double>&) const;
template void IslandOperators<float>::RefreshCouplings(PerActorPrec<float>&) const;
template void IslandOperators<double>::RefreshCouplings(PerActorPrec<double>&) const;

}  // namespace tavik
