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

#include <tavik_core/utils/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
constexpr const int (&kCubeTriangles)[36] = test::kCubeTriangles;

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
        {"a rotated tensor with a negative moment",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.centerOfMass = NdArray<float, 3>{0, 0, 0};
             // moments -0.01, 1, 1 about (1, 1, 0)/sqrt 2, (1, -1, 0)/sqrt 2 and z
             params.momentOfInertia = NdArray<float, 6>{0.495f, -0.505f, 0, 0.495f, 0, 1};
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "kg m^2: each must be positive (a rounding below zero, up to 7.62939e-06 times the largest, is taken as "
         "zero)"},
        {"a static box 1e19 m wide",
         [](World& w, Error& error) {
             RigidActorParams params = World::BoxParams(*w.context, 1e19f, error);
             params.name = "ground";
             params.isStatic = true;
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "Unable to create rigid actor \"ground\": its shape reaches 5e+18 m from its origin, beyond 1e+06 m"},
        {"a sphere of radius 1e19 m",
         [](World& w, Error& error) {
             RigidActorParams params;
             params.shape = w.context->CreateSphereShape({0, 0, 0}, 1e19f, error);
             params.isStatic = true;
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "its shape reaches 1e+19 m from its origin, beyond 1e+06 m"},
        {"a plane 1e19 m from its origin",
         [](World& w, Error& error) {
             RigidActorParams params;
             params.shape = w.context->CreatePlaneShape({0, 1, 0}, 1e19f, error);
             params.isStatic = true;
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "its shape reaches 1e+19 m from its origin, beyond 1e+06 m"},
        {"a subsampling density of 0",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.boundarySubsampling = BoundarySubsamplingParams{};
             params.boundarySubsampling->subsamplingDensity = 0;
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "Unable to create dynamic rigid actor \"box\": its BoundarySubsamplingParams::subsamplingDensity 0 keeps none "
         "of the contact samples of its 12 surface triangles"},
        {"a centre of mass 1000 km out",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.centerOfMass = NdArray<float, 3>{1e6f, 0, 0};
             params.momentOfInertia = NdArray<float, 6>{0.05f, 0, 0, 0.05f, 0, 0.05f};
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "Unable to create dynamic rigid actor \"box\". Its centre of mass (1e+06, 0, 0) m lies 1e+06 m outside the "
         "body's bounds, more than 200 m (the larger of 10 m and 1000 times their longest side, 0.2 m)"},
        {"SetInertiaProperties with a centre of mass 1000 km out",
         [](World& w, Error& error) {
             const float mass = w.box->GetMass(error);
             w.box->SetInertiaProperties(mass, {1e6f, 0, 0}, {0.05f, 0, 0, 0.05f, 0, 0.05f}, error);
             Error read;
             EXPECT_NEAR(w.box->GetCenterOfMassTransform(read).translation[0], 0, 1e-6);
         },
         "(1e+06, 0, 0) m lies 1e+06 m outside the body's bounds, more than 200 m (the larger of 10 m and 1000 "
         "times their longest side, 0.2 m)"},
        {"a linear velocity of 1e30 m/s",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.linearVelocity = NdArray<float, 3>{1e30f, 0, 0};
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "Unable to create dynamic rigid actor \"box\". Its linear velocity (1e+30, 0, 0) m/s has a magnitude of 1e+30 "
         "m/s, above 1e+06 m/s"},
        {"an angular velocity of 1e30 rad/s",
         [](World& w, Error& error) {
             RigidActorParams params = BoxWith(w, error);
             params.angularVelocity = NdArray<float, 3>{0, 0, -1e30f};
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "Its angular velocity (0, 0, -1e+30) rad/s has a magnitude of 1e+30 rad/s, above 1e+06 rad/s"},
        {"SetVelocity of 1e30 m/s",
         [](World& w, Error& error) {
             w.box->SetVelocity({0, 1e30f, 0}, {0, 0, 0}, error);
             Error read;
             EXPECT_EQ(w.box->GetLinearVelocity(read)[1], 0);
         },
         "SetVelocity: the linear velocity (0, 1e+30, 0) m/s has a magnitude of 1e+30 m/s, above 1e+06 m/s"},
        // past the float rounding of the bound, printed with the digits that put it above (not as
        // 1000000, which reads as 1e+06)
        {"SetVelocity a float step past 1e6 m/s",
         [](World& w, Error& error) {
             w.box->SetVelocity({0, 1000000.5f, 0}, {0, 0, 0}, error);
             Error read;
             EXPECT_EQ(w.box->GetLinearVelocity(read)[1], 0);
         },
         "SetVelocity: the linear velocity (0, 1000000.5, 0) m/s has a magnitude of 1000000.5 m/s, above 1e+06 m/s"},
        {"a plane a float step past 1e6 m from its origin",
         [](World& w, Error& error) {
             RigidActorParams params;
             params.shape = w.context->CreatePlaneShape({0, 1, 0}, -1000000.5f, error);
             params.isStatic = true;
             EXPECT_EQ(w.scene->CreateRigidActor(params, error), nullptr);
         },
         "its shape reaches 1000000.5 m from its origin, beyond 1e+06 m"},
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
         "Unable to create dynamic rigid actor \"box\". Its mass, centre of mass, inertia (not given) come from the "
         "volume its shape's surface encloses, but it is open: the edge from node 4 to node 6 lies in triangle 0 "
         "alone."},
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
         // the floor counts the cells across the box; its 5 mm margin adds 50 of 0.1 mm each side
         "GridSdfParams::minGridResolution (2000, 2000, 2000) asks for 2100 x 2100 x 2100 cells, a billion or more"},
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

// A 0.2 m cube as an exporter writes it per face (24 vertices, for its normals or texture seams),
// each copy of a corner rounded differently in the last digit the text keeps (0.1 or 0.10000001).
std::string SeamSplitCubeObj() {
    std::string obj;
    int face = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side, ++face) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const int corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (const auto& c : corners) {
                float x[3];
                x[axis] = side ? 0.1f : -0.1f;
                x[u] = c[0] ? 0.1f : -0.1f;
                x[v] = c[1] ? 0.1f : -0.1f;
                // an ulp or two off, differently on each face
                for (float& value : x) value = std::nextafter(value, face % 2 ? 1.0f : -1.0f);
                obj += Format("v %.9g %.9g %.9g\n", double(x[0]), double(x[1]), double(x[2]));
            }
            const int b = 4 * face + 1;
            // (u, v, axis) is right-handed: counter-clockwise seen from +axis
            obj += side ? Format("f %d %d %d %d\n", b, b + 1, b + 2, b + 3) : Format("f %d %d %d %d\n", b, b + 3, b + 2, b + 1);
        }
    return obj;
}

// A UV sphere of radius `r` as modelling tools write it: each ring's first vertex written again
// at longitude 2 pi (its own float rounding), each pole once per segment. Its volume by the
// divergence theorem over the welded triangles, in double, goes to `volume`.
std::string UvSphereObj(float r, int rings, int segments, double& volume) {
    std::vector<std::array<float, 3>> x;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segments; ++j) {
            const float theta = 3.14159265f * float(i) / float(rings), phi = 6.28318531f * float(j) / float(segments);
            x.push_back({r * std::sin(theta) * std::cos(phi), r * std::cos(theta), r * std::sin(theta) * std::sin(phi)});
        }
    std::string obj;
    for (const auto& p : x) obj += Format("v %.9g %.9g %.9g\n", double(p[0]), double(p[1]), double(p[2]));
    const auto at = [&](int i, int j) { return i * (segments + 1) + j; };
    std::vector<std::array<int, 3>> triangles;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            // seen from outside, (down the meridian, against the parallel) runs counter-clockwise
            if (i > 0) triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
            if (i + 1 < rings) triangles.push_back({at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
        }
    volume = 0;
    for (const auto& t : triangles) {
        obj += Format("f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1);
        const auto& a = x[size_t(t[0])];
        const auto& b = x[size_t(t[1])];
        const auto& c = x[size_t(t[2])];
        volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
                   double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
                   double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
                  6;
    }
    return obj;
}

// A shape of the OBJ text `obj`, loaded as a user loads a file.
ShapeHandle ObjShape(World& w, const std::string& obj, Error& error) {
    ModelData model = model_utils::LoadFromBytes(Span<const char>(obj.data(), obj.size()), MeshFileType::Obj, error);
    return error.IsOK() ? w.context->CreateModelShape(model, error) : ShapeHandle{};
}

double UvSphereVolume() {
    double volume = 0;
    UvSphereObj(0.1f, 12, 16, volume);
    return volume;
}

// The 0.2 m cube with its top face (+y) cut in two at x = 0: the cut's ends lie on the edges of
// the faces at z = +-0.1, which are not cut (two T-junctions).
std::pair<std::vector<float>, std::vector<int>> TJunctionCube() {
    std::vector<float> x = CubeCorners(0.2f);
    x.insert(x.end(), {0, 0.1f, -0.1f, 0, 0.1f, 0.1f});  // nodes 8 and 9
    std::vector<int> triangles;
    for (size_t t = 0; t < 12; ++t) {
        const int* tri = &kCubeTriangles[3 * t];
        // the two triangles of the top face (bit 1 set on all three corners) are replaced
        if ((tri[0] & 2) && (tri[1] & 2) && (tri[2] & 2)) continue;
        triangles.insert(triangles.end(), tri, tri + 3);
    }
    // top corners 2 (-x,+y,-z), 3 (+x,+y,-z), 6 (-x,+y,+z), 7 (+x,+y,+z), wound to face +y
    triangles.insert(triangles.end(), {2, 6, 9, 2, 9, 8, 8, 9, 7, 8, 7, 3});
    return {x, triangles};
}

// How many of `warnings` say that a collider's surface is open.
int Unclosed(const std::vector<std::string>& warnings) {
    return int(std::count_if(warnings.begin(), warnings.end(), [](const std::string& text) {
        return text.find("The collider mesh is not topologically closed") != std::string::npos;
    }));
}

// The ends of each range and the surfaces that enclose a solid are taken: the body has the mass
// it was given (or density times volume) and falls freely.
TEST(RigidRefusals, TheBoundsAndClosedSurfacesAreTaken) {
    struct Case {
        const char* name;
        std::function<void(World&, RigidActorParams&, Error&)> edit;
        float mass;      // kg, the mass the body has
        // one warning: a tensor breaking only the triangle inequality, a coarse grid, or an open surface
        bool warns;
        // the surface is open: the grid and triangle colliders warn that it is "not topologically closed",
        // as they do for no surface the body takes as closed
        bool open = false;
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
        {"mass at density 1e-3, as written (8e-6 kg over 0.008 m^3)",
         [](World&, RigidActorParams& p, Error&) { p.mass = 8e-6f; }, 8e-6f, false},
        {"a slender body's tensor given rotated (moments 1e-8, 0.05, 0.05)",
         [](World&, RigidActorParams& p, Error&) {
             p.centerOfMass = NdArray<float, 3>{0, 0, 0};
             // about (1, 1, 0)/sqrt 2 and (1, -1, 0)/sqrt 2: the 1e-8 is below the float entries' rounding
             p.momentOfInertia = NdArray<float, 6>{0.025000005f, -0.024999995f, 0, 0.025000005f, 0, 0.05f};
         },
         8, false},
        {"all mass properties given over an open surface",
         [](World& w, RigidActorParams& p, Error& error) {
             std::vector<int> open = CubeTriangles();
             open.resize(33);
             p.shape = w.context->CreateTriMeshShape(CubeCorners(0.2f), open, error);
             p.mass = 8;
             p.centerOfMass = NdArray<float, 3>{0, 0, 0};
             p.momentOfInertia = NdArray<float, 6>{0.0533f, 0, 0, 0.0533f, 0, 0.0533f};
         },
         8, true, true},
        {"an OBJ cube written per face, its copies a rounding apart",
         [](World& w, RigidActorParams& p, Error& error) { p.shape = ObjShape(w, SeamSplitCubeObj(), error); }, 8,
         false},
        {"a cube whose top face meets its sides at T-junctions",
         [](World& w, RigidActorParams& p, Error& error) {
             const auto [x, triangles] = TJunctionCube();
             p.shape = w.context->CreateTriMeshShape(x, triangles, error);
         },
         8, false},
        {"an OBJ UV sphere with its seam and poles split",
         [](World& w, RigidActorParams& p, Error& error) {
             double volume = 0;
             p.shape = ObjShape(w, UvSphereObj(0.1f, 12, 16, volume), error);
             // inscribed in the sphere: a few per cent below its volume
             EXPECT_NEAR(volume, 4.0 / 3 * M_PI * 1e-3, 0.1 * 4.0 / 3 * M_PI * 1e-3);
         },
         float(1000 * UvSphereVolume()), false},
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
        const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
        EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u) << (warnings.empty() ? std::string() : warnings[0]);
        EXPECT_EQ(Unclosed(warnings), c.open ? 1 : 0);
        for (int i = 0; i < 10; ++i) w.scene->Step(0.01);
        // free fall for 0.1 s under 9.81 m/s^2 (within the step's implicit lag)
        EXPECT_NEAR(body->GetRootTransform().translation[1], -0.5f * 9.81f * 0.1f * 0.1f, 0.01f);
        // the triangle collider judges the surface as the grid's does
        World m;
        RigidActorParams onMesh = BoxWith(m, error);
        c.edit(m, onMesh, error);
        onMesh.colliderType = ColliderType::Mesh;
        ASSERT_NE(m.scene->CreateRigidActor(onMesh, error), nullptr) << error.message;
        EXPECT_EQ(Unclosed(log.Texts(LogChannel::Warning)), c.open ? 2 : 0);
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
    test::AppLog log;
    EXPECT_NE(w.scene->CreateRigidActor(wall, error), nullptr) << error.message;
    EXPECT_EQ(Unclosed(log.Texts(LogChannel::Warning)), 1);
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
