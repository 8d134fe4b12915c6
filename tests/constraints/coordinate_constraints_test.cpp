/*
 * Checks two kernels that act on a single coordinate. The range constraint is driven from a table
 * and reports a violation that is positive on either side, while the target constraint reports x
 * minus the target. Both are run with outputs and again with null outputs, and the active flag has
 * to agree.
 */
#include <tavik_core/constraints/coordinate_constraints.h>

#include <gtest/gtest.h>

namespace tavik {
namespace coordinate_constraints_test {

struct RangeCase {
    const char* name;
    float x, min, max;
    float c, dcdx;
    bool active;
};

TEST(CoordinateConstraints, RangeTable) {
    // With limits [-1, 1], x = 1.5 gives 1.5 - 1 = 0.5 with slope 1, and x = -2 gives -1 - (-2) =
    // 1 with slope -1.
    const RangeCase cases[] = {
        {"above the upper bound", 1.5f, -1, 1, 0.5f, 1, true},
        {"below the lower bound", -2, -1, 1, 1, -1, true},
        {"on the upper bound", 1, -1, 1, 0, 0, false},
        {"on the lower bound", -1, -1, 1, 0, 0, false},
        {"inside", 0.25f, -1, 1, 0, 0, false},
        {"inverted range: the upper bound wins", 0, 1, -1, 1, 1, true},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects -7, so the inactive rows pass only if the kernel writes its zeros; the
        // flag starts inverted for the same reason.
        float value = -7, slope = -7;
        bool active = !c.active;
        EvalCoordinateRangeConstraint(c.x, c.min, c.max, &value, &slope, active);
        EXPECT_EQ(value, c.c);
        EXPECT_EQ(slope, c.dcdx);
        EXPECT_EQ(active, c.active);
        bool flag = !c.active;
        EvalCoordinateRangeConstraint(c.x, c.min, c.max, nullptr, nullptr, flag);
        EXPECT_EQ(flag, c.active);
    }
}

TEST(CoordinateConstraints, TargetIsAlwaysActive) {
    float c = 0, dcdx = 0, dcdTarget = 0;
    bool active = false;
    EvalCoordinateTargetConstraint(0.25f, 1, &c, &dcdx, &dcdTarget, active);
    EXPECT_EQ(c, -0.75f);
    EXPECT_EQ(dcdx, 1.0f);
    EXPECT_EQ(dcdTarget, -1.0f);
    EXPECT_TRUE(active);
    active = false;
    EvalCoordinateTargetConstraint(0.25f, 1, nullptr, nullptr, nullptr, active);
    EXPECT_TRUE(active);
}

}  // namespace coordinate_constraints_test
}  // namespace tavik
