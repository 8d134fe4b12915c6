// Parameter blocks given a second way, or at a second moment, through the public headers: grid
// settings of a shape whose grid is already baked, point-cloud element rules of rods and shells,
// the mass bounds of the rigid setters, the damping calibration's float range, a differentiable
// scene whose integration changed, a scene description's gravity, the inverse-kinematics calls beside another thread and an
// asynchronous step function that keeps answering a refused size. Each is refused with the value
// and what is allowed, nothing changes and the scene steps on (`ExpectEachRefused`'s rule).
#include <tavik/actor.h>
#include <tavik/async_scene.h>
#include <tavik/context.h>
#include <tavik/contact_params.h>
#include <tavik/diffsim.h>
#include <tavik/experimental_rod_actor_params.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik/log_channel.h>
#include <tavik/polyline_shape.h>
#include <tavik/prefab.h>
#include <tavik/prefab_import.h>
#include <tavik/scene.h>

#include <support/cube_mesh.h>
#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavik::tavik_parameter_refusals_test {
namespace {

using test::AppLog;
using test::Misuse;
using test::World;

// NaN makes every ordered comparison false, so a check written only as "less than zero" would let
// it through. The rows use it to show that the finite test is really made.
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
// The smallest positive float is above zero and so passes a plain sign check, yet a coefficient
// obtained by dividing by it overflows.
constexpr float kDenormF = std::numeric_limits<float>::denorm_min();

// A second box of the world's shape under grid settings `set` changes, after the first step baked
// the shape's grid; it must not be made.
Misuse BakedGrid(const char* name, std::function<void(GridSdfParams&)> set, const char* error) {
    // The row runs later, inside `ExpectEachRefused`, so the lambda holds its own copy of `set`.
    // `name` and `error` are kept as plain pointers here, and the callers pass string literals,
    // which live long enough.
    return {name,
            [set](World& w, Error& e) {
                w.scene->Step(0.01);
                RigidActorParams params;
                // Reading the shape has its own Error, so that `e` can hold nothing but the
                // refusal under test.
                Error shape;
                // It has to be the box's own shape: a newly made one would have no baked grid, and
                // the row would test an ordinary first creation instead.
                params.shape = w.box->GetShape(shape);
                params.colliderType = ColliderType::Sdf;
                // The box is 0.2 m wide (1e4 kg/m^3 gives it 80 kg further down, so 0.008 m^3),
                // and one metre to the side the two would not overlap.
                params.worldFromLocal.translation = {1, 0, 0};
                set(params.sdf);
                EXPECT_EQ(w.scene->CreateRigidActor(params, e), nullptr);
            },
            error};
}

// Rods and shells of a point-cloud collider whose element rule `set` changes; the shape made for
// them is released again.
Misuse Rod(const char* name, std::function<void(experimental::PointCloudColliderParams&)> set, const char* error) {
    // `set` runs on parameters that are valid up to that point, so the one rule it changes is the
    // reason for the refusal.
    return {name,
            [set](World& w, Error& e) {
                // Three nodes in a line, 0.1 m apart at a height of 1 m, make a valid two-segment
                // rod.
                const NdArray<float, 3> nodes[3] = {{0, 1, 0}, {0.1f, 1, 0}, {0.2f, 1, 0}};
                Error made;
                experimental::RodActorParams params;
                params.shape = experimental::CreatePolylineShape(w.context, nodes, {}, false, made);
                // The assertion leaves only this lambda. A shape that failed to be made therefore
                // ends the row before any rod is tried, and `made` keeps that failure apart from
                // the expected one in `e`.
                ASSERT_TRUE(made.IsOK()) << made.message;
                params.colliderType = ColliderType::PointCloud;
                set(params.pointCloudCollider);
                EXPECT_EQ(experimental::CreateRodActor(w.scene, params, e), nullptr);
                // The refused call returned no actor, so the release is left to this row. It comes
                // after the call, which still reads the shape from `params`.
                w.context->ReleaseShape(params.shape);
            },
            error};
}

Misuse Shell(const char* name, std::function<void(experimental::PointCloudColliderParams&)> set, const char* error) {
    return {name,
            [set](World& w, Error& e) {
                // Four corners of a level 0.2 m square, written as twelve floats in x, y, z order.
                const float corners[4 * 3] = {0, 1, 0, 0.2f, 1, 0, 0.2f, 1, 0.2f, 0, 1, 0.2f};
                // The triangles share the diagonal from corner 0 to corner 2. Both are wound so
                // that their normals point up: for 0, 2, 1 the cross product of the edges is (0,
                // 0.04, 0).
                const int triangles[2 * 3] = {0, 2, 1, 0, 3, 2};
                Error made;
                experimental::ShellActorParams params;
                params.shape = w.context->CreateTriMeshShape(corners, triangles, made);
                ASSERT_TRUE(made.IsOK()) << made.message;
                params.colliderType = ColliderType::PointCloud;
                set(params.pointCloudCollider);
                EXPECT_EQ(experimental::CreateShellActor(w.scene, params, e), nullptr);
                w.context->ReleaseShape(params.shape);
            },
            error};
}

// A mass-property setter of the box that must leave its mass and inertia as they were.
Misuse MassSetter(const char* name, std::function<void(Actor&, Error&)> set, const char* error) {
    // Mass and inertia are read before and after the refused call and compared exactly, since a
    // refused setter may not even rewrite them with rounded values. The box weighs 0.008 m^3 times
    // its density, so the row with 1e30 kg/m^3 expects 8e27 kg in its message.
    return {name,
            [set](World& w, Error& e) {
                Error read;
                const float mass = w.box->GetMass(read);
                // Six numbers hold the symmetric 3 x 3 tensor. The diagonal sits at indices 0, 3
                // and 5, as the {1, 0, 0, 1, 0, 1} of a row below shows for an identity.
                const NdArray<float, 6> inertia = w.box->GetMomentOfInertia(read);
                set(*w.box, e);
                EXPECT_EQ(w.box->GetMass(read), mass);
                EXPECT_EQ(w.box->GetMomentOfInertia(read), inertia);
            },
            error};
}

Misuse Calibration(const char* name, float cor, float speed, const char* error) {
    // The calibration is a free function and needs no scene, so the world goes unused. A refusal
    // returns 0, and the error tells it apart from a restitution of 1, which needs no damping.
    return {name,
            [cor, speed](World&, Error& e) {
                EXPECT_EQ(experimental::CalibrateNormalViscousDampingCoefficient(cor, speed, e), 0.0f);
            },
            error};
}

// Only the part of the message that the two denormal rows share. The overflowing coefficient
// itself is checked in the 1e-40 row.
constexpr const char* kFloatRange = "needs a coefficient outside the float range";
// This one runs to the end of the message, so the row using it also checks the promise that
// nothing is changed.
constexpr const char* kAboveMass = "above 1e+14 kg, beyond which the step's quantities overflow single precision. "
                                   "Nothing is changed.";

TEST(ParameterRefusals, EachIsRefusedAndTheSceneStepsOn) {
    // The rows differ in which check must catch them. The moment of 1e19 kg m^2 comes with a mass
    // of 8 kg, well within bounds, so only the inertia bound can refuse it. The restitution one
    // float step below 1 must be printed with enough digits, 0.99999994, to be told from 1.
    test::ExpectEachRefused({
        BakedGrid("a NaN cell edge after the grid is baked", [](GridSdfParams& p) { p.resolutionDelta[1] = kNanF; },
                  "under its GridSdfParams: Resolution delta must be finite and positive."),
        BakedGrid("a negative padding after the grid is baked", [](GridSdfParams& p) { p.boundaryPaddingDist = -1; },
                  "under its GridSdfParams: Boundary padding distance must be finite and non-negative."),
        BakedGrid("a mode of 99 after the grid is baked",
                  [](GridSdfParams& p) { p.resolutionMode = GridSdfResolutionMode(99); },
                  "under its GridSdfParams: Invalid GridSdfResolutionMode"),
        Rod("a rod's segment rule of 3",
            [](auto& p) { p.segmentElementType = ActorSegmentElementType(3); },
            "Point-cloud collider segmentElementType (3) must be an ActorSegmentElementType, 0 to 2."),
        Rod("a rod's segment rule of -1",
            [](auto& p) { p.segmentElementType = ActorSegmentElementType(-1); },
            "Point-cloud collider segmentElementType (-1) must be an ActorSegmentElementType, 0 to 2."),
        Rod("a rod's surface rule of 9 (unread, refused all the same)",
            [](auto& p) { p.surfaceElementType = ActorBoundaryElementType(9); },
            "Point-cloud collider surfaceElementType (9) must be an ActorBoundaryElementType, 0 to 5."),
        Shell("a shell's surface rule of 6",
              [](auto& p) { p.surfaceElementType = ActorBoundaryElementType(6); },
              "Point-cloud collider surfaceElementType (6) must be an ActorBoundaryElementType, 0 to 5."),
        Shell("a shell's surface rule of -2",
              [](auto& p) { p.surfaceElementType = ActorBoundaryElementType(-2); },
              "Point-cloud collider surfaceElementType (-2) must be an ActorBoundaryElementType, 0 to 5."),
        MassSetter("a density of 1e30 (8e27 kg)", [](Actor& a, Error& e) { a.SetDensity(1e30f, e); },
                   "Density 1e+30 kg/m^3 gives rigid actor \"\" a mass of 8e+27 kg, above 1e+14 kg"),
        MassSetter("the largest float density", [](Actor& a, Error& e) { a.SetDensity(3.4e38f, e); }, kAboveMass),
        MassSetter("a mass of 1e15 kg",
                   [](Actor& a, Error& e) { a.SetInertiaProperties(1e15f, {0, 0, 0}, {1, 0, 0, 1, 0, 1}, e); },
                   "SetInertiaProperties (mass 1e+15 kg) gives rigid actor \"\" a mass of 1e+15 kg, above 1e+14 kg"),
        MassSetter("a moment of 1e19 kg m^2",
                   [](Actor& a, Error& e) { a.SetInertiaProperties(8, {0, 0, 0}, {1e19f, 0, 0, 1e19f, 0, 1e19f}, e); },
                   "a moment of inertia of 1e+19 kg m^2, above 1e+18 kg m^2"),
        Calibration("a denormal restitution", kDenormF, 1, kFloatRange),
        Calibration("a denormal impact speed", 0.5f, kDenormF, kFloatRange),
        Calibration("a restitution of 1e-40", 1e-40f, 1,
                    "at impactVelocity 1 m/s needs a coefficient outside the float range (1.00001e+40 s/m)"),
        // printed as given, not as the cor of 1 that needs no damping
        Calibration("a restitution a float step below 1 at 3e38 m/s", std::nextafter(1.0f, 0.0f), 3e38f,
                    "Normal viscous damping calibration: cor 0.99999994 at impactVelocity 3e+38 m/s needs a "
                    "coefficient outside the float range"),
        {"a scene description's NaN gravity (it was logged, and the call reported success)",
         [](World& w, Error& e) {
             prefab::ScenePrefab description;
             // The scene block is optional and has to be filled before a field can be set through
             // it.
             description.scene = prefab::SceneParams{};
             description.scene->gravity = NdArray<float, 3>{0, kNanF, 0};
             SolverParams solver;
             // 9 serves as a marker. If the solver settings were applied although the gravity
             // beside them is refused, the scene would report 9 instead of the default it started
             // with.
             solver.nonLinearSolver.maxIter = 9;
             description.scene->solver = solver;
             prefab::AddToScene(description, w.scene, prefab::PrefabParams{}, e);
             // The comparison is with a default-constructed SolverParams, so it relies on the
             // world's scene having default solver settings and on the default differing from 9.
             EXPECT_EQ(w.scene->GetSolverParams().nonLinearSolver.maxIter, SolverParams{}.nonLinearSolver.maxIter);
         },
         "SceneParams::gravity (0, nan, 0) must be finite; neither it nor the solver settings are applied."},
        {"a scene description's gravity of 1e6 m/s^2 (every step Diverged)",
         [](World& w, Error& e) {
             prefab::ScenePrefab description;
             description.scene = prefab::SceneParams{};
             // This gravity is finite, so it passes the check that stops the NaN row. Its strength
             // of 1e6 is ten times the limit of 100000, and the sign plays no part because the
             // length of the vector is compared.
             description.scene->gravity = NdArray<float, 3>{0, -1e6f, 0};
             SolverParams solver;
             // As in the NaN row, 9 would show up in the scene if half of the description were
             // applied.
             solver.nonLinearSolver.maxIter = 9;
             description.scene->solver = solver;
             prefab::AddToScene(description, w.scene, prefab::PrefabParams{}, e);
             EXPECT_EQ(w.scene->GetSolverParams().nonLinearSolver.maxIter, SolverParams{}.nonLinearSolver.maxIter);
         },
         "SceneParams::gravity (0, -1e+06, 0) is 1e+06 m/s^2 strong, above the 100000 m/s^2 a step carries "
         "(kMaxGravity); neither it nor the solver settings are applied."},
        {"back-propagation after the integration became BDF2",
         [](World& w, Error& e) {
             // One Error gathers the whole set-up and is checked once before the refused call, so
             // a failure in the set-up cannot pass for the refusal.
             Error made;
             diffsim::MakeSceneDifferentiable(w.scene, made);
             SolverParams params = w.scene->GetSolverParams();
             // The method changes only after the scene was made differentiable. The refusal
             // therefore has to come from PrepareBackPropagate looking at the current settings.
             params.integrationMethod = IntegrationMethod::BDF2;
             w.scene->SetSolverParams(params, made);
             // Both states are captured after the switch to BDF2, with one step between them, so
             // the pair is in order and the integration method is left as the reason to refuse.
             const StateHandle before = w.scene->CaptureState(made);
             w.scene->Step(0.01);
             const StateHandle after = w.scene->CaptureState(made);
             ASSERT_TRUE(made.IsOK()) << made.message;
             // The height after the step is kept because preparing is where `before` could be
             // restored. An unchanged height afterwards shows that the refusal came first.
             const float y = w.box->GetRootTransform().translation[1];
             diffsim::PrepareBackPropagate(w.scene, after, before, e);
             EXPECT_EQ(w.box->GetRootTransform().translation[1], y);  // nothing restored
             // `e` already holds the refusal, so the follow-up call needs an Error of its own.
             Error later;
             // A refused preparation must not count as one: BackPropagate still answers as if
             // PrepareBackPropagate had never been called.
             diffsim::BackPropagate(w.scene, later);
             EXPECT_TRUE(test::Contains(later.message, "PrepareBackPropagate must be called before BackPropagate."));
         },
         "PrepareBackPropagate: SolverParams::integrationMethod is 1; back-propagation needs 0 (BackwardEuler). "
         "Nothing is restored."},
    });
}

// What the setters and the calibration keep taking.
TEST(ParameterRefusals, ValuesWithinTheBoundsAreTaken) {
    World w;
    Error error;
    // The cube is 0.2 m wide: 0.2 x 0.2 x 0.2 x 1e4 gives 80 kg.
    w.box->SetDensity(1e4f, error);
    EXPECT_FLOAT_EQ(w.box->GetMass(error), 80);
    // Both values lie exactly on their bounds. The refusals say "above", so 1e14 kg and 1e18 kg
    // m^2 themselves must be taken.
    w.box->SetInertiaProperties(1e14f, {0, 0, 0}, {1e18f, 0, 0, 1e18f, 0, 1e18f}, error);
    EXPECT_EQ(w.box->GetMass(error), 1e14f);
    // The step further down should run on ordinary values again. 8 kg is the cube at 1000 kg/m^3,
    // and 0.05 kg m^2 is close to its solid moment, 8 x 0.2 x 0.2 / 6, or about 0.053.
    w.box->SetInertiaProperties(8, {0, 0, 0}, {0.05f, 0, 0, 0.05f, 0, 0.05f}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // the calibration gives back the restitution it was asked for
    const float c = experimental::CalibrateNormalViscousDampingCoefficient(0.5f, 2, error);
    // The second function is used as the inverse of the first at the same speed of 2 m/s, so the
    // round trip must return to 0.5 within the tolerance.
    EXPECT_NEAR(experimental::EffectiveCoefficientOfRestitution(c, 2, error), 0.5f, 1e-5f);
    // The coefficient is in s/m and shrinks as the speed grows. At 1e30 m/s it must still come out
    // above 0, the value a refusal returns.
    EXPECT_GT(experimental::CalibrateNormalViscousDampingCoefficient(0.5f, 1e30f, error), 0.0f);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // a second box of the baked shape under the same settings shares its grid
    w.scene->Step(0.01);
    // The remaining fields keep their defaults, including the grid settings, so nothing here asks
    // for a grid different from the first box's.
    RigidActorParams params;
    params.shape = w.box->GetShape(error);
    params.worldFromLocal.translation = {1, 0, 0};
    EXPECT_NE(w.scene->CreateRigidActor(params, error), nullptr) << error.message;
}

// Boxes of one shape once the first one's grid was built on a worker and awaited: one under
// settings no grid can be made under is refused, whatever grid the shape has, and one under other
// settings gets a grid of its own (a coarse one, which the diagnostics name by its cells).
TEST(ParameterRefusals, GridSettingsAreCheckedAndKeptApartOnceAGridIsBuilt) {
    Context* context = CreateContext(2);
    Scene* scene = context->CreateScene("grids");
    Error error;
    RigidActorParams fine;
    fine.name = "fine";
    fine.shape = test::CubeMesh(*context, 0.2f, error);
    fine.colliderType = ColliderType::Sdf;
    // At least 20 cells along each axis means cells of about 1 cm on a 0.2 m cube. This is the
    // grid the shape already has when the next two boxes are asked for.
    fine.sdf.minGridResolution = {20, 20, 20};
    ASSERT_NE(scene->CreateRigidActor(fine, error), nullptr) << error.message;
    scene->Step(0.01);

    // Copying `fine` keeps the same shape, so a grid does exist when this box is created. Finding
    // it must not stand in for checking the new settings.
    RigidActorParams bad = fine;
    bad.name = "bad";
    bad.worldFromLocal.translation = {1, 0, 0};
    bad.sdf.resolutionMode = GridSdfResolutionMode::Explicit;
    // With 1000 m of padding on each side the box to cover is about 2000.2 m wide, which is some
    // 2e8 cells of 1e-5 m per axis. The minimum resolution alone, 2000 cubed or 8e9 cells, is over
    // a billion too.
    bad.sdf.resolutionDelta = {1e-5f, 1e-5f, 1e-5f};
    bad.sdf.boundaryPaddingDist = 1e3f;
    bad.sdf.minGridResolution = {2000, 2000, 2000};
    // A separate Error matters here: `error` is passed to the next creation, and one that already
    // holds a failure would keep that creation from going ahead.
    Error refused;
    EXPECT_EQ(scene->CreateRigidActor(bad, refused), nullptr);
    EXPECT_TRUE(test::Contains(refused.message, "Unable to create rigid actor \"bad\": no signed-distance grid can be "
                                                "made for its shape of size (0.2 m) under its GridSdfParams: Computed "
                                                "SDF resolution would include more than a billion cells."))
        << refused.message;
    EXPECT_EQ(scene->GetNumActors(), 1);

    // Capturing starts before the coarse box exists, so its warning is caught whether it comes
    // from the creation or from the step.
    AppLog log;
    RigidActorParams coarse = fine;
    coarse.name = "coarse";
    coarse.worldFromLocal.translation = {-1, 0, 0};
    coarse.sdf.resolutionMode = GridSdfResolutionMode::Explicit;
    coarse.sdf.resolutionDelta = {0.1f, 0.1f, 0.1f};
    // The copied floor of 20 cells per axis has to be lifted, or it would ask for a fine grid in
    // spite of the 0.1 m cells.
    coarse.sdf.minGridResolution = {0, 0, 0};
    ASSERT_NE(scene->CreateRigidActor(coarse, error), nullptr) << error.message;
    scene->Step(0.01);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // 0.2 m and 5 mm of padding each side in cells of 0.1 m
    bool named = false;
    // 0.21 m in cells of 0.1 m is 2.1, rounded up to 3 per axis. Had the box been given the fine
    // grid of at least 20 cells, no such line would appear. Other warnings may be logged too, so
    // the whole list is searched.
    for (const std::string& line : log.Texts(LogChannel::Warning))
        named = named || test::Contains(line.c_str(), "Actor 'coarse': SDF grid has very low resolution (3 x 3 x 3 cells)");
    EXPECT_TRUE(named);
    DestroyContext(context);
}

// An inverse-kinematics solver on a scene of its own in the world's context, with one cube of the
// world's shape and a target 0.1 m away; its scene's step calls `beside` once on another thread.
struct IKBeside {
    // The callback registered here captures `this`, so the object must stay where it is and
    // outlive the last step of its scene. `beside` is copied into the callback.
    IKBeside(World& w, std::function<void(experimental::IKSolver&, Actor&)> beside) : context(w.context) {
        scene = context->CreateScene("ik");
        Error error;
        RigidActorParams params;
        params.shape = w.box->GetShape(error);
        cube = scene->CreateRigidActor(params, error);
        solver = experimental::CreateIKSolver(scene, context, error);
        // Moving the target 0.1 m away gives the solver something to do, while the rotation target
        // of zero asks the cube to keep its orientation.
        solver->CreatePositionTarget(cube->GetHandle(), {0, 0, 0}, {0.1f, 0, 0}, 1000, error);
        solver->CreateRotationTarget(cube->GetHandle(), {0, 0, 0}, {0, 0, 0}, 1000, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        // A lambda's copies are const inside and may be copied again by std::function. A shared
        // flag can still be changed there, and all copies see the same one.
        auto done = std::make_shared<bool>(false);
        scene->RegisterPreStepCallback(
            "beside",
            [this, beside, done](StepInfo const&) {
                if (*done) return;
                *done = true;
                // Joining inside the callback keeps the step open for as long as the other
                // thread's call takes. The call must be refused without waiting for the scene, as
                // waiting would deadlock with this join. The join also makes capturing by
                // reference sound.
                std::thread([&] { beside(*solver, *cube); }).join();
            },
            0);
    }
    // Only the solver is destroyed here. The scene and its cube stay with the context.
    ~IKBeside() {
        Error error;
        experimental::DestroyIKSolver(solver, context, error);
    }

    Context* context;
    Scene* scene = nullptr;
    Actor* cube = nullptr;
    // Owned by this struct, unlike the three pointers above, and destroyed in the destructor.
    experimental::IKSolver* solver = nullptr;
};

// The IK call `beside` makes from another thread while the solve steps is refused; the solve
// itself reaches its targets.
Misuse BesideTheSolve(const char* name, std::function<void(experimental::IKSolver&, Actor&, Error&)> beside,
                      const char* error, const char* warning = nullptr) {
    // The other thread writes the refusal into `e`, and this thread reads it only after the join,
    // so the two never touch it at once. A row expects an error text, or a warning text for a call
    // that has no Error to fill.
    return {name,
            [beside](World& w, Error& e) {
                // The inner lambda refers to `beside` and `e`, both of which outlive `ik`.
                IKBeside ik(w, [&](experimental::IKSolver& solver, Actor& cube) { beside(solver, cube, e); });
                const experimental::IKSolverParams settings = ik.solver->GetSolverParams();
                // The solve gets its own Error, to show that a call refused beside it does not
                // make the solve fail.
                Error solved;
                EXPECT_TRUE(ik.solver->SolveIK(solved)) << solved.message;
                // This matters for the SetSolverParams row, which tries to set 7. In the other
                // rows it simply has to hold.
                EXPECT_EQ(ik.solver->GetSolverParams().maxIter, settings.maxIter);
            },
            error, warning};
}

// The ending shared by the rows that create targets. It leaves out the function's name, which the
// other rows check.
constexpr const char* kBeside = "of scene \"ik\" called while that scene steps on another thread. The call is refused.";

TEST(ParameterRefusals, InverseKinematicsBesideAnotherThreadsSolve) {
    test::ExpectEachRefused({
        BesideTheSolve("SolveIK", [](auto& s, Actor&, Error& e) { EXPECT_FALSE(s.SolveIK(e)); },
                       "IKSolver::SolveIK of scene \"ik\" called while that scene steps on another thread."),
        BesideTheSolve("CreatePositionTarget",
                       [](auto& s, Actor& c, Error& e) {
                           EXPECT_EQ(s.CreatePositionTarget(c.GetHandle(), {0, 0, 0}, {0, 1, 0}, 1, e), nullptr);
                       },
                       kBeside),
        BesideTheSolve("CreateRotationTarget",
                       [](auto& s, Actor& c, Error& e) {
                           EXPECT_EQ(s.CreateRotationTarget(c.GetHandle(), {0, 0, 0}, {0, 1, 0}, 1, e), nullptr);
                       },
                       kBeside),
        BesideTheSolve("ClearPositionTarget", [](auto& s, Actor& c, Error& e) { s.ClearPositionTarget(c.GetHandle(), e); },
                       "IKSolver::ClearPositionTarget"),
        BesideTheSolve("ClearRotationTarget", [](auto& s, Actor& c, Error& e) { s.ClearRotationTarget(c.GetHandle(), e); },
                       "IKSolver::ClearRotationTarget"),
        BesideTheSolve("SetSolverParams (it ended the process)",
                       [](auto& s, Actor&, Error&) {
                           // SetSolverParams takes no Error, so its refusal can be seen only in
                           // the log. The row therefore passes null for the error and gives the
                           // warning text.
                           experimental::IKSolverParams params;
                           params.maxIter = 7;
                           s.SetSolverParams(params);
                       },
                       nullptr, "IKSolver::SetSolverParams of scene \"ik\" called while that scene steps on another"),
        {"CreateIKSolver of a scene stepping on another thread (it ended the process)",
         [](World& w, Error& e) {
             // The world's own scene is used rather than an IKBeside, because here making the
             // solver is itself the refused call.
             auto done = std::make_shared<bool>(false);
             Context* context = w.context;
             const CallbackHandle callback = w.scene->RegisterPreStepCallback(
                 "beside",
                 [&e, context, done](StepInfo const& step) {
                     if (*done) return;
                     *done = true;
                     // The scene comes from the step's own information, so it is certainly the one
                     // that is stepping.
                     std::thread([&] { EXPECT_EQ(experimental::CreateIKSolver(step.scene, context, e), nullptr); })
                         .join();
                 },
                 0);
             w.scene->Step(0.01);
             // The callback refers to this row's `e`, while the scene goes on stepping after the
             // row. It is cancelled so that it does not outlast what it refers to.
             w.scene->CancelCallback(callback);
             EXPECT_EQ(w.scene->GetGravity()[1], -9.8f);  // not taken over
         },
         "experimental::CreateIKSolver of scene \"app\" called while that scene steps on another thread. The call is "
         "refused."},
    });
}

// A step function that keeps answering a size Step refuses: the first refusal is logged, the
// turns after it that answer the same are not (they came thousands a second), and a good answer
// in between starts a new run.
TEST(ParameterRefusals, AStepFunctionsRefusedAnswersAreLoggedOncePerRun) {
    Context* context = CreateContext(2);
    Error error;
    // It starts paused so that the step function is in place before the first step is taken.
    AsyncScene* async = context->CreateAsyncScenePaused("async", error);
    ASSERT_NE(async, nullptr) << error.message;
    // The stepping side counts while this thread polls, hence the atomic.
    std::atomic<int> asked{0};
    AsyncStepParams params;
    // 200 refused answers, 20 good ones, then refused ones again
    params.stepFunction = [&asked] {
        // fetch_add returns the count before adding, so answers 0 to 199 are refused, 200 to 219
        // are good and those from 220 on are refused again: two runs of refusals, and two lines
        // expected.
        const int n = asked.fetch_add(1);
        return n >= 200 && n < 220 ? 1e-3 : 1e30;
    };
    // Declared outside the block so that the texts outlive the capture.
    std::vector<std::string> errors;
    {
        AppLog log;
        async->SetAsyncStepParams(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        async->Pause(false);
        while (asked.load() < 400) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Pausing and then waiting for the queued commands lets the scene settle before the log is
        // read. By then at least 400 answers were asked for, some 180 of them in the second run.
        async->Pause(true);
        async->WaitForQueuedCommands();
        errors = log.Texts(LogChannel::Error);
    }
    // The step function refers to `asked`, so the context and its scene have to go before this
    // function returns.
    DestroyContext(context);
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& text : errors)
        EXPECT_TRUE(test::Contains(text.c_str(), "The time-step size (1e+30 s) is outside the range")) << text;
}

}  // namespace
}  // namespace tavik::tavik_parameter_refusals_test
