#pragma once
// Queries: optional per-actor results (node positions, contact points and forces, distances,
// energies) that an application registers on an actor or constraint and the step fills.
#include <tavik/nd_array.h>
#include <tavik/span.h>

#include <cstdint>

namespace tavik {

enum class QueryType : uint32_t {
    NodePositions = 0,
    ElementsDeformationGradient = 1,
    SurfaceNodePositions = 2,
    SurfaceNodeNormals = 3,
    VisualNodePositions = 4,
    VisualNodeNormals = 5,
    ContactPoints = 6,
    ElasticEnergy = 7,
    NodeContactForces = 8,
    ConstraintForce = 9,
    ArticulatedControllerForce = 10,
    SdfDistances = 11,
    TotalContactForce = 12,
};

// The query's type in the upper 32 bits and a per-scene serial number (from 1) in the lower 32;
// 0 names no query.
using QueryHandle = uint64_t;

// The type a handle was issued for.
constexpr QueryType GetQueryType(QueryHandle handle) { return static_cast<QueryType>(handle >> 32); }

// One contact sample of the colliding actor A touching actor B, in world space: the actors'
// handles, the signed distance (m), both points, the normal, the force (N), both points'
// velocities (m/s), A's sample with its integration weight, and the element and parametric
// coordinates the sample lies at.
struct QueryContactPoint {
    uint64_t actorA = 0;
    uint64_t actorB = 0;
    float distance = 0;
    NdArray<float, 3> posA{};
    NdArray<float, 3> posB{};
    NdArray<float, 3> normal{};
    NdArray<float, 3> force{};
    NdArray<float, 3> pointVelocityA{};
    NdArray<float, 3> pointVelocityB{};
    int32_t sampleIndex = 0;
    float intWeight = 0;
    int32_t elementIndex = 0;
    NdArray<float, 3> parametricCoords{};
};

// The contact force (N, world frame) gathered on one node.
struct NodeContactForce {
    int32_t node = 0;
    NdArray<float, 3> force{};
};

// Views of an actor's signed-distance query: one entry per evaluated contact sample in each span,
// and the largest distance (m) the far evaluation reached.
struct SdfDistancesResult {
    Span<const int32_t> sampleIndices;
    Span<const NdArray<float, 3>> worldPositions;
    Span<const float> distances;
    Span<const NdArray<float, 3>> distanceGradients;
    float maxSdfFarDistanceEvaluation = 0;
};

}  // namespace tavik
