// Calls an application gets wrong around scenes, shapes and rigid bodies (the table's rule is
// `ExpectEachRefused`'s).
#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/constraint.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/log_channel.h>
#include <tavik/model_data.h>
#include <tavik/recording_params.h>
#include <tavik/scene.h>

#include <support/misuse_table.h>
#include <support/scratch_dir.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavik::tavik_api_misuse_test {
namespace {

using test::Contains;
using test::CubeCorners;
using test::Misuse;
using test::World;
// A reference to the whole array keeps its length in the type: 36 indices, twelve triangles of
// three nodes.
constexpr const int (&kCubeTriangles)[36] = test::kCubeTriangles;

// Each row holds a name, a call that gets something wrong, and the texts expected from it. The
// first text belongs to the Error handed to the call and is nullptr where the misused function
// reports no Error; the next is the message reported in the other way. Many texts are only a part
// of the full message. The calls also check inline that the refused operation returned an empty
// result or changed nothing.
std::vector<Misuse> Misuses() {
    return {
        {"DestroyScene from its own pre-step callback",
         [](World& w, Error&) {
             // The reference to w stays valid because the callback is cancelled before the lambda
             // returns. Cancelling also keeps later steps of the same scene from repeating the
             // misuse.
             const CallbackHandle callback = w.scene->RegisterPreStepCallback(
                 "destroy", [&w](const StepInfo& info) { w.context->DestroyScene(info.scene); }, 0);
             w.scene->Step(0.01);
             w.scene->CancelCallback(callback);
             EXPECT_TRUE(w.context->IsValidScene(w.scene));
             // The step that was running when the callback asked for destruction must still finish
             // and count its 0.01 s.
             EXPECT_DOUBLE_EQ(w.scene->GetTotalSimulationTime(), 0.01);
         },
         nullptr, "Cannot destroy scene \"app\" while it steps (from one of its step callbacks)."},
        {"DestroyScene from its own post-step callback",
         [](World& w, Error&) {
             // The scene still counts as stepping while its post-step callbacks run, so the
             // refusal must hold here too.
             const CallbackHandle callback = w.scene->RegisterPostStepCallback(
                 "destroy", [&w](const StepInfo& info) { w.context->DestroyScene(info.scene); }, 0);
             w.scene->Step(0.01);
             w.scene->CancelCallback(callback);
             EXPECT_TRUE(w.context->IsValidScene(w.scene));
         },
         nullptr, "Cannot destroy scene \"app\" while it steps"},
        {"Step inside its own pre-step callback",
         [](World& w, Error&) {
             // Without a refusal the inner step would run this callback again, and the recursion
             // would not end.
             const CallbackHandle callback = w.scene->RegisterPreStepCallback(
                 "nested", [](const StepInfo& info) { info.scene->Step(info.timeStep); }, 0);
             w.scene->Step(0.01);
             w.scene->CancelCallback(callback);
             // one step's time, not two
             EXPECT_DOUBLE_EQ(w.scene->GetTotalSimulationTime(), 0.01);
         },
         nullptr,
         "Scene::Step of scene \"app\" called while that scene steps (from one of its step callbacks). No nested "
         "step will be taken."},
        {"ForEachNodeInside with an empty function",
         [](World& w, Error& error) { w.box->ForEachNodeInside(Aabb{}, false, {}, error); },
         "The node callback must not be empty."},
        {"Constraint::GetActor out of range",
         [](World& w, Error& error) {
             RigidPivotPositionConstraintParams params;
             params.actor = w.box->GetHandle();
             Constraint* pivot = w.scene->CreateRigidPivotPositionConstraint(params, error);
             ASSERT_NE(pivot, nullptr);
             ASSERT_EQ(pivot->GetNumActors(), 1);
             // The constraint has one actor, so 0 is the only valid index. Index 5 must give
             // nullptr, and the valid lookup after it must still work.
             EXPECT_EQ(pivot->GetActor(5), nullptr);
             EXPECT_EQ(pivot->GetActor(0), w.box);
             w.scene->DestroyConstraint(pivot);
         },
         nullptr, "Constraint::GetActor: actor index 5 is outside 0..0 of this constraint's actors."},
        {"a shape handle of another context builds an actor",
         [](World& w, Error& error) {
             Context* other = CreateContext(0);
             // A separate Error for the preparation keeps a failure there apart from the refusal,
             // which has to arrive in the Error that the table checks.
             Error made;
             const ShapeHandle foreign = test::CubeMesh(*other, 0.05f, made);
             ASSERT_TRUE(made.IsOK());
             RigidActorParams params;
             params.shape = foreign;
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
             // The other context is destroyed only after the refused call, so the handle is
             // refused for its maker and not because its shape is already gone.
             DestroyContext(other);
         },
         "The ShapeHandle (2) was made by another Context; a shape is used only in the Context that made it."},
        {"a tetrahedral shape of another context builds a soft actor",
         [](World& w, Error& error) {
             Context* other = CreateContext(0);
             Error made;
             // A single tetrahedron with 0.1 m legs along the axes. Its creation is asserted to
             // succeed, which leaves the foreign context as the reason for the refusal.
             const float corners[4 * 3] = {0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f};
             const int tetrahedron[4] = {0, 1, 2, 3};
             SoftActorParams params;
             params.shape = other->CreateTetMeshShape(corners, tetrahedron, made);
             ASSERT_TRUE(made.IsOK()) << made.message;
             EXPECT_EQ(w.scene->CreateSoftActor(params, error), nullptr);
             DestroyContext(other);
         },
         "was made by another Context"},
        {"a shape handle of another context read through its meshes",
         [](World& w, Error& error) {
             Context* other = CreateContext(0);
             Error made;
             const ShapeHandle foreign = test::CubeMesh(*other, 0.05f, made);
             EXPECT_EQ(w.context->GetShapeMesh(foreign, error).coordinates.size(), 0u);
             // The table looks at one Error per row, so the second read gets its own and its
             // message is checked here.
             Error surface;
             EXPECT_EQ(w.context->GetShapeSurfaceMesh(foreign, surface).coordinates.size(), 0u);
             EXPECT_TRUE(Contains(surface.message, "was made by another Context"));
             DestroyContext(other);
         },
         "was made by another Context"},
        {"a shape handle of another context read",
         [](World& w, Error& error) {
             Context* other = CreateContext(0);
             Error made;
             const ShapeHandle foreign = test::CubeMesh(*other, 0.05f, made);
             const Aabb box = w.context->GetShapeAabb(foreign, error);
             // The real box of this cube ends at 0.025, half its edge, so a 0 shows that nothing
             // was read from the foreign shape.
             EXPECT_EQ(box.max[0], 0.0f);
             DestroyContext(other);
         },
         "was made by another Context"},
        {"a shape handle of another context released",
         [](World& w, Error&) {
             Context* other = CreateContext(0);
             Error made;
             const ShapeHandle foreign = test::CubeMesh(*other, 0.05f, made);
             // This call takes no Error, so the refusal is expected as a message. Handle ids can
             // coincide between contexts, so releasing by id alone would drop an unrelated shape
             // of this one.
             w.context->ReleaseShape(foreign);
             // the maker's shape stays, and so does this context's shape of the same id
             Error read;
             EXPECT_EQ(other->GetShapeAabb(foreign, read).max[0], 0.025f) << read.message;
             EXPECT_EQ(other->GetNumShapes(), 1);
             DestroyContext(other);
         },
         nullptr,
         "was made by another Context; a shape is used only in the Context that made it. Nothing is released."},
        {"a mesh that lists every triangle twice",
         [](World& w, Error& error) {
             std::vector<int> twice(kCubeTriangles, kCubeTriangles + 36);
             // The copy starts at triangle 12, right after the twelve originals, so the first
             // repeat found is 12 against 0.
             twice.insert(twice.end(), kCubeTriangles, kCubeTriangles + 36);
             const std::vector<float> corners = CubeCorners(0.2f);
             EXPECT_EQ(w.context->CreateTriMeshShape(corners, twice, error).value, 0u);
         },
         "Mesh triangle 12 repeats triangle 0 (the same nodes). Each element must be listed once."},
        {"a mesh with one triangle repeated in another node order",
         [](World& w, Error& error) {
             std::vector<int> triangles(kCubeTriangles, kCubeTriangles + 36);
             // The same three nodes as triangle 0 in another order. The check must therefore
             // compare the nodes as a set, since comparing indices in sequence would let this one
             // through.
             triangles.insert(triangles.end(), {6, 0, 4});
             const std::vector<float> corners = CubeCorners(0.2f);
             EXPECT_EQ(w.context->CreateTriMeshShape(corners, triangles, error).value, 0u);
         },
         "Mesh triangle 12 repeats triangle 0 (the same nodes)."},
        {"a mesh with vertices but no triangle",
         [](World& w, Error& error) {
             const std::vector<float> corners = CubeCorners(0.2f);
             // The corners are valid and the index list is empty; the refused shape comes back as
             // a handle of value 0.
             EXPECT_EQ(w.context->CreateTriMeshShape(corners, Span<const int>(), error).value, 0u);
         },
         "The mesh has 8 nodes but no triangles."},
        {"a mesh wound inside out",
         [](World& w, Error& error) {
             std::vector<int> inverted(kCubeTriangles, kCubeTriangles + 36);
             // Swapping the last two nodes of each triple turns (a, b, c) into (a, c, b), which
             // reverses the winding and flips the sign of the volume: 0.2^3 = 0.008 becomes
             // -0.008.
             for (size_t t = 0; t < inverted.size(); t += 3) std::swap(inverted[t + 1], inverted[t + 2]);
             const std::vector<float> corners = CubeCorners(0.2f);
             RigidActorParams params;
             // a surface of its own may be a shell's: the shape is taken, the body refused
             params.shape = w.context->CreateTriMeshShape(corners, inverted, error);
             // The same Error is passed on to CreateRigidActor, so it must be clean at this point
             // for the refusal to be the actor's.
             ASSERT_TRUE(error.IsOK());
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "The shape's volume is negative (-0.008 m^3): its triangles are wound inside out. Invert the winding"},
        {"a rigid mass of 1e30 kg",
         [](World& w, Error& error) {
             RigidActorParams params = World::BoxParams(*w.context, 0.2f, error);
             // The box itself is an ordinary 0.2 m one, so the mass is the only extreme value.
             params.mass = 1e30f;
             params.worldFromLocal.translation = {0.25f, 0, 0};
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "mass (1e+30 kg)"},
        {"a 1e9 m box",
         [](World& w, Error& error) {
             // The reach is measured from the origin to a face: half of 1e9 m is the 5e+08 m of
             // the message, above the limit of 1e+06 m.
             RigidActorParams params = World::BoxParams(*w.context, 1e9f, error);
             params.density = 1000;
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "its shape reaches 5e+08 m from its origin, beyond 1e+06 m"},
        {"a 1000 m box at density 1e9",
         [](World& w, Error& error) {
             // With a reach of 500 m this box is well inside the size limit, so the mass is what
             // gets refused: 1000^3 = 1e9 m^3 times 1e9 kg/m^3 is 1e18 kg.
             RigidActorParams params = World::BoxParams(*w.context, 1000, error);
             params.density = 1e9f;
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "mass (1e+18 kg, density 1e+09 kg/m^3 times volume 1e+09 m^3)"},
        {"a 1e-9 m box",
         [](World& w, Error& error) {
             // The opposite end of the size range: the box is refused for being too small, and the
             // message names its size.
             RigidActorParams params = World::BoxParams(*w.context, 1e-9f, error);
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "size (1e-09 m)"},
        {"recording to a path that is a folder",
         [](World& w, Error& error) {
             // The folder exists while this object lives, so creating a file at the same path has
             // to fail.
             const test::ScratchDir folder("tavik_misuse");
             // HDF5 by default prints its error stack to stderr when a call fails. The capture
             // must start before the recording does, and reading it back below also ends it.
             testing::internal::CaptureStderr();
             w.scene->StartRecording(folder.Path().string(), RecordingParams{}, error);
             // the application's log has it; HDF5 printed nothing of its own
             EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
         },
         "Failed to create HDF5 file", nullptr, "HDF5: creating \""},
    };
}

// The table is built when the test runs, and the calls act on the World that the runner hands to
// each of them.
TEST(ApiMisuse, EachIsRefusedAndTheSceneStepsOn) { test::ExpectEachRefused(Misuses()); }

}  // namespace
}  // namespace tavik::tavik_api_misuse_test
