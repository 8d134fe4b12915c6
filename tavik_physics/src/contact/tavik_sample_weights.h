#pragma once
// The weight each contact of a pair carries: its sample's, up to a cap the pair sets.
#include <contact/tavik_contact_components.h>
#include <world/tavik_common_components.h>

#include <tavik/span.h>

#include <algorithm>
#include <limits>

namespace tavik {

// The colliding actor's sample weights as one pair reads them, sample by sample.
struct SampleWeights {
    Span<const float> weights;
    float cap = std::numeric_limits<float>::infinity();

    SampleWeights(Span<const float> w) : weights(w) {}  // NOLINT: a span alone is read uncapped
    SampleWeights(Span<const float> w, float c) : weights(w), cap(c) {}
    float operator[](size_t sample) const { return std::min(weights[sample], cap); }
};

// The cap of a pair whose collider has `collider`'s samples and whose colliding actor has `own`:
// when both are rigid bodies, the collider's largest sample weight, times the cube of the ratio of
// the two bodies' largest weights where the colliding body's is the larger; else none. A rigid
// face's few samples carry its area in large shares (each corner sample of a 2 x 0.4 m face 0.18
// square metres); one that slides under a smaller body's edge switched that share on at once
// and threw the body off it, where the smaller body's own samples already carry the face they
// share. Held to that body's largest, such samples still pushed the smaller body sideways as they
// passed under its edges: a 0.2 m box slipping along a pushed 2 m one turned by up to 3.3 degrees
// about the vertical in 0.7 s; with the cap times the ratio of their largest weights, still 3.5
// from one start, times its square 0.8; times its cube, 0.01 (0.03 once a face's corners carried
// most of its weight). Bodies sampled alike (equal boxes) are not capped.
inline float SampleWeightCap(bool bothRigid, const ContactSamples* collider, const ContactSamples& own) {
    if (!bothRigid || collider == nullptr) return std::numeric_limits<float>::infinity();
    const float largest = collider->largestWeight;
    if (!(own.largestWeight > largest)) return largest;
    const float ratio = largest / own.largestWeight;
    return largest * ratio * ratio * ratio;
}

// The weights of `colliding`'s `samples` in its Sync pair with `collider`. A static collider's
// pairs (Async) are one-way, the colliding samples alone carry them, and take no cap.
inline SampleWeights PairSampleWeights(const entt::registry& reg, entt::entity colliding, entt::entity collider,
                                       const ContactSamples& samples) {
    const auto* other = reg.try_get<CContactSamples<TimeStep::Current>>(collider);
    return {Span<const float>(samples.weights.data(), samples.weights.size()),
            SampleWeightCap(reg.all_of<TagRigidActor>(colliding) && reg.all_of<TagRigidActor>(collider),
                            other != nullptr ? &other->samples : nullptr, samples)};
}

}  // namespace tavik
