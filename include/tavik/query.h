#pragma once
// Queries: optional per-actor results (node positions, contact points and forces, distances,
// energies) that an application registers on an actor or constraint and the step fills.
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

}  // namespace tavik
