#pragma once
// The turn backward Euler gives a stiff free body set spinning, in the stiff limit where each
// step's end lies on the body's rigid motion: the closed form the turning-body tests read.
#include <cmath>

namespace tavik::test {

// The turn (rad) over `steps` steps of `dt` of a body set spinning rigidly at `omega`: its first
// step turns it atan(h w) (its start velocity carried on and brought back onto its circle), each
// later one by the angle of 2 x_k - x_(k-1) (the chord carried on) past x_k, brought back so: a step
// phi is followed by phi - phi^3 to third order, a loss of about (h w)^2 of the rate a step.
inline double BackwardEulerTurn(double omega, double dt, int steps) {
    double phi = std::atan(dt * omega), turn = 0;
    for (int k = 0; k < steps; ++k) {
        turn += phi;
        phi = std::atan2(2 * std::sin(phi), 2 * std::cos(phi) - 1) - phi;
    }
    return turn;
}

}  // namespace tavik::test
