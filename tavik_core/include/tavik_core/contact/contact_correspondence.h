#pragma once
// Finds the contacts of one actor and contact type that were active at the start of the stage and
// are missing from the current detection. Work arrays are sized once for the actor's samples, at
// the first query (actors are made by the thousand and most never keep a contact over a stage),
// and a stamp counter replaces clearing them, so a query costs time in the length of its lists only.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>

#include <cstdint>
#include <utility>

namespace tavik {

struct ContactCorrespondence {
    // For `numSamples` samples; no work array yet.
    explicit ContactCorrespondence(int numSamples);

    // Sizes the work arrays at the first call (all stamps 0), takes a new stamp and empties the result.
    void Clear();

    // The entries of `samples` whose sample does not occur in `otherSamples`, as (sample, position
    // in `samples`), in the order of `samples`. Valid until the next call. A sample outside
    // [0, _numSamples) is a failed check, and its entry is skipped.
    Span<const std::pair<int, int>> GetMissingSamplesImpl(Span<const int> samples, Span<const int> otherSamples);
    // The same with an id beside each entry (ids[i] for samples[i], otherIds[j] for otherSamples[j]):
    // an entry is missing unless the other lists hold its sample with the same id. The entries of a
    // sample must be adjacent in the other lists. Lists shorter than their ids (or the reverse) are
    // a failed check; only the entries that have both are used.
    Span<const std::pair<int, int>> GetMissingSamplesImpl(Span<const int> samples, Span<const int> ids,
                                                          Span<const int> otherSamples, Span<const int> otherIds);

    int32_t _numSamples;
    DynamicArray<int> _sampleStamps;  // [_numSamples] from the first query: stamp of the last query that saw the sample
    DynamicArray<std::pair<int, int>> _missingSamples;  // result of the last query, reserved for _numSamples
    DynamicArray<int> _firstEntry;                      // [_numSamples] first position in the other lists
    DynamicArray<int> _entryCount;                      // [_numSamples] entries in the other lists
    int32_t _currentStamp = 0;

private:
    void TakeNewStamp();
    // Whether `sample` may index the work arrays; a failed check otherwise.
    bool IsValidSample(int sample) const;
};

}  // namespace tavik
