#pragma once
// The pose controller of an articulated actor: its tracking gains and the records of the scene
// constraints it drives. The controller pulls every link's centre of mass, every link's rotation
// and every joint coordinate towards a target through ordinary constraints of the scene.
#include <tavik/articulated_actor_params.h>
#include <tavik/dynamic_array.h>
#include <tavik/handle.h>

#include <cstdint>

namespace tavik {

// Gains of the three slices of a controller. Each list is empty (stiffness 0, damping 0,
// saturation -1 everywhere), holds one entry (used for every link) or one entry per link (entry i
// for link i and for the joint that carries it).
struct PoseControllerParams {
    DynamicArray<PoseTrackingParams> linkPosTracking;  // link centre-of-mass positions
    DynamicArray<PoseTrackingParams> linkRotTracking;  // link rotations
    DynamicArray<PoseTrackingParams> jointTracking;    // joint coordinates; Hard joints have none
};

// What one controller constraint tracks.
enum class PoseConstraintKind : int32_t {
    Joint = 0,
    LinkPos = 1,
    LinkRot = 2,
};

// One constraint of a controller: the scene constraint, its slice, the link (= joint) it serves and
// that link's parent (-1 for the root).
struct PoseConstraintInfo {
    ConstraintHandle handle;
    PoseConstraintKind kind = PoseConstraintKind::Joint;
    int32_t index = 0;
    int32_t parentIndex = -1;
};

}  // namespace tavik
