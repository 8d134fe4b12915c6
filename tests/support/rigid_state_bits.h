#pragma once
// A rigid body's centre-of-mass pose and velocities as values and as bit patterns, for the checks
// that two runs step to the same bits.
#include <rigid/tavik_rigid_components.h>
#include <tavik_core/articulated_body/body_state.h>

#include <tavik_core/ecs/registry.h>

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace tavik::test {

// Translation, rotation (x, y, z, w), linear and angular velocity.
inline std::array<float, 13> RigidStateValues(const entt::registry& registry, entt::entity e) {
    const TransformRT& x = registry.get<CRigidState<TimeStep::Current>>(e).value;
    const RigidBodyVel& v = registry.get<CRigidVel<TimeStep::Current>>(e).value;
    return {x.translation[0], x.translation[1], x.translation[2], x.rotation.x, x.rotation.y, x.rotation.z,
            x.rotation.w,     v.vcom[0],        v.vcom[1],        v.vcom[2],    v.omega[0],   v.omega[1],
            v.omega[2]};
}

template <class Floats>
void AppendBits(const Floats& values, std::vector<uint32_t>& bits) {
    for (float f : values) bits.push_back(std::bit_cast<uint32_t>(f));
}

inline void AppendRigidStateBits(const entt::registry& registry, entt::entity e, std::vector<uint32_t>& bits) {
    AppendBits(RigidStateValues(registry, e), bits);
}

}  // namespace tavik::test
