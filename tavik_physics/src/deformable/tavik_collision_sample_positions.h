#pragma once
// Moves an actor's contact samples with its elements before each detection: every sample of
// every element, or, when the actor restricts contact to active boundary faces, only the samples
// of those faces, which are also listed in active order (the lists detection searches).
#include "contact/tavik_contact_components.h"
#include "world/tavik_discretization_components.h"

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <type_traits>
#include <variant>

namespace tavik::deformable {

// Sample s = e · k + q is point q of element e. `pointsOf(element, out)` writes the element's k
// sample positions, `weightOf(element, q)` gives point q's quadrature weight. With
// `kUpdateOnlyActiveFaces` only the active faces' samples move, their weights carry the face's
// weight, and the active lists hold them; without, every sample moves and the active lists are
// emptied. The samples' tree is refitted after the loop.
template <bool kUpdateOnlyActiveFaces, typename Discretization, typename PointsOf, typename WeightOf>
void UpdateCollisionSamplePositionsImpl(const Discretization& discretization,
                                        const CActiveBoundaryFaces* activeBoundaryFaces, PointsOf pointsOf,
                                        WeightOf weightOf, ContactSamples& samples) {
    TAVIK_DETAIL_CHECK(!kUpdateOnlyActiveFaces || activeBoundaryFaces, "!kUpdateOnlyActiveFaces || activeBoundaryFaces",
                       "Cannot update active faces without CActiveBoundaryFaces component.");
    if (kUpdateOnlyActiveFaces && activeBoundaryFaces == nullptr) return;
    std::visit(
        [&](const auto& alternative) {
            using E = typename std::remove_cvref_t<decltype(alternative)>::Element;
            constexpr int k = E::kNumQuadPoints;
            const auto& elements = alternative.femElements;
            const size_t numSamples = elements.size() * size_t(k);
            // sized at creation; only a mismatched actor would change them here
            if (samples.positions.size() != numSamples) samples.positions.resize(numSamples);
            if (samples.weights.size() != numSamples) samples.weights.resize(numSamples);
            if constexpr (!kUpdateOnlyActiveFaces) {
                samples.activePositions.clear();
                samples.activeIndices.clear();
                ParallelForN("CalcCollisionSample", isize(elements), 600 / k, [&](int e) {
                    const E& element = elements[size_t(e)];
                    NdArray<float, 3>* out = samples.positions.data() + size_t(e) * k;
                    pointsOf(element, out);
                    for (int q = 0; q < k; ++q) samples.weights[size_t(e) * k + size_t(q)] = weightOf(element, q);
                });
            } else {
                const DynamicArray<int32_t>& faces = activeBoundaryFaces->_activeFaces;
                samples.activePositions.resize(faces.size() * size_t(k), NdArray<float, 3>{0, 0, 0});
                samples.activeIndices.resize(faces.size() * size_t(k), 0);
                ParallelForN("CalcCollisionSample", isize(faces), 600 / k, [&](int i) {
                    const int f = faces[size_t(i)];
                    const E& element = elements[size_t(f)];
                    NdArray<float, 3> points[k];
                    pointsOf(element, points);
                    const float faceWeight = activeBoundaryFaces->_weights[size_t(f)];
                    for (int q = 0; q < k; ++q) {
                        const size_t s = size_t(f) * k + size_t(q);
                        const size_t a = size_t(i) * k + size_t(q);
                        samples.positions[s] = points[q];
                        samples.activePositions[a] = points[q];
                        samples.weights[s] = faceWeight * weightOf(element, q);
                        samples.activeIndices[a] = int32_t(s);
                    }
                });
            }
        },
        discretization.variant);
    samples.RefitTree();
}

// The all-faces form without active faces, the active-faces form with them.
template <typename Discretization, typename PointsOf, typename WeightOf>
void UpdateCollisionSamplePositions(const Discretization& discretization,
                                    const CActiveBoundaryFaces* activeBoundaryFaces, PointsOf pointsOf,
                                    WeightOf weightOf, ContactSamples& samples) {
    if (activeBoundaryFaces != nullptr)
        UpdateCollisionSamplePositionsImpl<true>(discretization, activeBoundaryFaces, pointsOf, weightOf, samples);
    else
        UpdateCollisionSamplePositionsImpl<false>(discretization, nullptr, pointsOf, weightOf, samples);
}

}  // namespace tavik::deformable
