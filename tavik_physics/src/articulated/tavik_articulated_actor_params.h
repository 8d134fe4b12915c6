#pragma once
// Preparing an articulated actor's description for creation.
#include <tavik/articulated_actor_params.h>
#include <tavik/error.h>

#include <memory>

namespace tavik {

class ArticulatedBodyShape;

// The shared articulated-body shape of `params`; null when `error` is set on entry or the shape
// refuses the description. Neither corrects nor validates `params` first.
std::shared_ptr<const ArticulatedBodyShape> GetArticulatedShape(const ArticulatedActorParams& params, Error& error);

}  // namespace tavik
