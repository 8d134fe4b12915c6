#pragma once
// The one-way contact response of a deformable actor per contact sample, gathered for the batched
// boundary operators: energy, force and force derivative per touched sample (sample s is point
// s % m of boundary element s / m), and the elements that received anything.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik_core/utils/simd.h>

namespace tavik {

struct CDeformablePointAsyncCollisionsResponse {
    // Empties the response for an actor of `elementCount` boundary elements of `pointsPerElement`
    // points; with an unchanged size only what the last evaluation touched is cleared.
    void Reset(int elementCount, int pointsPerElement);
    // Adds one contact point's response to `sample`; every pointer may be null, but a writer keeps
    // the same choice between resets. Only the first three lanes of the derivative's rows count.
    void AddContactSampleResponse(int sample, const double* energy, const NdArray<float, 3>* force,
                                  const NdArray<Simd<float, 4>, 3>* dforce);

    DynamicArray<double> energy;
    DynamicArray<NdArray<float, 3>> force;
    DynamicArray<NdArray<float, 3, 3>> dforce;  // row by row
    DynamicArray<int> samples;                   // the sample of each entry, by first contribution
    DynamicArray<int> sampleToResponse;          // per sample its entry, or -1
    int samplesPerElement = 1;
    DynamicArray<int> activeElements;  // by first contribution
    DynamicArray<bool> isElementActive;
};

}  // namespace tavik
