// Rigid bodies whose mass properties would be wrong, made through the public headers: a density
// the step cannot resolve, an inertia tensor with a moment that is not positive, a surface that
// is open or wound inconsistently. Each is refused at the body's creation (or by the setter) with
// what is wrong, while the ends of the ranges and the surfaces that do enclose a solid are taken.
#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/context.h>
#include <tavik/log_channel.h>
#include <tavik/model_data.h>
#include <tavik/model_utils.h>
#include <tavik/scene.h>

#include <support/data_dir.h>
#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace tavik::tavik_rigid_refusals_test {
namespace {

using test::CubeCorners;
using test::Misuse;
using test::World;
constexpr const int (&kCubeTriangles)[36] = test::kMisuseCubeTriangles;

std::vector<int> CubeTriangles() { return std::vector<int>(kCubeTriangles, kCubeTriangles + 36); }

// a 0.2 m cube with one face's corner order crossed: the polygon runs over itself
constexpr const char kBowtieObj[] =
    "v -0.1 -0.1 -0.1\nv 0.1 -0.1 -0.1\nv 0.1 0.1 -0.1\nv -0.1 0.1 -0.1\n"
    "v -0.1 -0.1 0.1\nv 0.1 -0.1 0.1\nv 0.1 0.1 0.1\nv -0.1 0.1 0.1\n"
    "f 1 4 3 2\nf 5 6 8 7\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

// A box of `triangles` over the 0.2 m cube's corners, as the body of a rigid actor.
Actor* CreateBox(World& w, const std::vector<int>& triangles, Error& error) {
    RigidActorParams params;
    params.name = "box";
    params.shape = w.context->CreateTriMeshShape(CubeCorners(0.2f), triangles, error);
    params.worldFromLocal.translation = {0.25f, 0, 0};
    EXPECT_TRUE(error.IsOK()) << "a surface of its own may be a shell's: the shape is taken";
    return w.scene->CreateRigidActor(params, error);
}

RigidActorParams BoxWith(World& w, Error& error) {
    RigidActorParams params = World::BoxParams(*w.context, 0.2f, error);
    params.name = "box";
    params.worldFromLocal.translation = {0.25f, 0, 0};
    return params;
}

std::vector<Misuse> Misuses() {
    return {
        {"a mass of 1e-30 kg",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.mass = 1e-30f;
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "Unable to create dynamic rigid actor \"box\". Its density (1.25e-28 kg/m^3, mass 1e-30 kg over volume 0.008 "
         "m^3) is below 0.001 kg/m^3"},
        {"a density of 1e-30",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.density = 1e-30f;
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "Its density (1e-30 kg/m^3) is below 0.001 kg/m^3"},
        {"a zero inertia tensor",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.centerOfMass = NdArray<float, 3>{0, 0, 0};
             params.momentOfInertia = NdArray<float, 6>{0, 0, 0, 0, 0, 0};
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "Unable to create dynamic rigid actor \"box\". Its moment-of-inertia tensor has principal moments (0, 0, 0) "
         "kg m^2: each must be positive"},
        {"a negative principal moment",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.centerOfMass = NdArray<float, 3>{0, 0, 0};
             params.momentOfInertia = NdArray<float, 6>{0.05f, 0, 0, 0.05f, 0, -0.01f};
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "principal moments (0.05, 0.05, -0.01) kg m^2: each must be positive"},
        {"a rotated tensor with a zero moment",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.centerOfMass = NdArray<float, 3>{0, 0, 0};
             // moments 0, 1, 1 about (1, 1, 0)/sqrt 2, (1, -1, 0)/sqrt 2 and z
             params.momentOfInertia = NdArray<float, 6>{0.5f, -0.5f, 0, 0.5f, 0, 1};
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "kg m^2: each must be positive"},
        {"SetInertiaProperties with a negative moment",
         [](World& w, Error& error) {
             const float mass = w.box->GetMass(error);
             w.box->SetInertiaProperties(mass, {0, 0, 0}, {1, 0, 0, 1, 0, -1}, error);
             Error read;
             EXPECT_EQ(w.box->GetMass(read), mass);
         },
         "New moment-of-inertia tensor for actor"},
        {"SetInertiaProperties with a mass of 1e-12 kg",
         [](World& w, Error& error) {
             const float mass = w.box->GetMass(error);
             w.box->SetInertiaProperties(1e-12f, {0, 0, 0}, {1, 0, 0, 1, 0, 1}, error);
             Error read;
             EXPECT_EQ(w.box->GetMass(read), mass);
         },
         "Mass 1e-12 kg of rigid actor"},
        {"SetDensity 1e-6",
         [](World& w, Error& error) {
             w.box->SetDensity(1e-6f, error);
             Error read;
             EXPECT_EQ(w.box->GetDensity(read), 1000);
         },
         "Density (1e-06 kg/m^3) of rigid actor"},
        {"an open box (one triangle missing)",
         [](World& w, Error& error) {
             std::vector<int> triangles = CubeTriangles();
             triangles.resize(33);
             EXPECT_EQ(CreateBox(w, triangles, error), nullptr);
         },
         "Unable to create dynamic rigid actor \"box\". Its mass comes from the volume its shape's surface encloses, "
         "but it is open: the edge from node 4 to node 6 lies in triangle 0 alone."},
        {"a box with one face wound backwards",
         [](World& w, Error& error) {
             std::vector<int> triangles = CubeTriangles();
             std::swap(triangles[1], triangles[2]);
             std::swap(triangles[4], triangles[5]);
             EXPECT_EQ(CreateBox(w, triangles, error), nullptr);
         },
         "but it is wound inconsistently: triangles "},
        {"an OBJ box with a self-intersecting polygon",
         [](World& w, Error& error) {
             ModelData model = model_utils::LoadFromBytes(Span<const char>(kBowtieObj, sizeof(kBowtieObj) - 1),
                                                          MeshFileType::Obj, error);
             ASSERT_TRUE(error.IsOK()) << error.message;
             RigidActorParams params;
             params.shape = w.context->CreateModelShape(model, error);
             ASSERT_TRUE(error.IsOK()) << error.message;
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "but it is open: the edge from node 5 to node 7"},
        {"a grid floor of 2000 cells per axis",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.sdf.minGridResolution = {2000, 2000, 2000};
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "GridSdfParams::minGridResolution (2000, 2000, 2000) asks for 2000 x 2000 x 2000 cells, a billion or more"},
        {"a grid floor of INT_MAX on one axis",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.sdf.minGridResolution = {INT_MAX, 1, 1};
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "GridSdfParams::minGridResolution (2147483647, 1, 1)"},
        {"a negative explicit grid spacing",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.sdf.resolutionMode = GridSdfResolutionMode::Explicit;
             params.sdf.resolutionDelta = {0.01f, -0.01f, 0.01f};
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "Resolution delta must be finite and positive."},
        // a model's scale and placement, given as the shape is loaded: the fixed texts, then the value
        {"a model scale of 1e-7",
         [](World& w, Error& error) {
             EXPECT_EQ(w.context->LoadShapeFromFile(test::DataDir() + "/meshes/box_meshio.obj", {1, 1e-7f, 1},
                                                    TransformRT{}, error).value,
                       0u);
         },
         "Invalid shape scale. Scale must be non-zero on all 3 axes. The scale (1, 1e-07, 1) has a component of "
         "magnitude 1e-07: each must be above 1e-06 in magnitude."},
        {"a NaN model translation",
         [](World& w, Error& error) {
             TransformRT placed;
             placed.translation[0] = NAN;
             EXPECT_EQ(w.context->LoadShapeFromFile(test::DataDir() + "/meshes/box_meshio.obj", {1, 1, 1}, placed,
                                                    error).value,
                       0u);
         },
         "Invalid shape scale. Non-finite values detected. The translation (nan, 0, 0) must be finite."},
    };
}

TEST(RigidRefusals, EachIsRefusedAndTheSceneStepsOn) { test::ExpectEachRefused(Misuses()); }

// A surface split along its creases (each face its own four nodes, as a mesh with per-face
// normals or an STL triangle soup has it) encloses the same solid as the welded one.
std::pair<std::vector<float>, std::vector<int>> SplitCube(float side) {
    const std::vector<float> corners = CubeCorners(side);
    std::vector<float> x;
    std::vector<int> triangles;
    for (size_t t = 0; t < 12; ++t)
        for (int k = 0; k < 3; ++k) {
            const int c = kCubeTriangles[3 * t + size_t(k)];
            triangles.push_back(int(x.size() / 3));
            x.insert(x.end(), {corners[size_t(3 * c)], corners[size_t(3 * c + 1)], corners[size_t(3 * c + 2)]});
        }
    return {x, triangles};
}

// The ends of each range and the surfaces that enclose a solid are taken: the body has the mass
// it was given (or density times volume) and falls freely.
TEST(RigidRefusals, TheBoundsAndClosedSurfacesAreTaken) {
    struct Case {
        const char* name;
        std::function<void(World&, RigidActorParams&, Error&)> edit;
        float mass;      // kg, the mass the body has
        bool warns;      // one warning: a tensor breaking only the triangle inequality, a coarse grid
    };
    const std::vector<Case> cases = {
        {"density 1e-3 kg/m^3", [](World&, RigidActorParams& p, Error&) { p.density = 1e-3f; }, 8e-6f, false},
        {"mass at density 1e-3",
         [](World&, RigidActorParams& p, Error&) { p.mass = 8.001e-6f; }, 8.001e-6f, false},
        {"a tensor breaking only the triangle inequality",
         [](World&, RigidActorParams& p, Error&) {
             p.centerOfMass = NdArray<float, 3>{0, 0, 0};
             p.momentOfInertia = NdArray<float, 6>{0.01f, 0, 0, 0.01f, 0, 0.05f};
         },
         8, true},
        {"a surface split along its creases",
         [](World& w, RigidActorParams& p, Error& error) {
             const auto [x, triangles] = SplitCube(0.2f);
             p.shape = w.context->CreateTriMeshShape(x, triangles, error);
         },
         8, false},
        {"a grid floor below 1 on every axis",
         [](World&, RigidActorParams& p, Error&) { p.sdf.minGridResolution = {-5, 0, 1}; }, 8, true},
        {"an explicit grid spacing",
         [](World&, RigidActorParams& p, Error&) {
             p.sdf.resolutionMode = GridSdfResolutionMode::Explicit;
             p.sdf.resolutionDelta = {0.02f, 0.02f, 0.02f};
         },
         8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        Error error;
        test::AppLog log;
        RigidActorParams params = BoxWith(w, error);
        c.edit(w, params, error);
        Actor* body = w.scene->CreateRigidActor(params, error);
        ASSERT_NE(body, nullptr) << error.message;
        EXPECT_NEAR(body->GetMass(error), c.mass, 1e-4f * c.mass);
        EXPECT_EQ(log.Texts(LogChannel::Warning).size(), c.warns ? 1u : 0u);
        for (int i = 0; i < 10; ++i) w.scene->Step(0.01);
        // free fall for 0.1 s under 9.81 m/s^2 (within the step's implicit lag)
        EXPECT_NEAR(body->GetRootTransform().translation[1], -0.5f * 9.81f * 0.1f * 0.1f, 0.01f);
    }
    // an open surface stays creatable, and a static body of it is made: it has no mass
    World w;
    Error error;
    std::vector<int> open = CubeTriangles();
    open.resize(33);
    RigidActorParams wall;
    wall.shape = w.context->CreateTriMeshShape(CubeCorners(0.2f), open, error);
    wall.isStatic = true;
    wall.worldFromLocal.translation = {1, 0, 0};
    EXPECT_NE(w.scene->CreateRigidActor(wall, error), nullptr) << error.message;
}

// The closed box meshes other tools wrote, welded or not, are dynamic bodies of the same mass.
TEST(RigidRefusals, TheBoxFilesOfOtherToolsMakeDynamicBodies) {
    const char* const files[] = {"box_meshio.obj",      "box_meshio.off",         "box_meshio_ascii.ply",
                                 "box_meshio_ascii.stl", "box_meshio_binary.stl", "box_meshio_binary_le.ply",
                                 "box_vtk_binary_be.ply", "box_assimp_binary.ply"};
    World w;
    float first = 0;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        Error error;
        RigidActorParams params;
        params.shape = w.context->LoadShapeFromFile(test::DataDir() + "/meshes/" + file, error);
        params.worldFromLocal.translation = {0, 5, 0};
        params.colliderType = ColliderType::Box;
        Actor* body = w.scene->CreateRigidActor(params, error);
        ASSERT_NE(body, nullptr) << error.message;
        const float mass = body->GetMass(error);
        if (first == 0) first = mass;
        EXPECT_NEAR(mass, first, 1e-4f * first);
    }
}

}  // namespace
}  // namespace tavik::tavik_rigid_refusals_test
