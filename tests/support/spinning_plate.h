#pragma once
// A square plate set spinning about its axis of symmetry, without gravity, friction or contact:
// the closed form its backward Euler steps follow, and the rate a step carries.
#include <cmath>
#include <numbers>

namespace tavik::test {

// Half sides of a 0.6 m square plate 0.1 m thick: its points' second moments about the z axis
// are equal in x and y, so each backward Euler step's turn has the closed form below.
inline constexpr float kPlateHalf[3] = {0.3f, 0.3f, 0.05f};

// Backward Euler moves the points along straight lines, x1 = x0 + (x0 - x-1), and fits the turn
// closest to them: after a turn by a the next one is atan2(sin a, 2 - cos a).
inline double BackwardEulerTurn(double a) { return std::atan2(std::sin(a), 2 - std::cos(a)); }

// Whether a step of h carries a turn at `rate`: at most a right angle a stage.
inline bool StepCarries(double rate, double h) { return rate * h <= std::numbers::pi / 2; }

}  // namespace tavik::test
