#include <articulated/tavik_articulated_actor_params.h>

#include <shape/tavik_shape.h>

namespace tavik {

std::shared_ptr<const ArticulatedBodyShape> GetArticulatedShape(const ArticulatedActorParams& params, Error& error) {
    if (!error.IsOK()) return nullptr;
    auto shape = std::make_shared<ArticulatedBodyShape>(params, error);
    if (!error.IsOK()) return nullptr;
    return shape;
}

}  // namespace tavik
