#pragma once
// Contact and friction parameters of an actor.
#include <tavik/error.h>
#include <tavik/export.h>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// "tavik::ContactParams", memcpy-safe; copies byte for byte.
//
// Two touching actors' coefficients combine: the Coulomb and viscous friction coefficients and the
// normal damping as the geometric mean sqrt(a b) of the two actors' values (0.5 and 0.5 give 0.5,
// 0.5 and 0.2 give 0.316, 0 on either side gives none); against a static actor the penalty
// coefficient and frictionFalloffVel are the moving actor's own, between two moving actors their
// geometric means.
//
// Contact has no continuous collision detection: each step finds contacts where the bodies are,
// so a body that moves farther in one step than half the thickness of a wall can pass through
// it, even with every step Converged and whatever the iteration limit. Keep speed x dt below half
// the thickness of any wall a body may hit, or take smaller steps: at dt = 0.01 s a 0.05 m box at
// 3 m/s passes a 0.02 m wall and is stopped by a 0.06 m one, at 10 m/s passes 0.1 m, stopped by 0.2 m.
// Two moving bodies close at the difference of their speeds, and may pass through each other from
// about 0.85 of that half thickness a step: two 0.2 m boxes closing at 3 m/s meet at dt 1/60 s and
// pass through each other at 1/30 s (0.1 m a step), momentum and energy kept.
//
// Every field is checked where the record is given (each actor creator, SetContactParams): a value
// outside the range beside it is refused with an Error naming the field, the value and the range.
// The upper ends are the largest a step resolves: past them a resting body's step stops converging
// (penalty) or holds the body where it is (friction).
//
// A body that passed into another finds itself deep in it, where the penalty holds far more energy
// than the bodies brought, and may be thrown out, by chance and without bound: a 10 x 10 x 50
// lattice of 0.1 m boxes of 1 kg (top 7.4 m) falling into a pile at dt = 0.01 s for 3 s throws
// boxes at 15 to 31 m/s laid 0.1481 to 0.1515 m apart (12 spacings; free fall from the top gives
// 12), and at 4 of them boxes rise above where the lattice's top started, up to 5.5 m (at 0.1512 m;
// none at 0.149, 0.1495, 0.15 and 0.151); before a turning face's contacts kept their own places in
// the patch, at those 12 spacings at 15 to 25 m/s and above the top at 3, up to 11 m (at 0.1503 m),
// and at 5 of 23 spacings from 0.148 to 0.152 m (4.0 m at 0.15); before a free body's turn kept its
// rounding at 11 of the 23, up to 17.6 m and 29 m/s, and before its fall did, at 5 of 20 spacings
// from 0.1481 to 0.151 m, up to 9.2 m and 40 m/s: which spacing throws is chance. 285 or 286 of its 300 steps end
// NotConverged, with a warning (the everyday scenes' pile5000 rows). At dt = 0.002 s the pile
// 0.15 m apart falls as it should. Not all of it
// was the overlaps' energy: the pile's ill-conditioned island systems gave boxes increments that
// turned them 1e4 to 1e8 rad (with metres of move), which wrap around to any orientation, and the
// line search took some for the lower residual norm the island read as a whole; boxes left at up
// to 112 m/s and 58 m above the top, until an increment turned a body at most a right angle, its
// move shortened with its turn. A step such an island's indefinite system gave, |dx| up to 6e11,
// once threw a box at 346 m/s, 338 m up, from a last try, which the solver now halves.
//
// Dropped from 3 or 5 layers, 300 and 500 boxes settle and end their resting steps Converged, and
// the 500-box lattice laid 0.148 to 0.152 m apart ends all but 2% of them so at all 23 spacings
// tried (11 of their 3726 not Converged; the pile300 and pile500 rows). At rest a contact's
// friction is as stiff as its penalty or stiffer (2 mu f_D over frictionFalloffVel dt), and the
// stop test holds a resting body only to what the float rounding of its contacts' coordinates
// moves both forces by: such a body stalls at a few times that floor, and a full step its
// neighbours still need is taken only while it keeps every body within four times its own (taken
// regardless, one threw two resting dominoes from 3 to 11 times theirs, and 8 dominoes at 42
// spacings ended 116 resting steps not Converged where now 92). Bodies held by friction on a tilt
// creep near frictionFalloffVel, where the fitted friction derivative closes only part of their
// residual each iteration (a half to a tenth); 8 fallen dominoes leaning so, laid at 42 spacings
// from 8 to 13 cm, end all but 2% of their 300 resting steps Converged at 39 (92 of all 12600
// not; 13 cm 55; the dominoes8 rows), by a narrow margin: a
// rounding width 2% wider in the grid colliders' sharp reading left two of 12 spacings with 64 and
// 191 of them not, 2% narrower one with 10. A 1 m steel rod creeping down
// a 20 degree slope of mu 0.5 has each Newton step halved by the line search (a full step lands on
// the rod's axial rounding, a few ulps of a displacement times EA / L, within its floors but read as
// worse by the search's global norm) and ends 7 of 100 steps NotConverged at maxIter 4 (3 at 5),
// none at 6 (the everyday steel_rod_on_slope_held row). At a game's steps resting piles need more
// iterations: at 1/60 s 8 fallen dominoes end 21% of their resting steps Stopped or NotConverged at
// maxIter 4 (none at 30), at 1/30 s 43%, their chain stalling 1.9 s; 300 boxes dropped from 3
// layers at 1/30 s end 98% NotConverged and throw one 8 cm above the top (settled at maxIter 10).
// Columns of 5 to 20 boxes, the pyramid and the mixed stack stand at 1/60 and 1/30 s as at 0.01 s.
//
// Tipping. A box stands on the penalty's depth (1 to 3 mm at the defaults), which lets it lean over
// its lower edge before it tips. Put at rest on a slope (mu = 1, density 1000) boxes tip at
//   base 0.06 m: cube 38.5 degrees (rigid answer atan(b / h) = 45), 1:3 13.6 (18.4), 1:5 7.3 (11.3);
//   base 0.1 m: 41.0, 15.0 and 8.3;  base 0.2 m: 42.4, 16.0 and 9.2;  base 0.3 m: 42.9, 16.2 and 9.4
// (the everyday scenes' tip_* rows), and on a slope raised over 10 s at
//   base 0.06 m: 40.5, 15.0 and 8.6;  base 0.1 m: 41.9, 16.2 and 9.4;  base 0.2 m: 43.4, 17.0 and 10.2;
//   base 0.3 m: 43.4, 17.2 and 10.3:
// within 10% of the rigid slope put at rest from a base of 0.1 m for the cube, raised slowly from
// 0.1 m for the cube, 0.2 m for 1:3 and 0.3 m for 1:5. A face's corner samples are pulled in at
// most a tenth of the way to its centre (2 mm on faces of 5.7 cm and more): a 1 cm cube of mu 1
// stands to 30 degrees (2 cm: 35), and one sliding down 35 degrees at mu 0.5 slides on its face
// (the cube_*cm_on_slope rows). Put at rest, a box rocks on its lower edge, which the penalty does
// not damp: a 0.1 x 0.3 m box put on 13 degrees leans to 2.5 degrees and settles at 0.9 (a period
// of 0.5 s), so it tips on a gentler slope than one raised slowly; normalViscousDampingCoefficient
// 300 (on both actors) damps the rocking and puts boxes at rest within 0.15 degrees of the slowly
// raised figures. The lean is about the edge's depth over the base, and the depth grows only as the
// fifth root of the load below 2 penaltySmoothingHalfDistance, so the share of a face's weight its
// corners carry (0.9) brings a narrow box only so near its rigid slope; past an even pressure's
// share it spins a flat face down faster, 1.65 times as fast as under an even pressure at 0.9. A
// smaller penaltySmoothingHalfDistance (on both actors) stands a box raised slowly nearer its rigid
// slope: at 0.002 the 0.1 m boxes tip at 42.4, 16.8 and 9.9, the 0.2 m ones at 43.4, 17.4 and 10.5;
// at 0.001 at 42.9, 17.0 and 10.2, and 43.9, 17.6 and 10.7. Put at rest they rock more: at 0.001
// the 0.1 m boxes tip at 38.0, 15.6 and 9.4, the 0.2 m ones at 41.5, 16.8 and 10.1.
//
// Tall stacks. At the defaults columns of 2 to 50 boxes of 0.2 m and 1 kg (0.5 mm apart, dt 0.01 s)
// set upright stand 60 s: no box leaves its vertical line by more than 13 microns or turns by more
// than 0.011 degrees. Leaning 1e-4 (1 mm over 10 m), 30 and 50 of them topple within 20 s, on
// ColliderType::Box too, as below; penaltySmoothingHalfDistance 0.001 stands 50 leaning so within
// 0.27 mm (the everyday scenes' column*_leaning rows). A box stacked on another rests on that box's
// grid collider, whose faces lie on the grid's node planes and read flat out to their edges; just
// under a face, within a cell of its edge, the grid blends in the side face's plane, so the samples
// a resting box has there (its corners, and at the default 6 cells its face rule points a sixth of
// the side in) are read by the planes of the cells around them. Once a column rests its steps end
// Converged: the residual stalls at the float rounding of the heights (1e-7 of them) times the
// stiffness of the contacts, which the convergence test allows for. A taller column, or a stack
// that must stand longer, stiffens with any of penaltySmoothingHalfDistance 0.002,
// sdf.minGridResolution 12 or frictionFalloffVel 0.001 (each holds 50 boxes within 1 mm over 10 s),
// or ColliderType::Mesh for the boxes. Columns of small boxes bend at each box's contact, whose
// stiffness below 2 penaltySmoothingHalfDistance grows only as the 0.8 power of its load, so a
// column leaning from the start buckles past a height, on ColliderType::Box as on grid colliders:
// 15 cubes of 5 cm and 1000 kg/m^3 (0.75 m) leaning 1e-4 (0.1 mm a metre) topple, 12 of them
// leaning 1e-5 stand, and 20 steel cubes of 0.1 m topple leaning 1e-5 (the everyday scenes'
// block_tower15_5cm row; set upright they stand on ColliderType::Box and topple on grid colliders,
// the steel_column20_10cm row). penaltySmoothingHalfDistance 0.001 (on both actors) stands both
// (the _smoothing1mm rows). Stacked cubes (equal sides) also turn about the vertical on grid
// colliders: where two side planes lie equally far, the planes' rounded maximum leans a sample's
// normal toward the one it reads second, by turns around a face, and the leans' horizontal pushes
// turn neighbours opposite ways. Without friction 5 steel cubes of 0.1 m collapse within 2 s (on
// ColliderType::Mesh within 20 s, on ColliderType::Box they keep their places within a micron; the
// steel_column5_10cm_frictionless row); at mu 0.5 friction holds it but where a landing slides the
// faces: 20 steel cubes dropped 0.25 mm turn 2.8 degrees. A rounding that reads the nearest plane
// alone past its width stops the turning, but its kink (or, smooth to the second derivative, its
// reach) leaves 8 dominoes at one spacing or another of the table's ending a quarter to half their
// resting steps not Converged. Reading the two sides alike within the width (their maximum rounded
// there) stops the pinwheel: 15 steel cubes dropped so turn 0.0002 degrees where 1.4, and 3 or 4
// without friction stand; but the lean then grows toward the side a turn brings nearer, which turns
// heavier stacks further without friction and threw the 5000-box pile's boxes above its top at 5 of
// 14 spacings (one 12 m, up to 29 m/s) where it threw one 0.31 m at 7, so it is not done either. On
// grid colliders a heavy load also presses the rule points deeper than a tenth of a cell, where the
// blended field's tilted normals lean columns that Box colliders stand: 10 steel cubes of 0.1 m
// drift 1.8 mm in 20 s (on Box 0.02 mm). A face resting flat on the face it reads (their normals
// within 2.6 degrees) is read by the planes deeper, down to 1.5 mm and half a cell, and a face's
// corner reads the planes facing it as far: 8 steel cubes of 1, 2 or 3 cm and 10 of 5 cm (upright
// or leaning 1e-5) stand within 25 microns where they toppled (the steel_column8_*cm and
// steel_column10_5cm rows), held at rest by the step's absolute tolerance (nonLinearSolver.absTol
// 1e-4 topples them; penaltySmoothingHalfDistance 0.001 stands them at that too), at 10 ms steps: at
// 1 ms, where that hold is weaker, 5 steel cubes of 1 cm topple within 3 s, every step Converged until
// they do, and stand on penaltySmoothingHalfDistance 0.001 (the steel_column5_1cm_1ms rows); read so down to 3 mm, which 0.1 m boxes would reach too, the 5000-box
// pile threw boxes up to 9 m above its top. Read so at every contact down to 0.3 of a cell, those 5
// cm and 0.1 m columns stand within a micron, and the resting piles and dominoes converged as they
// did then (the 500 boxes at all 21 spacings, the dominoes at 10 of 12), which is not done: the
// 5000-box pile 0.15 m apart then threw a box 32 m above its start at 66 m/s (0.149 and 0.151 m
// apart: 33 and 37 m/s, none above), before the solver halved wild Newton steps (above). Read so
// now, the pile throws none above its top 0.15 and 0.149 m apart (16.6 and 22.5 m/s) and one 0.59 m
// at 0.1495, and 8 dominoes 8 and 9 cm apart end 59% and 30% of their resting steps not Converged.
// Friction with its current normal force
// (SolverParams::experimentalEval.implicitNormalForceForDissipation) strays a ball's rolling 6
// times further from its closed form: half its steps end NotConverged at maxIter 4, where 50
// iterations, or the exact friction derivative
// (experimentalEval.fittedSaturationHessian.contactFriction false), bring it within 1.5%; the exact
// derivative with it throws the dominoes (83 m/s) and the 500-box pile.
//
// Heavy loads. A box whose load sinks it more than about 2 mm into what it rests on (past the
// corner samples' inset from its edges: a 0.2 m box of 1500 kg or more on the ground, 3.7e5 Pa)
// has the corners of its side faces in contact, their normals perpendicular to the ground's. Such
// a contact's penalty eases off to none as its normals near the alignment limit
// (maxAlignmentNormals, over a cosine of 0.25 below it), so a tilt does not switch it: boxes of
// 1500, 5000 and 20000 kg (3.7, 5.4 and 8.9 mm deep) rest with every step Converged, and a box of
// 1000 kg put on one of 1 kg settles without turning, its 500 steps over 5 s all Converged.
//
// Bodies of unlike size. A rigid face's contact samples carry its area in a few large shares (each
// corner sample of a 2 x 0.4 m face 0.18 square metres). Against a moving rigid body of smaller
// samples each counts for no more than that body's largest sample, times the cube of the ratio of
// that sample to its own body's largest, as the smaller body's own samples carry the face they
// share: a 0.2 m box slides along a pushed 2 m one at mu g within 0.1% without turning (0.03
// degrees about the vertical; 0.1 as it nears the long box's end), and rests 0.007 mm higher over
// one of the long box's inner samples than between them. A static body samples nothing, so only the
// moving body's samples hold it there, and a large face's own samples lie far apart (a 2 x 0.05 x
// 0.4 m plank of 12 triangles has none over two static 0.2 m blocks under it). A face that its
// samples leave bare by more than 5 cm also takes cover samples, one a cell of a lattice of 5 cm
// cells (of a 64th of its area on a face over 0.16 square metres: 12.5 cm on a 1 m square), which
// search a static collider (not a plane: it is no narrow support) only where the body's other
// samples find nothing with it: the plank rests on the blocks 0.07 mm deep, a 0.6 m crate of 20 kg
// on two static rails 8 cm wide 0.5 mm deep (the everyday scenes' plank_on_fixed_blocks and
// crate_on_fixed_rails rows). A support narrower than the cells may still pass between them, and
// the cover leaves alone a static body that any other sample of the face's body touches: a plank
// whose end rests on one part of a static mesh lies across another part of it on its own samples.
struct ContactParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    float penaltyCoefficient = 1e9f;                 // Pa/m, in (0, 1e15]
    float penaltySmoothingHalfDistance = 0.005f;     // m, finite, >= 0
    float penaltyThresholdDefault = 0.001f;          // m, finite, >= 0
    float penaltyThresholdExtraPadding = 0.0f;       // m, finite, >= 0
    bool frictionWithColliderNormal = true;
    float maxAlignmentNormals = 0.0f;                // a cosine, in [-1, 1]; the penalty eases off over 0.25 below it
    float viscousFrictionCoefficient = 0.0f;         // s/m, finite, >= 0
    // In [0, 1000]. A rigid body's flat face resting on a surface presses it at its centre, most of
    // its weight at its corners: a 0.2 m box spinning on its face slows at mu g <r> / (a^2 / 6) with
    // <r> 1.65 times its face's mean distance from the centre (0.0765 m), 93 rad/s^2 at mu = 0.5
    // (an even pressure's 56, four bare corners' 104), within 1% under every boundary element rule.
    float coulombFrictionCoefficient = 0.5f;
    // m/s, finite, >= 0: Coulomb friction is regularized below this sliding speed v_f, where it acts
    // as a stiff spring instead of a constant force. Smaller values hold more exactly but make the
    // friction stiffer for the Newton solve; a slope friction should hold still lets a body creep at
    // v_f (1 - sqrt(1 - tan(slope) / mu)), always below v_f (4.8 mm/s on 20 degrees with mu 0.5).
    float frictionFalloffVel = 0.01f;
    float normalViscousDampingCoefficient = 0.0f;    // s/m, finite, >= 0
    float distanceErrorBound = 0.0f;                 // m, finite, >= 0
    float objScale = 1.0f;                           // finite, > 0
    float collidingPenaltyLengthScale = 1.0f;        // m, finite, > 0
};

namespace experimental {

// Both answer for the continuous contact law (a damped penalty spring followed exactly in time),
// not for the implicit step, whose numerical damping takes much of the bounce unless dt is far
// below the contact's duration. A 0.2 m box of 1 kg dropped flat from 1 m onto a plane, both given
// the coefficient calibrated at the free-fall speed (it combines as a geometric mean), rebounds at
// this share of its impact speed (its fastest upward speed after the impact over its fastest
// downward speed before it) for e = 0.5: 0.018 at dt = 0.01 s, 0.139 at 0.001 s and 0.331 at
// 2e-4 s; with no damping (e = 1): 0.020, 0.179 and 0.541. Take the figure as a bound that small
// steps approach.
//
// The normalViscousDampingCoefficient (s/m) that gives the coefficient of restitution `cor`, in
// (0, 1], to an impact at `impactVelocity` > 0 m/s; 0 with the error for other arguments, for a
// coefficient beyond the float range (a cor or speed so small that it is infinite, a speed so
// large that it is 0 for a cor below 1), or when `error` already holds one.
TAVIK_API float CalibrateNormalViscousDampingCoefficient(float cor, float impactVelocity, Error& error);
// The coefficient of restitution of an impact at `impactVelocity` > 0 m/s under the damping
// coefficient (finite, >= 0); the inverse of the calibration. 0 with the error as above.
TAVIK_API float EffectiveCoefficientOfRestitution(float normalViscousDampingCoefficient, float impactVelocity,
                                                  Error& error);

}  // namespace experimental

}  // namespace tavik
