// The rows of the everyday scenes.
#include "defaults.h"
#include "drops.h"
#include "everyday_scenes.h"
#include "joints.h"
#include "motion.h"
#include "rods.h"
#include "shells.h"
#include "slopes.h"
#include "soft.h"
#include "stacks.h"
#include "statics.h"

namespace tavik::everyday {

namespace {

// The open faults several rows share.
constexpr const char* kSoftPenaltyColumn =
    "the default penalty is too soft to hold so tall or heavy a column, leaning or not: it buckles on "
    "ColliderType::Box too";
// Carried by the 10 and 20 high rows of 10 cm steel cubes, which leave the contact fields of their
// braces at their defaults. The load is what sets them apart: at 7800 kg/m^3 a 10 cm cube has a
// mass of 7.8 kg, so the lowest of ten bears 70.2 kg and the lowest of twenty 148.2 kg. The 20
// high row that sets the smoothing to 0.001f has the same cubes and no note, so keep that pair
// together: it shows that the contact's depth decides here, not the height of the column.
constexpr const char* kBlendedGridColumn =
    "on grid colliders a heavy load presses the rule points deeper than the faces' planes are read (a tenth of a "
    "cell, for a face resting flat 1.5 mm), where the blended field's tilted normals lean the column (on "
    "ColliderType::Box it stands)";
// Used by the frictionless row alone, whose expectation adds "no cube turned" to "stands". Between
// level faces without friction the contact forces are vertical and have no moment about the
// vertical, so nothing there resists a small sideways bias and the turn can add up over 20 s. The
// row's braces are filled by position: to reach the last value, 0, it has to write out the one
// before it, and it reads that from ContactParams{} so that it follows the library's default
// instead of a copied number.
constexpr const char* kGridCornerPinwheel =
    "on grid colliders the planes' rounded maximum leans a cube's corner and rule samples toward one side plane "
    "each, by turns around the face, which turns the cubes about the vertical (on ColliderType::Box they keep "
    "their orientation)";
// For the rows where the base b is small for the box's height: the cube at 0.06, the 1 to 3 boxes
// at 0.06 and 0.1, and the 1 to 5 boxes up to 0.2. A difference in contact depth d across the base
// leans the box by about d / b: 1 mm over 0.06 m is 0.95 deg, over 0.3 m only 0.19 deg. That lean
// adds to the slope's own angle, so the centre of mass passes the lower edge before the slope
// reaches the ideal tipping angle.
constexpr const char* kNarrowTip = "the penalty's depth lets narrow boxes lean and tip early";
// The same cause on the widest base, 0.3, where only the taller boxes, 1 to 3 and 1 to 5, carry
// it. A box tips ideally where tan(angle) = base / height, so atan(1/3) = 18.4 deg and atan(1/5) =
// 11.3 deg, against 45 deg for a cube. An equal lean weighs more against a small angle: half a
// degree is 4.4% of 11.3 deg but 1.1% of 45 deg, which is why the cube on this base has no note.
constexpr const char* kTip = "the penalty's depth lets boxes lean and tip early";
// The number follows from the row's arguments: E = 1e11, density 1000 and dt = 0.01 give 1e11 *
// 1e-4 / 1000 = 1e4 / h^2, which is 2.5e5 for h = 0.2 m, a cube of a single cell. A float rounds
// by up to 6e-8 of its value, and 2.5e5 times that is 0.015, no longer small beside the inertia's
// terms. The ratio goes with dt squared, so half the step gives 6.25e4. The same cube without the
// longer duration of 1.0 as its last argument has no note.
constexpr const char* kUnresolvedStiffness =
    "beyond the stiffness a step resolves in single precision (E dt^2 / (density h^2) 2.5e5 here) a coarse "
    "cube's stress rounding kicks its turn, and its steps still end Converged";
// Belongs to the rod held on the 20 deg slope; the one sliding at 35 deg has no note. The scale
// can be checked on the 1 cm rod of RodPinnedAtBothEnds: EA is 6.28e7 N, and over a 0.1 m element
// EA / L is 6.28e8 N/m, so 7.5 N answers to a displacement of just 1.2e-8 m. Closing at 0.6 an
// iteration leaves 0.6^4 = 13% of the net after 4 iterations and 0.6^6 = 4.7% after 6, which is
// why the iteration limit decides how a step ends.
constexpr const char* kCreepingRod =
    "a creeping steel rod's full Newton steps land on its axial rounding (a few ulps of a node's displacement times "
    "EA / L, up to 7.5 N, within its entries' floors), which the line search's global norm reads as worse: it "
    "halves each step, the net closes at about 0.6 an iteration, and one step in about 14 needs more than the "
    "default 4 iterations (all Converged at 6)";
// Carried by the spins about the least axis at 50 and 100 rad/s and about the largest at 100; the
// largest at 50 has none. The coupling left out grows against the inertia kept in the Hessian as
// rate times step: with 10 ms steps that is 0.5 at 50 rad/s and 1 at 100, so each iteration
// corrects less of the wobble as the spin gets faster. The first argument of FreeSpin picks the
// axis, 0 the largest, 1 the middle and 2 the least, and the second is the rate.
constexpr const char* kFastWobble =
    "under Newton-Euler inertia the Hessian leaves out the gyroscopic coupling across a spin, so the solve closes a "
    "fast spin's wobble only slowly and steps end Stopped at the default 4 iterations (about the largest axis at "
    "100 rad/s 5 of 300); about the least axis the form's energy loss also grows the wobble";
// For the slider that falls from 100 m at 1 ms steps. Between 64 and 128 a float moves in units of
// 7.6e-6 m, while gravity changes the move of one step by g dt^2, about 9.8e-6 m, hardly more than
// one unit. A joint coordinate near 0 has far finer units, but that gain is lost where the link's
// world frame is read. The free box has a row with the same height and step,
// box_free_fall_100m_1ms, without a note, so the two together tell the joint's part from the
// fall's.
constexpr const char* kFarFromOriginJoint =
    "an articulated link's fall far from the origin is coarsened by the rounding of its world frame, though its "
    "joint coordinate starts at 0 (the scene's warning names the actor)";
// Only the push on frictionless ground carries it; the same 5e-4 N in zero gravity, and the lift
// at 5e-4 g, do not. Weight sets the threshold: on a body of 1 kg, 5e-4 N is 5.1e-5 of its weight,
// so an absTol above that share accepts the unmoved pose as the step's answer. Take care when
// changing the tolerance for this row's sake, since the small steel columns lean on the same rule,
// as the note on the 1 cm cubes at 1 ms steps tells.
constexpr const char* kRestingUnderAbsTol =
    "a body at rest in contact is left where it is while its net force stays under nonLinearSolver.absTol times its "
    "weight: its first iterate converges there, which also keeps the contacts' own small forces from toppling small "
    "steel columns the default penalty cannot hold";
// For two boxes pushed with 1.05 times their friction; the rows at 1.2 and 1.5 have no note, nor
// does the single box at 1.05. So near the limit the net force is the small difference of two
// large ones: F - mu N is 0.05 mu N, so an acceleration 2.7% low needs a friction error of only
// 0.135%. At 1.5 times, the same error would change it by 0.27%. With 0.6 an iteration, 13% of the
// gap is left after 4 iterations and 4.7% after 6.
constexpr const char* kSlowSlideStopped =
    "the fitted friction derivative's secant stiffness, mu N / (|v| h) along a slide as across it, closes a slow "
    "slide's Newton gap a part at a time (about 0.6 an iteration at 0.03 m/s): two boxes pushed a twentieth above "
    "their friction end 65 of 220 steps Stopped or NotConverged at the default 4 iterations, each named by its "
    "warning, and what those steps leave short keeps their acceleration 2.7% low (0.2% at 6 iterations)";
// Applies to the posed pendulum at 0.5 ms, whose coordinate rests near pi/2 instead of 0. Floats
// between 1 and 2 are 1.2e-7 apart, so a change under 6e-8 rad rounds away. With dt^2 = 2.5e-7
// that swallows angular accelerations under about 0.24 rad/s^2, while at 10 ms steps the bound
// would be 6e-4 rad/s^2. Smaller steps therefore make this worse, not better. The swing gets
// slower to start as it gets smaller, so the amplitude matters as much as the step.
constexpr const char* kPosedCoordinateRounding =
    "a joint coordinate far from 0 moves by whole units of its float (1.2e-7 rad at pi/2): where a step's change "
    "(omega^2 a dt^2) falls under half a unit the link stays put, every step Converged; what the rounding leaves "
    "out cannot be carried as motion, as a free body's is, while the links' inertia reads their float world "
    "frames, whose rounding is as large as such a step's move";
// For five 1 cm steel cubes at 1 ms. Two neighbours in the table bound the cause: eight such cubes
// with the step left at its default carry no note, and the same five at 1 ms with a smoothing of
// 0.001f, a tenth of their side instead of half, carry none either. The row runs for 10 s, well
// past the 3 s within which the column falls; a run cut to a second or two could end with it still
// standing.
constexpr const char* kSmallColumnAtSmallSteps =
    "a 1 cm cube's contact reaches the default penalty's smoothing (5 mm, half its side), too soft in tilt to hold "
    "five of them: at 10 ms steps the absolute tolerance holds them at rest, at 1 ms they fall within 3 s, every step "
    "Converged until they do (penaltySmoothingHalfDistance 0.001 stands them)";
// Shared by both clamped strips, at 1 ms and at 10 ms. In-plane stiffness goes as E t: 2e11 *
// 0.005 = 1e9 N/m, and times 1.2e-7 m that gives the 100 N or so. Bending goes as E t^3, so the
// gap widens as (length / t)^2, 1e4 for 0.5 m and 5 mm. Bending over mass goes as E t^2, which is
// why a strip ten times as thick with a hundredth of E swings alike and can serve as the measure:
// its rounding noise, set against its weight, is a hundred times smaller.
constexpr const char* kStiffShellRounding =
    "a 5 mm steel strip's in-plane stiffness is ten thousand times its bending's: the float rounding of its nodes' "
    "positions (1.2e-7 m at 1 m) gives its in-plane forces a noise far above its weight (about 100 N a node against "
    "1 N), which its floors allow, and its steps end Converged after one iteration while it creeps down";
// Only the sliding cube that passes true as its third argument carries this; the same 1 cm cube at
// 1/30 s without it has no note. A sliding cube presses harder on its leading side: the centre of
// pressure lies mu * side / 2 ahead of its middle, 2.5 mm for 1 cm and a mu of 0.5. While that
// point lies straight ahead, friction has no moment about the face's normal. Turned by 0.1 rad it
// gains an arm of 0.25 mm, and the row expects the cube to keep its heading.
constexpr const char* kExplicitNormalsFaceSpin =
    "under explicit normals friction's lagged force reads each contact's reference distance where its body point was "
    "at the stage's start: a leaning face turning about its normal reads the patch's pressure turned ahead of the "
    "spin, which drives the spin on (the default normals keep each contact's own place)";
// For the braked ball at 10 ms; its 1 ms twin has no note. First-order motion moves a surface
// point along its tangent instead of around the arc, so a turn of 0.3 rad puts it sqrt(1 + 0.3^2)
// - 1 = 4.4% of the radius too far out, 4.4 mm on a 10 cm ball. At a tenth of the step the turn is
// 0.03 rad and the excess 0.045%, about a hundred times less. The bound also serves the rolling
// balls and the dominoes, so rerun those rows after any change to it.
constexpr const char* kRollingLagGrip =
    "friction's lagged normal force reads a fast-turning patch's contacts at the body's first-order motion, whose "
    "trailing part lies deeper (up to tens of times the force the patch bears at 0.3 rad a step), and a patch taken "
    "as rolling from its stage-start slip keeps that bound: braked past its grip a ball holds twice mu N and keeps "
    "rolling, every step Converged (bringing the bound down unsettles rolling balls and dominoes)";
constexpr const char* kDeepOverlapThrow =
    "boxes that passed deep into others at dt 0.01 s come out with more energy than they brought, by chance";

}  // namespace

// Each row gives a name, what a reader should see, a length class, the scene to run and, for some,
// one of the notes above. The scenes are held as callables, so building the table runs none of
// them. The arguments live in the lambdas while the name and the expectation restate them as text,
// so change them together: "steel_strip_pinned" means a thickness of 0.005, "tips at 18.4 deg" a
// ratio of 3. Scenes with parameters, defaulted ones included, need a lambda, while one without
// can be named directly, as Pyramid is. Long marks the 60 s columns and the piles of 5000.
const std::vector<SceneRow>& EverydayScenes() {
    static const std::vector<SceneRow> rows = {
        {"column2_20s", "stands", Length::Short, [] { return Column(2, 20); }},
        {"column5_20s", "stands", Length::Short, [] { return Column(5, 20); }},
        {"column10_20s", "stands", Length::Short, [] { return Column(10, 20); }},
        {"column20_20s", "stands", Length::Short, [] { return Column(20, 20); }},
        {"steel_column10_10cm_20s", "stands", Length::Short, [] { return CubeColumn({10, 0.1f, 7800}, 20); },
         kBlendedGridColumn},
        {"steel_column20_10cm_20s", "stands", Length::Short, [] { return CubeColumn({20, 0.1f, 7800}, 20); },
         kBlendedGridColumn},
        {"steel_column5_10cm_frictionless_20s", "stands, no cube turned", Length::Short,
         [] { return CubeColumn({5, 0.1f, 7800, 0, ContactParams{}.penaltySmoothingHalfDistance, 0}, 20); },
         kGridCornerPinwheel},
        {"steel_column20_10cm_smoothing1mm_20s", "stands", Length::Short,
         [] { return CubeColumn({20, 0.1f, 7800, 1e-5, 0.001f}, 20); }},
        {"steel_column8_1cm_20s", "stands", Length::Short, [] { return CubeColumn({8, 0.01f, 7800}, 20); }},
        {"steel_column5_1cm_1ms_10s", "stands", Length::Short,
         [] { return CubeColumn({5, 0.01f, 7800, 0, ContactParams{}.penaltySmoothingHalfDistance, 0.5, 0.001}, 10); },
         kSmallColumnAtSmallSteps},
        {"steel_column5_1cm_1ms_smoothing1mm_10s", "stands", Length::Short,
         [] { return CubeColumn({5, 0.01f, 7800, 0, 0.001f, 0.5, 0.001}, 10); }},
        {"steel_column8_2cm_20s", "stands", Length::Short, [] { return CubeColumn({8, 0.02f, 7800}, 20); }},
        {"steel_column8_3cm_20s", "stands", Length::Short, [] { return CubeColumn({8, 0.03f, 7800}, 20); }},
        {"steel_column10_5cm_20s", "stands", Length::Short, [] { return CubeColumn({10, 0.05f, 7800}, 20); }},
        {"block_tower15_5cm_20s", "stands", Length::Short, [] { return CubeColumn({15, 0.05f, 1000, 1e-4}, 20); },
         kSoftPenaltyColumn},
        {"block_tower15_5cm_smoothing1mm_20s", "stands", Length::Short,
         [] { return CubeColumn({15, 0.05f, 1000, 1e-4, 0.001f}, 20); }},
        {"column30_leaning_20s", "stands", Length::Short, [] { return CubeColumn({30, 0.2f, 125, 1e-4}, 20); },
         kSoftPenaltyColumn},
        {"column50_leaning_20s", "stands", Length::Short, [] { return CubeColumn({50, 0.2f, 125, 1e-4}, 20); },
         kSoftPenaltyColumn},
        {"column50_leaning_smoothing1mm_20s", "stands", Length::Short,
         [] { return CubeColumn({50, 0.2f, 125, 1e-4, 0.001f}, 20); }},
        {"column2_60s", "stands", Length::Long, [] { return Column(2, 60); }},
        {"column5_60s", "stands", Length::Long, [] { return Column(5, 60); }},
        {"column10_60s", "stands", Length::Long, [] { return Column(10, 60); }},
        {"column15_60s", "stands", Length::Long, [] { return Column(15, 60); }},
        {"column20_60s", "stands", Length::Long, [] { return Column(20, 60); }},
        {"column25_60s", "stands", Length::Long, [] { return Column(25, 60); }},
        {"column30_60s", "stands", Length::Long, [] { return Column(30, 60); }},
        {"column40_60s", "stands", Length::Long, [] { return Column(40, 60); }},
        {"column50_60s", "stands", Length::Long, [] { return Column(50, 60); }},
        {"pyramid10", "stands", Length::Short, Pyramid},
        {"mixed_stack", "stands", Length::Short, MixedStack},
        {"plank_on_blocks", "rests on them", Length::Short, [] { return PlankOnBlocks(0.2f, false); }},
        {"plank_on_fixed_blocks", "rests on them", Length::Short, [] { return PlankOnBlocks(0.2f, true); }},
        {"crate_on_fixed_rails", "rests on them", Length::Short, [] { return CrateOnFixedRails(); }},
        {"dominoes8", "fall in order, then rest", Length::Short, [] { return Dominoes(0.1f); }},
        {"dominoes8_8cm", "fall in order, then rest", Length::Short, [] { return Dominoes(0.08f); }},
        {"dominoes8_12cm", "fall in order, then rest", Length::Short, [] { return Dominoes(0.12f); }},
        {"dominoes8_8.498cm", "fall in order, then rest", Length::Short, [] { return Dominoes(0.08498f); }},
        {"dominoes8_9cm", "fall in order, then rest", Length::Short, [] { return Dominoes(0.09f); }},
        {"dominoes8_11.499cm", "fall in order, then rest", Length::Short, [] { return Dominoes(0.11499f); }},
        {"tip_cube_b0.06", "tips at 45 deg", Length::Short, [] { return TippingSlope(0.06, 1); }, kNarrowTip},
        {"tip_cube_b0.1", "tips at 45 deg", Length::Short, [] { return TippingSlope(0.1, 1); }},
        {"tip_cube_b0.3", "tips at 45 deg", Length::Short, [] { return TippingSlope(0.3, 1); }},
        {"tip_1to3_b0.06", "tips at 18.4 deg", Length::Short, [] { return TippingSlope(0.06, 3); }, kNarrowTip},
        {"tip_1to3_b0.1", "tips at 18.4 deg", Length::Short, [] { return TippingSlope(0.1, 3); }, kNarrowTip},
        {"tip_1to3_b0.3", "tips at 18.4 deg", Length::Short, [] { return TippingSlope(0.3, 3); }, kTip},
        {"tip_1to5_b0.06", "tips at 11.3 deg", Length::Short, [] { return TippingSlope(0.06, 5); }, kNarrowTip},
        {"tip_1to5_b0.1", "tips at 11.3 deg", Length::Short, [] { return TippingSlope(0.1, 5); }, kNarrowTip},
        {"tip_1to5_b0.2", "tips at 11.3 deg", Length::Short, [] { return TippingSlope(0.2, 5); }, kNarrowTip},
        {"tip_1to5_b0.3", "tips at 11.3 deg", Length::Short, [] { return TippingSlope(0.3, 5); }, kTip},
        {"cube_1cm_on_slope_held", "stays, but for the falloff's creep", Length::Short,
         [] { return SmallCubeOnSlope(0.01, 20); }},
        {"cube_1cm_on_slope_sliding", "slides at g (sin - mu cos) on its face", Length::Short,
         [] { return SmallCubeOnSlope(0.01, 35); }},
        {"cube_2cm_on_slope_sliding", "slides at g (sin - mu cos) on its face", Length::Short,
         [] { return SmallCubeOnSlope(0.02, 35); }},
        {"cube_1cm_sliding_fast", "slides at g (sin - mu cos) on its face, keeping its heading", Length::Short,
         [] { return SmallCubeSlidingFast(0.01, 1.0 / 30); }},
        {"cube_1cm_sliding_fast_60hz", "slides at g (sin - mu cos) on its face, keeping its heading", Length::Short,
         [] { return SmallCubeSlidingFast(0.01, 1.0 / 60); }},
        {"cube_2cm_sliding_fast", "slides at g (sin - mu cos) on its face, keeping its heading", Length::Short,
         [] { return SmallCubeSlidingFast(0.02, 1.0 / 30); }},
        {"cube_1cm_sliding_fast_explicit_normals", "slides at g (sin - mu cos) on its face, keeping its heading",
         Length::Short, [] { return SmallCubeSlidingFast(0.01, 1.0 / 30, true); }, kExplicitNormalsFaceSpin},
        {"slide_to_stop", "stops after v^2 / (2 mu g)", Length::Short, SlideToStop},
        {"pushed_below_friction", "stays, but for the falloff's creep", Length::Short, [] { return Pushed(0.5); }},
        {"pushed_above_friction", "accelerates at (F - mu m g) / m", Length::Short, [] { return Pushed(1.5); }},
        {"pushed_just_above_friction", "accelerates at (F - mu m g) / m", Length::Short, [] { return Pushed(1.05); }},
        {"pushed_a_fifth_above_friction", "accelerates at (F - mu m g) / m", Length::Short, [] { return Pushed(1.2); }},
        {"pushes_a_box_above_friction", "both accelerate at (F - mu (m1 + m2) g) / (m1 + m2)", Length::Short,
         [] { return PushesABox(1.5); }},
        {"pushes_a_box_a_fifth_above_friction", "both accelerate at (F - mu (m1 + m2) g) / (m1 + m2)", Length::Short,
         [] { return PushesABox(1.2); }},
        {"pushes_a_box_just_above_friction", "both accelerate at (F - mu (m1 + m2) g) / (m1 + m2)", Length::Short,
         [] { return PushesABox(1.05); }, kSlowSlideStopped},
        {"dragged_slowly", "slides at its pivot target's 0.01 m/s, Converged", Length::Short, [] { return Dragged(0.01); }},
        {"dragged", "slides at its pivot target's 0.1 m/s, Converged", Length::Short, [] { return Dragged(0.1); }},
        {"dragged_fast", "slides at its pivot target's 0.5 m/s, Converged", Length::Short, [] { return Dragged(0.5); }},
        {"box_on_box_together", "both accelerate together", Length::Short, [] { return BoxOnBoxPushed(20); }},
        {"box_on_box_slipping", "the upper slips at mu g", Length::Short, [] { return BoxOnBoxPushed(50); }},
        {"box_on_box_slides_over", "the upper slips at mu g across the lower's face", Length::Short, [] { return BoxOnBoxPushed(50, 0.75f); }},
        {"box_on_box_just_slipping", "the upper slips at mu g", Length::Short, [] { return BoxOnBoxPushed(45); }},
        {"head_on_equal", "momentum kept, energy never rises, they part", Length::Short, [] { return HeadOn(1, 1); }},
        {"head_on_1_to_3", "momentum kept, energy never rises, they part", Length::Short, [] { return HeadOn(1, 3); }},
        {"head_on_equal_60hz", "momentum kept, energy never rises, they part", Length::Short,
         [] { return HeadOn(1, 1, 1.0 / 60); }},
        {"see_saw_balanced", "stays level", Length::Short, [] { return SeeSaw(1, 1); }},
        {"see_saw_2_to_1", "turns at g (m1 - m2) d / I", Length::Short, [] { return SeeSaw(2, 1); }},
        {"box_dropped_flat", "lands flat and rests, energy never rising", Length::Short,
         [] { return DroppedBox({{0.2f, 0.2f, 0.2f}, 125, 1.0}); }},
        {"box_dropped_on_edge", "lands on a face and rests, energy never rising", Length::Short,
         [] { return DroppedBox({{0.2f, 0.2f, 0.2f}, 125, 0.5, {0, 0, 1}, 0.5}); }},
        {"box_dropped_on_corner", "lands on a face and rests, energy never rising", Length::Short,
         [] { return DroppedBox({{0.2f, 0.2f, 0.2f}, 125, 0.5, {0.76f, 0.23f, 0.61f}, 0.8}); }},
        {"small_box_dropped_on_corner", "lands on a face and rests, energy never rising", Length::Short,
         [] { return DroppedBox({{0.05f, 0.05f, 0.05f}, 1000, 0.3, {0.76f, 0.23f, 0.61f}, 0.8}); }},
        {"steel_box_dropped_on_edge", "lands on a face and rests, energy never rising", Length::Short,
         [] { return DroppedBox({{0.1f, 0.1f, 0.1f}, 7800, 0.3, {1, 0, 0}, 0.6}); }},
        {"crate_dropped_on_edge", "lands on a face and rests, energy never rising", Length::Short,
         [] { return DroppedBox({{0.6f, 0.6f, 0.6f}, 300, 0.5, {0, 0, 1}, 0.4}); }},
        {"plank_dropped_on_edge", "lands on a face and rests, energy never rising", Length::Short,
         [] { return DroppedBox({{0.6f, 0.05f, 0.2f}, 500, 0.5, {0, 0, 1}, 0.3}); }},
        {"brick_thrown_spinning", "lands on a face and rests, energy never rising", Length::Short,
         [] { return DroppedBox({{0.2f, 0.06f, 0.1f}, 1900, 1.0, {0.27f, 0.86f, 0.43f}, 2.0, {3, -5, 4}}); }},
        {"rod_thrown_spinning", "lands on a face and rests, energy never rising", Length::Short,
         [] { return DroppedBox({{0.5f, 0.05f, 0.05f}, 1000, 1.0, {0.6f, 0.0f, 0.8f}, 1.0, {-2, 6, 1}}); }},
        {"plate_dropped_tilted", "lands on a face and rests, energy never rising", Length::Short,
         [] { return DroppedBox({{0.4f, 0.02f, 0.4f}, 2700, 0.3, {0.8f, 0, 0.6f}, 0.2}); }},
        {"box_free_fall", "falls 0.5 g t^2 keeping its orientation", Length::Short, [] { return FreeFallFrom(1, 0.01); }},
        {"box_free_fall_1ms", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return FreeFallFrom(1, 0.001); }},
        {"box_free_fall_100m", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return FreeFallFrom(100, 0.01); }},
        {"box_free_fall_10m_1ms", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return FreeFallFrom(10, 0.001); }},
        {"box_free_fall_100m_1ms", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return FreeFallFrom(100, 0.001); }},
        {"chain4_dropped", "lands flat along the floor and rests", Length::Short, [] { return DroppedChain(4, 0.5); }},
        {"chain8_dropped", "lands flat along the floor and rests", Length::Short, [] { return DroppedChain(8, 0.5); }},
        {"arm3_onto_floor", "swings down onto the floor and rests on it", Length::Short, [] { return ArmOntoFloor(3); }},
        {"ball_rolling", "rolls at 5/7 g sin", Length::Short, [] { return BallOnSlope(0.5); }},
        {"ball_slipping", "slips at g (sin - mu cos)", Length::Short, [] { return BallOnSlope(0.05); }},
        {"ball_rolling_1ms", "keeps rolling at 5/7 g sin", Length::Short, [] { return BallRollingOnSlope(1); }},
        {"ball_rolling_3ms", "keeps rolling at 5/7 g sin", Length::Short, [] { return BallRollingOnSlope(3); }},
        {"ball_braked_past_its_grip", "skids, slowing at mu g", Length::Short, [] { return BallBrakedPastItsGrip(0.01); },
         kRollingLagGrip},
        {"ball_braked_past_its_grip_1ms", "skids, slowing at mu g", Length::Short,
         [] { return BallBrakedPastItsGrip(0.001); }},
        {"pushed_gently_in_zero_gravity", "moves under 0.5 mN as F / m says", Length::Short,
         [] { return PushedInZeroGravity(5e-4); }},
        {"lifted_just_above_its_weight", "rises at 5e-4 g", Length::Short, [] { return LiftedJustAboveItsWeight(5e-4); }},
        {"pushed_gently_on_frictionless_ground", "moves under 0.5 mN as F / m says", Length::Short,
         [] { return PushedOnFrictionlessGround(5e-4); }, kRestingUnderAbsTol},
        {"pendulum_on_a_pivot", "swings with the period 2 pi sqrt(I / (m g L))", Length::Short,
         [] { return PendulumOnAPivot(1, 0.05); }},
        {"pendulum_on_a_pivot_small_swing", "swings with the period 2 pi sqrt(I / (m g L))", Length::Short,
         [] { return PendulumOnAPivot(0.2, 0.005); }},
        {"spin_least_axis", "keeps its spin", Length::Short, [] { return FreeSpin(2); }},
        {"spin_largest_axis", "keeps its spin", Length::Short, [] { return FreeSpin(0); }},
        {"tumble_middle_axis", "keeps its angular momentum", Length::Short, [] { return FreeSpin(1); }},
        {"spin_least_axis_50", "keeps its spin", Length::Short, [] { return FreeSpin(2, 50); }, kFastWobble},
        {"spin_largest_axis_50", "keeps its spin", Length::Short, [] { return FreeSpin(0, 50); }},
        {"spin_least_axis_100", "keeps its spin", Length::Short, [] { return FreeSpin(2, 100); }, kFastWobble},
        {"spin_largest_axis_100", "keeps its spin", Length::Short, [] { return FreeSpin(0, 100); }, kFastWobble},
        {"spin_largest_axis_30_changing_steps", "keeps its spin on steps of 15 and 5 ms by turns", Length::Short,
         [] { return FreeSpin(0, 30, true); }},
        {"spin_least_axis_changing_steps", "keeps its spin on steps of 15 and 5 ms by turns", Length::Short,
         [] { return FreeSpin(2, 10, true); }},
        {"wheel_1", "keeps its rate", Length::Short, [] { return Wheel(1); }},
        {"wheel_10", "keeps its rate", Length::Short, [] { return Wheel(10); }},
        {"wheel_100", "keeps its rate, or says not Converged", Length::Short, [] { return Wheel(100); }},
        {"wheel_300", "keeps its rate, or says not Converged", Length::Short, [] { return Wheel(300); }},
        {"wheel_1000", "keeps its rate, or says not Converged", Length::Short, [] { return Wheel(1000); }},
        {"slider_free_fall_100m_1ms", "falls 0.5 g t^2", Length::Short, [] { return SliderFreeFall(100, 0.001); },
         kFarFromOriginJoint},
        {"slider_lower_limit", "falls freely away from it", Length::Short, [] { return SliderLimits(Sides::Lower); }},
        {"slider_upper_limit", "rests on it", Length::Short, [] { return SliderLimits(Sides::Upper); }},
        {"slider_both_limits", "rests on the upper", Length::Short, [] { return SliderLimits(Sides::Both); }},
        {"arm_lower_limit", "swings freely away from it", Length::Short, [] { return ArmLimits(Sides::Lower); }},
        {"arm_upper_limit", "rests on it", Length::Short, [] { return ArmLimits(Sides::Upper); }},
        {"arm_both_limits", "rests on the upper", Length::Short, [] { return ArmLimits(Sides::Both); }},
        {"pendulum_swing", "swings with the period 2 pi sqrt(I / (m g L))", Length::Short,
         [] { return Pendulum(1, 0.05); }},
        {"pendulum_small_swing", "swings with the period 2 pi sqrt(I / (m g L))", Length::Short,
         [] { return Pendulum(0.2, 0.005); }},
        {"pendulum_posed_hanging_small_swing_0.5ms", "swings with the period 2 pi sqrt(I / (m g L))", Length::Short,
         [] { return PosedPendulum(0.2, 0.002, 0.0005); }, kPosedCoordinateRounding},
        {"soft_drop", "lands flat and rests", Length::Short, [] { return SoftDrop(1e6, 1000, 0.01); }},
        {"steel_drop", "lands flat and rests", Length::Short, [] { return SoftDrop(2e11, 7800, 0.001); }},
        {"soft_carries_box", "both stand", Length::Short, SoftCarriesBox},
        {"steel_beam_held_at_one_end", "sags as a softer beam does, as 1 / E", Length::Short,
         [] { return HeldBeamSags(2e11); }},
        {"soft_on_slope_held", "stays, but for the falloff's creep", Length::Short,
         [] { return SoftOnSlope(20, 1e6, 1000, 0.01); }},
        {"soft_on_slope_sliding", "slides at g (sin - mu cos)", Length::Short,
         [] { return SoftOnSlope(35, 1e6, 1000, 0.01); }},
        {"steel_on_slope_held", "stays, but for the falloff's creep", Length::Short,
         [] { return SoftOnSlope(20, 2e11, 7800, 0.001); }},
        {"steel_on_slope_sliding", "slides at g (sin - mu cos)", Length::Short,
         [] { return SoftOnSlope(35, 2e11, 7800, 0.001); }},
        {"steel_free_fall", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return StiffFreeFall(2e11, 7800, 0.001); }},
        {"steel_free_fall_2ms", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return StiffFreeFall(2e11, 7800, 0.002); }},
        {"stiff_free_fall_5ms", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return StiffFreeFall(2e10, 7800, 0.005); }},
        {"plastic_free_fall_5ms", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return StiffFreeFall(3e9, 1200, 0.005); }},
        {"plastic_free_fall", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return StiffFreeFall(3e9, 1200, 0.01); }},
        {"stiff_free_fall", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return StiffFreeFall(1e10, 7800, 0.01); }},
        {"coarse_stiff_free_fall", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return StiffFreeFall(1e11, 1000, 0.01, 1); }},
        {"coarse_stiff_free_fall_1s", "falls 0.5 g t^2 keeping its orientation", Length::Short,
         [] { return StiffFreeFall(1e11, 1000, 0.01, 1, 1.0); }, kUnresolvedStiffness},
        {"steel_cube_hinged_at_one_edge", "swings down as a rigid cube on a hinge", Length::Short,
         [] { return SoftCubeHingedAtOneEdge(2e11, 7800, 0.01); }},
        {"steel_cube_hinged_at_one_edge_1ms", "swings down as a rigid cube on a hinge", Length::Short,
         [] { return SoftCubeHingedAtOneEdge(2e11, 7800, 0.001); }},
        {"rubber_spin", "turns at its rate", Length::Short, [] { return SoftSpin(1e6, 1000, 0.01); }},
        {"stiff_spin_5ms", "turns at its rate", Length::Short, [] { return SoftSpin(2e10, 7800, 0.005); }},
        {"steel_spin_1ms", "turns at its rate", Length::Short, [] { return SoftSpin(2e11, 7800, 0.001); }},
        {"steel_spin", "turns at its rate", Length::Short, [] { return SoftSpin(2e11, 7800, 0.01); }},
        {"steel_rod_free_fall", "falls 0.5 g t^2 straight, keeping its orientation", Length::Short,
         [] { return SteelRodFreeFall(0.01, 0.01); }},
        {"steel_rod_free_fall_1ms", "falls 0.5 g t^2 straight, keeping its orientation", Length::Short,
         [] { return SteelRodFreeFall(0.01, 0.001); }},
        {"steel_wire_free_fall", "falls 0.5 g t^2 straight, keeping its orientation", Length::Short,
         [] { return SteelRodFreeFall(0.001, 0.01); }},
        {"steel_rod_spin_1ms", "turns at its rate, straight", Length::Short, [] { return SteelRodSpin(2, 0.001); }},
        {"steel_rod_spin", "turns at its rate, straight", Length::Short, [] { return SteelRodSpin(2, 0.01); }},
        {"steel_plate_free_fall", "falls 0.5 g t^2, keeping its orientation", Length::Short,
         [] { return SteelPlateFreeFall(0.005, 0.01); }},
        {"steel_plate_spin", "turns at its rate", Length::Short, [] { return SteelPlateSpin(0.01); }},
        {"steel_strip_pinned", "sags as a pinned beam", Length::Short, [] { return PlatePinnedAtTwoEdges(0.005); }},
        {"steel_strip_clamped_swings_1ms", "swings as a strip of the same E t^2 does", Length::Short,
         [] { return SteelCantileverSwings(0.001); }, kStiffShellRounding},
        {"steel_strip_clamped_swings", "swings as a strip of the same E t^2 does", Length::Short,
         [] { return SteelCantileverSwings(0.01); }, kStiffShellRounding},
        {"thin_steel_strip_pinned", "sags as a pinned beam that may not draw in", Length::Short,
         [] { return PlatePinnedAtTwoEdges(0.002); }},
        {"steel_rod_pinned", "sags 5 q L^4 / (384 E I)", Length::Short, [] { return RodPinnedAtBothEnds(); }},
        {"rope_hanging", "hangs as the catenary", Length::Short, [] { return RopeHanging(0.8); }},
        {"soft_cube_under_its_weight", "shortens by rho g L^2 / (2 E)", Length::Short,
         [] { return SoftCubeUnderItsWeight(); }},
        {"steel_plate_drop", "lands flat and rests", Length::Short, [] { return SteelPlateDrop(0.005, 0.01); }},
        {"steel_plate_drop_1ms", "lands flat and rests", Length::Short, [] { return SteelPlateDrop(0.005, 0.001); }},
        {"steel_sheet_drop", "lands flat and rests", Length::Short, [] { return SteelPlateDrop(0.0005, 0.01); }},
        {"steel_rod_drop", "lands level and rests", Length::Short, [] { return SteelRodDrop(0.01, 0.01); }},
        {"steel_rod_drop_1ms", "lands level and rests", Length::Short, [] { return SteelRodDrop(0.01, 0.001); }},
        {"steel_wire_drop", "lands level and rests", Length::Short, [] { return SteelRodDrop(0.001, 0.01); }},
        {"steel_plate_on_slope_held", "stays, but for the falloff's creep", Length::Short,
         [] { return SteelPlateOnSlope(20, 0.01); }},
        {"steel_plate_on_slope_sliding", "slides at g (sin - mu cos)", Length::Short,
         [] { return SteelPlateOnSlope(35, 0.01); }},
        {"steel_plate_hinged_at_one_edge", "swings down as a rigid plate on a hinge", Length::Short,
         [] { return SteelPlateHingedAtOneEdge(0.01); }},
        {"steel_plate_hinged_at_one_edge_2ms", "swings down as a rigid plate on a hinge", Length::Short,
         [] { return SteelPlateHingedAtOneEdge(0.002); }},
        {"steel_plate_hinged_above_the_ground", "swings down as a rigid plate on a hinge", Length::Short,
         [] { return SteelPlateHingedAtOneEdge(0.01, true); }},
        {"steel_rod_on_slope_held", "stays, but for the falloff's creep", Length::Short,
         [] { return SteelRodOnSlope(20, 0.01); }, kCreepingRod},
        {"steel_rod_on_slope_sliding", "slides at g (sin - mu cos)", Length::Short,
         [] { return SteelRodOnSlope(35, 0.01); }},
        {"steel_rod_pinned_at_one_end", "swings down as a rigid rod on a pin", Length::Short,
         [] { return SteelRodPinnedAtOneEnd(0.01); }},
        {"steel_rod_pinned_at_one_end_2ms", "swings down as a rigid rod on a pin", Length::Short,
         [] { return SteelRodPinnedAtOneEnd(0.002); }},
        {"default_spin", "3.8 rad/s after 3 s, as the README says", Length::Short, [] { return DefaultSpin(false); }},
        {"default_spin_newton_euler", "10.00 rad/s after 11 s, as the README says", Length::Short,
         [] { return DefaultSpin(true); }},
        {"default_ball_rolling", "0.77 m/s^2, as the README says", Length::Short,
         [] { return DefaultBallRolling(0.01, false, 0.77); }},
        {"default_ball_rolling_2ms", "1.79 m/s^2, as the README says", Length::Short,
         [] { return DefaultBallRolling(0.002, false, 1.79); }},
        {"default_ball_rolling_1ms", "2.24 m/s^2, as the README says", Length::Short,
         [] { return DefaultBallRolling(0.001, false, 2.24); }},
        {"default_ball_rolling_newton_euler", "2.97 m/s^2, as the README says", Length::Short,
         [] { return DefaultBallRolling(0.01, true, 2.97); }},
        {"default_ball_slipping", "90% of mu N r / I, as the README says", Length::Short, DefaultBallSlipping},
        {"default_rolling_resistance", "0.0125 g, as the README says", Length::Short, DefaultRollingResistance},
        {"default_rest_depth", "0.3 to 1.1 mm, as the README says", Length::Short, DefaultRestDepth},
        {"default_table_edge", "holds 2 cm inside the edge, tips off at 1 cm, as the README says", Length::Short,
         DefaultTableEdge},
        {"default_joint_stop", "2.8 deg past, dipping 4.9, as the README says", Length::Short, DefaultJointStop},
        {"default_arm_swing", "swings back to 23 deg below horizontal, as the README says", Length::Short,
         [] { return DefaultArmSwing(0.01, IntegrationMethod::BackwardEuler, 23.0); }},
        {"default_arm_swing_1ms", "swings back to 3.1 deg below horizontal, as the README says", Length::Short,
         [] { return DefaultArmSwing(0.001, IntegrationMethod::BackwardEuler, 3.1); }},
        {"default_arm_swing_symplectic_dirk22", "swings back to 3.2 deg below horizontal, as the README says",
         Length::Short, [] { return DefaultArmSwing(0.01, IntegrationMethod::SymplecticDIRK22, 3.2); }},
        {"default_creep", "v_f (1 - sqrt(1 - tan / mu)), as the README says", Length::Short,
         [] { return DefaultCreep(0.01f); }},
        {"default_creep_falloff_1mm", "v_f (1 - sqrt(1 - tan / mu)), 0.47 mm/s, as the README says", Length::Short,
         [] { return DefaultCreep(0.001f); }},
        {"pile500", "settles", Length::Short, [] { return Pile(10, 5, 10, 3, true); }},
        {"pile500_149.5mm", "settles", Length::Short, [] { return Pile(10, 5, 10, 3, true, 0.1495f); }},
        {"pile300", "settles", Length::Short, [] { return Pile(10, 3, 10, 3, true); }},
        {"pile5000", "throws no box past the bound it states", Length::Long, [] { return Pile(10, 50, 10, 3, false); }},
        {"pile5000_151.2mm", "throws no box past the bound it states", Length::Long,
         [] { return Pile(10, 50, 10, 3, false, 0.1512f); }, kDeepOverlapThrow},
        {"pile5000_149mm", "throws no box past the bound it states", Length::Long,
         [] { return Pile(10, 50, 10, 3, false, 0.149f); }},
        {"pile5000_149.5mm", "throws no box past the bound it states", Length::Long,
         [] { return Pile(10, 50, 10, 3, false, 0.1495f); }},
        {"pile5000_151mm", "throws no box past the bound it states", Length::Long,
         [] { return Pile(10, 50, 10, 3, false, 0.151f); }},
    };
    // The vector is a function-local static: it is built on the first call, once even if threads
    // race to it, and later calls hand back the same object. References to it and to its rows stay
    // valid until the program's static objects are destroyed, so callers may keep them, though not
    // use them from the destructor of a static that outlives the table. Being const it can't be
    // filtered or sorted in place; a caller who wants a subset copies rows or keeps pointers to
    // them.
    return rows;
}

}  // namespace tavik::everyday
