#pragma once
// Which contact samples of a reduced-order actor may take part in contact: a bounding-sphere
// hierarchy over the samples (one per boundary face) with the last known signed distance of each,
// from which lower bounds of the signed distance anywhere in a node's sphere follow.
#include <tavik/dynamic_array.h>
#include <tavik/experimental_rom_params.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/contact/contact_samples_bsh.h>

#include <cstdint>
#include <limits>

namespace tavik::rom::hyper {

class DynamicSampleMeshBshManager {
public:
    struct SampleData {
        double time = 0;                 // scene time of the distance below
        NdArray<float, 3> position{};    // where the sample was then
        float signedDistance = -std::numeric_limits<float>::infinity();
        float shrink = 0;                // how much the distance may have decreased since
    };

    // An empty hierarchy is a failed check ("BSH must not be empty.").
    DynamicSampleMeshBshManager(ContactSamplesBsh bsh, experimental::SdfLowerBoundAnchorSelection anchorSelection);

    // A lower bound of the signed distance at `point` from the samples anchored at `node`
    // (-infinity without any); records whose distance is not a number bound nothing.
    float EvaluateSdfLowerBound(int node, const NdArray<float, 3>& point) const;

    // Refits the hierarchy to `samplePositions` (indexed by sample), grows every record's shrink
    // by the time passed times `maxSdfDecreaseRate`, and takes the finite distances of the
    // `updatedSamples` (signedDistances and samplePositions indexed by sample), capped at
    // `maxDistance`; non-finite distances leave their records as they were.
    void Update(Span<const NdArray<float, 3>> samplePositions, Span<const int> updatedSamples,
                Span<const float> signedDistances, double time, float maxSdfDecreaseRate, float maxDistance);

    // The samples whose bound is at most `activationDistance`, a reproducible random subset of at
    // most `maxActiveSamples` (>= 0) of them, each weighted by found / kept (1 when none was dropped).
    void ComputeActiveBoundaryFaces(int maxActiveSamples, float activationDistance);

    Span<const int> GetActiveSamples() const { return _activeSamples; }
    Span<const float> GetWeights() const { return _weights; }
    Span<const SampleData> GetSampleData() const { return _sampleData; }
    const ContactSamplesBsh& GetBsh() const { return _bsh; }
    int NumSamples() const { return int(_sampleData.size()); }

private:
    // sdf_j - |p - pos_j| - shrink_j
    float SampleBound(int sample, const NdArray<float, 3>& point) const;
    // the bound of node's own sample, -infinity for an inner node
    float NodeBound(int node, const NdArray<float, 3>& point) const;

    ContactSamplesBsh _bsh;
    experimental::SdfLowerBoundAnchorSelection _anchorSelection;
    double _lastUpdateTime = 0;
    DynamicArray<SampleData> _sampleData;
    DynamicArray<int> _activeSamples;
    DynamicArray<float> _weights;
    DynamicArray<int> _stack;
};

}  // namespace tavik::rom::hyper
