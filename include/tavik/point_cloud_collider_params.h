#pragma once
// How a rod or shell collides as a cloud of spheres around points of its centre line or
// mid-surface.
#include <tavik/actor_enums.h>

#include <optional>

namespace tavik::experimental {

// Checked where the record is given (rod and shell creation): a value out of its range is refused
// with an Error naming it.
struct PointCloudColliderParams {
    float radius = 0.01f;                    // sphere radius around every collider point; > 0, finite
    // self-contact ignores points this many radii apart at rest; > 1 and finite when
    // enableSelfContact is set, unread (any value) when it is not
    float selfContactExclusionRatio = 2.0f;
    float hashTableLoadFactor = 1.0f;        // target collider points per hash bin; > 0, finite
    bool enableSelfContact = false;
    // shells: the quadrature points of this rule; empty: the mesh nodes
    std::optional<ActorBoundaryElementType> surfaceElementType;
    // rods: the quadrature points of this rule; empty: the polyline nodes
    std::optional<ActorSegmentElementType> segmentElementType;
};

}  // namespace tavik::experimental
