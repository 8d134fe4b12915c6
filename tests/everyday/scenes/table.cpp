// The rows of the everyday scenes.
#include "defaults.h"
#include "everyday_scenes.h"
#include "joints.h"
#include "motion.h"
#include "slopes.h"
#include "soft.h"
#include "stacks.h"

namespace tavik::everyday {

const std::vector<SceneRow>& EverydayScenes() {
    static const std::vector<SceneRow> rows = {
        {"column2_20s", "stands", Length::Short, [] { return Column(2, 20); }},
        {"column5_20s", "stands", Length::Short, [] { return Column(5, 20); }},
        {"column10_20s", "stands", Length::Short, [] { return Column(10, 20); }},
        {"column20_20s", "stands", Length::Short, [] { return Column(20, 20); }, "its tilt grows from the float rounding and it falls at 15 s (columns of 2 to 10 stand)"},
        {"column2_60s", "stands", Length::Long, [] { return Column(2, 60); }},
        {"column5_60s", "stands", Length::Long, [] { return Column(5, 60); }},
        {"column10_60s", "stands", Length::Long, [] { return Column(10, 60); }},
        {"column15_60s", "stands", Length::Long, [] { return Column(15, 60); }},
        {"column20_60s", "stands", Length::Long, [] { return Column(20, 60); }, "its tilt grows from the float rounding and it falls at 15 s"},
        {"column25_60s", "stands", Length::Long, [] { return Column(25, 60); }},
        {"column30_60s", "stands", Length::Long, [] { return Column(30, 60); }},
        {"column40_60s", "stands", Length::Long, [] { return Column(40, 60); }},
        {"column50_60s", "stands", Length::Long, [] { return Column(50, 60); }},
        {"pyramid10", "stands", Length::Short, Pyramid},
        {"mixed_stack", "stands", Length::Short, MixedStack},
        {"dominoes8", "fall in order, then rest", Length::Short, Dominoes, "once at rest, a fifth of its steps end Stopped: a fallen domino's turn swings between two Newton iterates"},
        {"tip_cube_b0.06", "tips at 45 deg", Length::Short, [] { return TippingSlope(0.06, 1); }, "the penalty's depth lets narrow boxes lean and tip early"},
        {"tip_cube_b0.1", "tips at 45 deg", Length::Short, [] { return TippingSlope(0.1, 1); }, "the penalty's depth lets narrow boxes lean and tip early"},
        {"tip_cube_b0.3", "tips at 45 deg", Length::Short, [] { return TippingSlope(0.3, 1); }},
        {"tip_1to3_b0.06", "tips at 18.4 deg", Length::Short, [] { return TippingSlope(0.06, 3); }, "the penalty's depth lets narrow boxes lean and tip early"},
        {"tip_1to3_b0.1", "tips at 18.4 deg", Length::Short, [] { return TippingSlope(0.1, 3); }, "the penalty's depth lets narrow boxes lean and tip early"},
        {"tip_1to3_b0.3", "tips at 18.4 deg", Length::Short, [] { return TippingSlope(0.3, 3); }, "the penalty's depth lets boxes lean and tip early"},
        {"tip_1to5_b0.06", "tips at 11.3 deg", Length::Short, [] { return TippingSlope(0.06, 5); }, "the penalty's depth lets narrow boxes lean and tip early"},
        {"tip_1to5_b0.1", "tips at 11.3 deg", Length::Short, [] { return TippingSlope(0.1, 5); }, "the penalty's depth lets narrow boxes lean and tip early"},
        {"tip_1to5_b0.2", "tips at 11.3 deg", Length::Short, [] { return TippingSlope(0.2, 5); }, "the penalty's depth lets narrow boxes lean and tip early"},
        {"tip_1to5_b0.3", "tips at 11.3 deg", Length::Short, [] { return TippingSlope(0.3, 5); }, "the penalty's depth lets boxes lean and tip early"},
        {"slide_to_stop", "stops after v^2 / (2 mu g)", Length::Short, SlideToStop},
        {"pushed_below_friction", "stays, but for the falloff's creep", Length::Short, [] { return Pushed(0.5); }},
        {"pushed_above_friction", "accelerates at (F - mu m g) / m", Length::Short, [] { return Pushed(1.5); }},
        {"box_on_box_together", "both accelerate together", Length::Short, [] { return BoxOnBoxPushed(20); }},
        {"box_on_box_slipping", "the upper slips at mu g", Length::Short, [] { return BoxOnBoxPushed(50); }, "the upper box slips 6% faster than mu g on the lower's grid collider"},
        {"head_on_equal", "momentum kept, energy never rises", Length::Short, [] { return HeadOn(1, 1); }, "the pair turns 2 degrees in a head-on collision"},
        {"head_on_1_to_3", "momentum kept, energy never rises", Length::Short, [] { return HeadOn(1, 3); }, "the pair turns 2 degrees in a head-on collision"},
        {"see_saw_balanced", "stays level", Length::Short, [] { return SeeSaw(1, 1); }},
        {"see_saw_2_to_1", "turns at g (m1 - m2) d / I", Length::Short, [] { return SeeSaw(2, 1); }},
        {"ball_rolling", "rolls at 5/7 g sin", Length::Short, [] { return BallOnSlope(0.5); }},
        {"ball_slipping", "slips at g (sin - mu cos)", Length::Short, [] { return BallOnSlope(0.05); }},
        {"spin_least_axis", "keeps its spin", Length::Short, [] { return FreeSpin(2); }},
        {"spin_largest_axis", "keeps its spin", Length::Short, [] { return FreeSpin(0); }},
        {"tumble_middle_axis", "keeps its angular momentum", Length::Short, [] { return FreeSpin(1); }, "the Newton-Euler inertia gains 6% of its energy in a tumble at 0.01 s"},
        {"wheel_1", "keeps its rate", Length::Short, [] { return Wheel(1); }},
        {"wheel_10", "keeps its rate", Length::Short, [] { return Wheel(10); }},
        {"wheel_100", "keeps its rate, or says not Converged", Length::Short, [] { return Wheel(100); }},
        {"wheel_300", "keeps its rate, or says not Converged", Length::Short, [] { return Wheel(300); }},
        {"wheel_1000", "keeps its rate, or says not Converged", Length::Short, [] { return Wheel(1000); }},
        {"slider_lower_limit", "falls freely away from it", Length::Short, [] { return SliderLimits(Sides::Lower); }},
        {"slider_upper_limit", "rests on it", Length::Short, [] { return SliderLimits(Sides::Upper); }},
        {"slider_both_limits", "rests on the upper", Length::Short, [] { return SliderLimits(Sides::Both); }},
        {"arm_lower_limit", "swings freely away from it", Length::Short, [] { return ArmLimits(Sides::Lower); }},
        {"arm_upper_limit", "rests on it", Length::Short, [] { return ArmLimits(Sides::Upper); }},
        {"arm_both_limits", "rests on the upper", Length::Short, [] { return ArmLimits(Sides::Both); }},
        {"soft_drop", "lands flat and rests", Length::Short, [] { return SoftDrop(1e6, 1000, 0.01); }},
        {"steel_drop", "lands flat and rests", Length::Short, [] { return SoftDrop(2e11, 7800, 0.001); }, "a steel cube rocks 0.44 degrees as it lands"},
        {"soft_carries_box", "both stand", Length::Short, SoftCarriesBox},
        {"steel_free_fall", "falls 0.5 g t^2 keeping its orientation", Length::Short, SteelFreeFall, "a steel cube turns 0.87 degrees in its fall"},
        {"default_spin", "3.8 rad/s after 3 s, as the README says", Length::Short, [] { return DefaultSpin(false); }},
        {"default_spin_newton_euler", "9.91 rad/s after 11 s, as the README says", Length::Short,
         [] { return DefaultSpin(true); }},
        {"default_ball_rolling", "0.92 m/s^2, as the README says", Length::Short,
         [] { return DefaultBallRolling(0.01, false, 0.92); }},
        {"default_ball_rolling_2ms", "1.82 m/s^2, as the README says", Length::Short,
         [] { return DefaultBallRolling(0.002, false, 1.82); }},
        {"default_ball_rolling_1ms", "2.26 m/s^2, as the README says", Length::Short,
         [] { return DefaultBallRolling(0.001, false, 2.26); }},
        {"default_ball_rolling_newton_euler", "3.18 m/s^2, as the README says", Length::Short,
         [] { return DefaultBallRolling(0.01, true, 3.18); }},
        {"default_ball_slipping", "90% of mu N r / I, as the README says", Length::Short, DefaultBallSlipping},
        {"default_rolling_resistance", "0.013 g, as the README says", Length::Short, DefaultRollingResistance},
        {"default_rest_depth", "0.3 to 1.1 mm, as the README says", Length::Short, DefaultRestDepth},
        {"default_table_edge", "off the Auto collider, on a Box one, as the README says", Length::Short,
         DefaultTableEdge},
        {"default_joint_stop", "2.8 deg past, dipping 4.9, as the README says", Length::Short, DefaultJointStop},
        {"default_creep", "v_f (1 - sqrt(1 - tan / mu)), as the README says", Length::Short, DefaultCreep},
        {"pile500", "settles", Length::Short, [] { return Pile(10, 5, 10, 3, true); }, "its resting steps end Stopped or NotConverged"},
        {"pile5000", "throws no box past the bound it states", Length::Long, [] { return Pile(10, 50, 10, 3, false); },
         "boxes thrown out of deep overlaps at up to 3600 m/s, one 500 m above its start"},
    };
    return rows;
}

}  // namespace tavik::everyday
