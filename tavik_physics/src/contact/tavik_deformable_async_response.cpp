/*
 * Accumulates contact contributions per sample in compact arrays, with a lookup from sample to
 * entry so that repeated contributions add into one entry. Reset must come before the first
 * AddContactSampleResponse, as it sizes the lookup and the element flags that the latter indexes.
 * The lists of touched samples and elements also tell the next Reset what to clear.
 */
#include <contact/tavik_deformable_async_response.h>

namespace tavik {

void CDeformablePointAsyncCollisionsResponse::Reset(int elementCount, int pointsPerElement) {
    samplesPerElement = pointsPerElement;
    const size_t numSamples = size_t(elementCount * pointsPerElement);
    // an unchanged size clears only the entries the last evaluation set
    if (sampleToResponse.size() == numSamples) {
        // Must run before samples is emptied below, as that list is the record of which lookup
        // entries are set.
        for (const int s : samples) sampleToResponse[size_t(s)] = -1;
    } else {
        sampleToResponse.clear();
        sampleToResponse.resize(numSamples, -1);
    }
    samples.clear();
    energy.clear();
    force.clear();
    dforce.clear();
    // Checked apart from the sample count: going from 4 elements of 3 points to 6 of 2 keeps 12
    // samples but needs 6 flags.
    if (isElementActive.size() == size_t(elementCount)) {
        for (const int e : activeElements) isElementActive[size_t(e)] = false;
    } else {
        isElementActive.clear();
        isElementActive.resize(size_t(elementCount), false);
    }
    activeElements.clear();
    // listing elements never reallocates
    if (activeElements.capacity() < size_t(elementCount)) activeElements.reserve(size_t(elementCount));
}

void CDeformablePointAsyncCollisionsResponse::AddContactSampleResponse(int sample, const double* e,
                                                                       const NdArray<float, 3>* f,
                                                                       const NdArray<Simd<float, 4>, 3>* df) {
    int k = sampleToResponse[size_t(sample)];
    if (k == -1) {
        // The new entry's index is the length before appending. Energy, force and derivative share
        // it, which holds only while each call passes the same set of pointers.
        k = int(samples.size());
        samples.emplace_back(sample);
        sampleToResponse[size_t(sample)] = k;
        if (e != nullptr) energy.emplace_back(*e);
        if (f != nullptr) force.emplace_back(*f);
        if (df != nullptr) {
            NdArray<float, 3, 3> rows;
            for (size_t i = 0; i < 3; ++i)
                for (size_t j = 0; j < 3; ++j) rows[i][j] = (*df)[i][int(j)];
            dforce.emplace_back(rows);
        }
    } else {
        if (e != nullptr) energy[size_t(k)] += *e;
        if (f != nullptr)
            for (size_t i = 0; i < 3; ++i) force[size_t(k)][i] += (*f)[i];
        if (df != nullptr)
            for (size_t i = 0; i < 3; ++i)
                for (size_t j = 0; j < 3; ++j) dforce[size_t(k)][i][j] += (*df)[i][int(j)];
    }
    const int element = sample / samplesPerElement;
    if (!isElementActive[size_t(element)]) {
        isElementActive[size_t(element)] = true;
        activeElements.emplace_back(element);
    }
}

}  // namespace tavik
