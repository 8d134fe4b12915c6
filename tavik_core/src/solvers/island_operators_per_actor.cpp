// The island's per-actor preconditioner: every actor's slot created or refreshed, one task per
// actor.
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <optional>

namespace tavik {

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
            const PreconditionerType type =
                hasTypeHint ? *_actorPreconditionerTypeHints[aIndex] : DefaultActorPreconditionerType(matrix);
            slot = CreateActorPreconditioner<Scalar>(type, offset, matrix, _interactionMatrices);
        }
    });

    blocks.reserve(numActors);
    for (size_t a = 0; a < numActors; ++a)
        blocks.push_back({_actorMatrices[a].first, GetNumRows(_actorMatrices[a].second), _actorPreconditioners[a].get().get()});
}

template PerActorPrec<float> IslandOperators<float>::MakePerActorPrec() const;
template PerActorPrec<double> IslandOperators<double>::MakePerActorPrec() const;
template void IslandOperators<float>::RefreshPerActorPrec(PerActorPrec<float>&) const;
template void IslandOperators<double>::RefreshPerActorPrec(PerActorPrec<double>&) const;

}  // namespace tavik
