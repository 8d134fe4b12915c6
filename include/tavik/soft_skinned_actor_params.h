#pragma once
// A soft skinned actor: tetrahedral soft bodies carried by an articulated skeleton through
// linear-blend skinning and solved together with it.
#include <tavik/actor_params.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/experimental_soft_actor_params.h>

namespace tavik {

struct SoftSkinnedActorParams {
    ArticulatedActorParams skeletonParams;
    // One per soft body; each shape is defined in the skeleton's reference frame, the frame of its
    // root link as created (identity worldFromLocal), and, unless attached to a link, carries
    // skinning data to the links. Its model's constrained nodes hold it to the skeleton: a body
    // without any is refused, unless it is a reduced-order body.
    DynamicArray<SoftActorParams> softParams;
    // Empty, or one link local name per soft body: every node of the body is skinned to that link
    // alone, so the body follows it rigidly, held by its constrained nodes, while deforming.
    DynamicArray<DynamicString> softAttachLinks;
    bool enableCollidingLinks = false;
    // Energy terms evaluated on the skinned (posed) positions; the soft bodies' own flags give the
    // unposed ones, and their own gravity must be off.
    bool hasGravity = false;
    bool hasInertia = false;
    bool hasStress = false;
};

namespace experimental {

struct ExperimentalSoftSkinnedActorParams {
    // empty, or one per soft body
    DynamicArray<ExperimentalSoftActorParams> softParams;
};

}  // namespace experimental

}  // namespace tavik
