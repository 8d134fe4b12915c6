#pragma once
// Per constraint kind (indexed by ConstraintType, None 0 to RodElementRotationToRigid 15): how
// many actors it binds, the length of its value c and how many target values it has.
#include <tavik/state_enums.h>

#include <array>
#include <cstdint>

namespace tavik {

inline constexpr std::array<int32_t, 16> kNumConstrainedActors = {0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 2, 2, 1, 2, 2, 2};
inline constexpr std::array<int32_t, 16> kConstraintSize = {0, 1, 3, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
inline constexpr std::array<int32_t, 16> kNumConstrainedTargets = {0, 0, 0, 1, 3, 0, 3, 3, 6, 3, 0, 0, 3, 0, 0, 3};

// The entries for `type`, which must be a kind (0 to 15).
constexpr int32_t GetNumConstrainedActors(ConstraintType type) { return kNumConstrainedActors[size_t(type)]; }
constexpr int32_t GetNumConstrainedTargets(ConstraintType type) { return kNumConstrainedTargets[size_t(type)]; }

}  // namespace tavik
