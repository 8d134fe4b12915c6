#pragma once
// An articulated chain for the misuse tables, made through the public headers beside the table
// world's falling box.
#include <tavik/articulated_actor_params.h>

#include <support/misuse_table.h>

namespace tavik::test {

// Hangs 1 m aside of the box: joint 0 a revolute about z to the world, joint 1 `second` (a
// revolute about z too, or a spherical joint), each link a 0.2 m box 0.3 m below its joint.
ArticulatedActorParams HangingChain(World& world, ArticulatedJointType second);

}  // namespace tavik::test
