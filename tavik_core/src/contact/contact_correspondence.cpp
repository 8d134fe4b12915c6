/*
 * Finds the contact samples of one list that have no counterpart in another, matched by sample
 * number alone or by sample and id together. Samples of the other list are marked by writing the
 * current stamp into a per-sample array, so a new query needs a new stamp instead of a clear. Both
 * queries call Clear first, mark from the other list, then scan their own list. The returned span
 * views a member array that the next query or Clear empties.
 */
#include <tavik_core/contact/contact_correspondence.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <limits>

namespace tavik {

ContactCorrespondence::ContactCorrespondence(int numSamples) : _numSamples(numSamples) {}

void ContactCorrespondence::TakeNewStamp() {
    // old stamps never equal the current one; the full clear comes once in 2^31 - 1 stamps
    if (_currentStamp == std::numeric_limits<int32_t>::max()) {
        // The increment below makes the new stamp 1, so the zeroed entries read as unmarked.
        // Without the fill, stamps left from the previous round would match again.
        _currentStamp = 0;
        std::fill(_sampleStamps.begin(), _sampleStamps.end(), 0);
    }
    ++_currentStamp;
}

bool ContactCorrespondence::IsValidSample(int sample) const {
    const bool valid = sample >= 0 && sample < _numSamples;
    TAVIK_ASSERT(valid, "Contact sample %d outside the %d samples of the actor", sample, _numSamples);
    return valid;
}

void ContactCorrespondence::Clear() {
    const size_t count = size_t(std::max(_numSamples, 0));
    if (_sampleStamps.size() != count) {
        _sampleStamps.resize(count);
        _missingSamples.reserve(count);
    }
    TakeNewStamp();
    _missingSamples.clear();
}

Span<const std::pair<int, int>> ContactCorrespondence::GetMissingSamplesImpl(Span<const int> samples,
                                                                             Span<const int> otherSamples) {
    Clear();
    for (int s : otherSamples)
        if (IsValidSample(s)) _sampleStamps[size_t(s)] = _currentStamp;
    for (int i = 0; i < isize(samples); ++i) {
        const int s = samples[size_t(i)];
        // Each pair holds the sample and its position in `samples`. The scan sets no stamps, so a
        // sample listed twice and absent from the other list is reported twice.
        if (IsValidSample(s) && _sampleStamps[size_t(s)] != _currentStamp) _missingSamples.emplace_back(s, i);
    }
    return _missingSamples;
}

Span<const std::pair<int, int>> ContactCorrespondence::GetMissingSamplesImpl(Span<const int> samples,
                                                                             Span<const int> ids,
                                                                             Span<const int> otherSamples,
                                                                             Span<const int> otherIds) {
    TAVIK_ASSERT(ids.size() == samples.size() && otherIds.size() == otherSamples.size(),
                 "Contact samples and their ids differ in length");
    const int n = int(std::min(samples.size(), ids.size()));
    const int m = int(std::min(otherSamples.size(), otherIds.size()));
    Clear();
    // contents are read only where written under the new stamp
    _firstEntry.resize_noinit(size_t(std::max(_numSamples, 0)));
    _entryCount.resize_noinit(size_t(std::max(_numSamples, 0)));
    for (int j = 0; j < m; ++j) {
        const int s = otherSamples[size_t(j)];
        if (!IsValidSample(s)) continue;
        if (_sampleStamps[size_t(s)] != _currentStamp) {
            _sampleStamps[size_t(s)] = _currentStamp;
            // Only a first position and a count are kept, so equal samples must be adjacent in
            // `otherSamples`. For {4, 4, 7}, sample 4 gets first 0 and count 2, and sample 7 gets
            // first 2 and count 1.
            _firstEntry[size_t(s)] = j;
            _entryCount[size_t(s)] = 1;
        } else {
            ++_entryCount[size_t(s)];
        }
    }
    for (int i = 0; i < n; ++i) {
        const int s = samples[size_t(i)];
        if (!IsValidSample(s)) continue;
        bool present = false;
        if (_sampleStamps[size_t(s)] == _currentStamp) {
            const int first = _firstEntry[size_t(s)];
            const int last = first + _entryCount[size_t(s)];
            for (int j = first; j < last && !present; ++j) present = otherIds[size_t(j)] == ids[size_t(i)];
        }
        if (!present) _missingSamples.emplace_back(s, i);
    }
    return _missingSamples;
}

}  // namespace tavik
