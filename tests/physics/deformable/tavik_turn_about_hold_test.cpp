// The turn a held body of nodes starts a step with, against the rigid body's closed form: point
// masses on a bar held at one end turn about it by h (w0 + h T / I), T the torque of gravity and I
// the inertia about the hold; held along a line, by the part of that along the line; held at
// nodes that span a plane, not at all.
#include <deformable/tavik_rigid_turn.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace tavik {
namespace turn_about_hold_test {

struct Bar {
    std::vector<std::array<double, 3>> at;
    std::vector<double> mass;
    std::vector<std::array<double, 3>> velocity;
};

// Masses 1..5 kg at x = 0.2..1 m along a bar from the origin, and `extra` nodes of no mass.
Bar MakeBar(double spin, const std::vector<std::array<double, 3>>& extra) {
    Bar bar;
    for (int i = 1; i <= 5; ++i) {
        const double x = 0.2 * i;
        bar.at.push_back({x, 0, 0});
        bar.mass.push_back(i);
        // turning at `spin` about z through the origin: v = w x r
        bar.velocity.push_back({0, spin * x, 0});
    }
    for (const auto& p : extra) {
        bar.at.push_back(p);
        bar.mass.push_back(0);
        bar.velocity.push_back({0, 0, 0});
    }
    return bar;
}

bool Turn(const Bar& bar, const std::vector<int>& held, double h, deformable::RigidTurn& turn) {
    const double g[3] = {0, -9.8, 0};
    const int nodes = int(bar.at.size());
    return deformable::TurnAboutHold(
        nodes, h, held, g, [&](int i, int c) { return bar.at[size_t(i)][size_t(c)]; },
        [&](int i, int c) { return bar.velocity[size_t(i)][size_t(c)]; },
        [&](const double* v, double* out) {
            for (int i = 0; i < 3 * nodes; ++i) out[i] = bar.mass[size_t(i / 3)] * v[i];
            return true;
        },
        turn);
}

// The turn's angle about z (its rotation's entry (1, 0) is sin of it).
double AngleAboutZ(const deformable::RigidTurn& turn) { return std::atan2(turn.rotation[1][0], turn.rotation[0][0]); }

TEST(TurnAboutHold, ABarTurnsAboutItsHoldAsTheRigidBarDoes) {
    const double h = 0.01;
    // I = sum m x^2 and T = -g sum m x about z
    double inertia = 0, torque = 0;
    for (int i = 1; i <= 5; ++i) {
        inertia += i * (0.2 * i) * (0.2 * i);
        torque -= 9.8 * i * (0.2 * i);
    }
    struct Case {
        const char* what;
        double spin;
        std::vector<std::array<double, 3>> extra;  // held nodes besides the bar's
        std::vector<int> held;
    };
    const Case cases[] = {
        {"a pin at the origin, at rest", 0, {{0, 0, 0}}, {5}},
        {"a pin, turning", 2, {{0, 0, 0}}, {5}},
        {"a hinge along z through the origin", 2, {{0, 0, -0.1}, {0, 0, 0.1}}, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bar bar = MakeBar(c.spin, c.extra);
        deformable::RigidTurn turn{};
        ASSERT_TRUE(Turn(bar, c.held, h, turn));
        const double expected = h * (c.spin + h * torque / inertia);
        // a pin's inertia is regularized by 1e-9 of its trace (a bar has none about itself)
        EXPECT_NEAR(AngleAboutZ(turn), expected, 1e-8 * std::abs(expected));
        // about z alone, and about the hold
        EXPECT_NEAR(turn.rotation[2][2], 1, 1e-12);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(turn.centre[k], 0, 1e-12);
    }
}

TEST(TurnAboutHold, NodesThatSpanAPlaneHoldItStill) {
    const Bar bar = MakeBar(0, {{0, 0, 0}, {0, 0, 0.1}, {0, 0.1, 0}});
    deformable::RigidTurn turn{};
    EXPECT_FALSE(Turn(bar, {5, 6, 7}, 0.01, turn));
    // and nothing held is no hold
    EXPECT_FALSE(Turn(bar, {}, 0.01, turn));
}

}  // namespace turn_about_hold_test
}  // namespace tavik
