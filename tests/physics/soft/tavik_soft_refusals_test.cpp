// Values of deformable actors (soft, shell, rod) that would give a wrong answer, refused where they
// are given, and the values at the bounds accepted (the table's rule is `ExpectEachRefused`'s).
#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/context.h>
#include <tavik/experimental_rod_actor_params.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik/model_data.h>
#include <tavik/recentering_params.h>
#include <tavik/scene.h>
#include <tavik/soft_material_params.h>

#include <support/cube_mesh.h>
#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace tavik::tavik_soft_refusals_test {
namespace {

using test::Misuse;
using test::World;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// a 0.2 m cube cut into five tetrahedra, corner c having bit a set when + along axis a, 1 m up and
// 1 m aside of the falling box
constexpr int kCubeTets[5 * 4] = {1, 2, 4, 7, 0, 1, 2, 4, 3, 2, 1, 7, 5, 1, 4, 7, 6, 4, 2, 7};

// Makes a soft cube with `edit` applied to its parameters, runs `use` on it (null when refused),
// then removes the actor and the shape, so that the table sees nothing made.
void WithSoftCube(World& w, Error& error, const std::function<void(SoftActorParams&)>& edit,
                  const std::function<void(Actor*)>& use) {
    // Setup errors go here and not into the row's error, so a shape that fails to build cannot
    // pass for the expected refusal.
    Error made;
    SoftActorParams params;
    params.shape = w.context->CreateTetMeshShape(test::CubeCorners(0.2f), kCubeTets, made);
    ASSERT_TRUE(made.IsOK()) << made.message;
    params.worldFromLocal.translation = {1, 1, 0};
    // The edit runs last, so it can also replace the placement set just above, as the row with a
    // NaN placement does.
    edit(params);
    Actor* cube = w.scene->CreateSoftActor(params, error);
    // A fatal assertion inside this callback returns from the callback only, so the removal of the
    // actor and the shape below still runs.
    use(cube);
    if (cube != nullptr) {
        // This step also follows a refused setter, which shows that the actor still works after
        // the refusal. It started at a height of 1 m, so under gravity its root must end lower.
        w.scene->Step(0.01);  // the body steps on as well
        EXPECT_LT(cube->GetRootTransform().translation[1], 1.0f);
        w.scene->DestroyActor(cube->GetHandle());
    }
    // The shape is released on both paths, refused or made, and after the actor built from it is
    // gone.
    w.context->ReleaseShape(params.shape);
}

// Tests creation alone: the edited parameters either give an actor or null, as made says. The
// refusal itself is left in error for the table to compare.
void SoftCube(World& w, Error& error, const std::function<void(SoftActorParams&)>& edit, bool made) {
    WithSoftCube(w, error, edit, [made](Actor* cube) { EXPECT_EQ(cube != nullptr, made); });
}

// The same with an accepted cube on which `call` is made.
void OnSoftCube(World& w, Error& error, const std::function<void(Actor&, Error&)>& call) {
    // Creation reports here, so the row's error receives only what the call under test writes.
    Error made;
    WithSoftCube(w, made, [](SoftActorParams&) {}, [&](Actor* cube) {
        // Returns to WithSoftCube before the null pointer is dereferenced; cleanup still follows.
        ASSERT_NE(cube, nullptr) << made.message;
        call(*cube, error);
    });
}

// Shell counterpart of WithSoftCube, on the surface mesh of the same size of cube, centred at (-1,
// 1, 0). Creation writes to the row's error, so a refused material is seen there and call then
// receives null. The scene is not stepped here.
void OnShell(World& w, Error& error, const std::function<void(experimental::ShellMaterialParams&)>& edit,
             const std::function<void(Actor*, Error&)>& call) {
    Error made;
    experimental::ShellActorParams params;
    params.shape = test::CubeMesh(*w.context, 0.2f, made);
    params.worldFromLocal.translation = {-1, 1, 0};
    edit(params.material);
    Actor* shell = experimental::CreateShellActor(w.scene, params, error);
    call(shell, error);
    if (shell != nullptr) w.scene->DestroyActor(shell->GetHandle());
    w.context->ReleaseShape(params.shape);
}

// Rod counterpart of OnShell: three nodes at x = 0, 0.5 and 1 m, joined as 0-1 and 1-2 and moved
// by (0, 1, 1). Node 1 therefore rests at (0.5, 1, 1) in the world, which the rod rows use as its
// unchanged position.
void OnRod(World& w, Error& error, const std::function<void(experimental::RodMaterialParams&)>& edit,
           const std::function<void(Actor*, Error&)>& call) {
    Error made;
    MeshData polyline;
    polyline.nodesPerElement = 2;
    for (float v : {0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) polyline.coordinates.emplace_back(v);
    for (int32_t i : {0, 1, 1, 2}) polyline.connectivity.emplace_back(i);
    experimental::RodActorParams params;
    params.shape = w.context->CreateMeshShape(polyline, made);
    ASSERT_TRUE(made.IsOK()) << made.message;
    params.worldFromLocal.translation = {0, 1, 1};
    edit(params.material);
    Actor* rod = experimental::CreateRodActor(w.scene, params, error);
    call(rod, error);
    if (rod != nullptr) w.scene->DestroyActor(rod->GetHandle());
    w.context->ReleaseShape(params.shape);
}

// every node of the cube where `place` puts it, relative to its rest position
std::vector<float> Moved(const std::function<void(int node, float* p)>& place) {
    // Starts from the rest corners, and place edits the three coordinates of its node in place; a
    // coordinate it does not touch stays at rest. The result is in local coordinates, as
    // SetNodePositionsLocal takes them.
    std::vector<float> p = test::CubeCorners(0.2f);
    for (int n = 0; n < 8; ++n) place(n, p.data() + 3 * n);
    return p;
}

// the solver's one warning after a step far from its rest state or with a very stiff body
constexpr const char* kFarFromConvergence = "the Newton solve stopped far from convergence";

// node 2's DoFs, and node 2
constexpr int kDofs[] = {6, 7, 8};
// Soft and shell nodes have three DoFs each, so node n starts at 3n and DoFs 6, 7, 8 are x, y, z
// of node 2. Corner 2 has only bit 1 set, which puts it at (-0.1, 0.1, -0.1) locally and at (0.9,
// 1.1, -0.1) in the world for the soft cube.
constexpr int kNode2[] = {2};

// Conditions that are refused because a value is not finite or because a DoF would be held at two
// different values, with accepted neighbours of both. A row gives a name, the action and the
// expected message; a row without a message is an accepted case. Conflicts are looked for within
// one call and against conditions already held, whether those came as nodes or as DoFs.
std::vector<Misuse> BoundaryConditions() {
    return {
        {"a NaN boundary-condition value",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [&](Actor& cube, Error& e) {
                 // Only DoF 7 is bad, yet the list must stay empty: the finite values for DoFs 6
                 // and 8 are not added either.
                 const float values[] = {0, kNaN, 0};
                 cube.AddBoundaryConditionDofsWorld(kDofs, values, e);
                 EXPECT_TRUE(cube.GetBoundaryConditionDofs().empty());
             });
         },
         "Boundary condition value of DoF 7 is nan; values must be finite. Nothing is added."},
        {"an infinite permanent boundary-condition value",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [&](Actor& cube, Error& e) {
                 const float values[] = {kInf, 0, 0};
                 cube.AddPermanentBoundaryConditionDofsWorld(kDofs, values, e);
                 // Permanent conditions appear in this same list, so it would show one that had
                 // slipped through.
                 EXPECT_TRUE(cube.GetBoundaryConditionDofs().empty());
             });
         },
         "Boundary condition value of DoF 6 is inf"},
        {"a NaN node position",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [&](Actor& cube, Error& e) {
                 // The sign and spelling of a printed NaN differ between platforms, so the
                 // expected message stops before the value.
                 const float position[] = {0, 0, -kNaN};
                 cube.AddBoundaryConditionNodesWorld(kNode2, position, e);
             });
         },
         "Boundary condition position of node 2 (coordinate 2) is"},
        {"an infinite permanent node position",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [&](Actor& cube, Error& e) {
                 // The message names the coordinate within the node, 1 for y, and not the DoF
                 // number 7.
                 const float position[] = {0, -kInf, 0};
                 cube.AddPermanentBoundaryConditionNodesWorld(kNode2, position, e);
             });
         },
         "Boundary condition position of node 2 (coordinate 1) is -inf; positions must be finite."},
        {"a finite node position (node 2 where it is)",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [&](Actor& cube, Error& e) {
                 const float position[] = {0.9f, 1.1f, -0.1f};
                 cube.AddBoundaryConditionNodesWorld(kNode2, position, e);
                 // One node adds one condition for each coordinate, hence 3.
                 EXPECT_EQ(cube.GetBoundaryConditionDofs().size(), 3u);
             });
         }},
        {"a NaN shell node position",
         [](World& w, Error& error) {
             OnShell(w, error, [](auto&) {}, [](Actor* shell, Error& e) {
                 ASSERT_NE(shell, nullptr) << e.message;
                 const float position[] = {kNaN, 0, 0};
                 shell->AddBoundaryConditionNodesWorld(kNode2, position, e);
             });
         },
         "Boundary condition position of node 2 (coordinate 0) is nan"},
        {"a NaN rod displacement",
         [](World& w, Error& error) {
             OnRod(w, error, [](auto&) {}, [](Actor* rod, Error& e) {
                 ASSERT_NE(rod, nullptr) << e.message;
                 // DoFs 4, 5 and 6 are x, y and z of the rod's node 1, so its nodes are not spaced
                 // three DoFs apart like those of the cube.
                 const int rodDofs[] = {4, 5, 6};
                 const float values[] = {0.5f, kNaN, 0};
                 rod->AddBoundaryConditionDofsWorld(rodDofs, values, e);
             });
         },
         "Boundary condition value of DoF 5 is nan"},
        {"node 2 fixed at two places in one call",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [&](Actor& cube, Error& e) {
                 // The two entries agree in x and z and differ only in y, 1.1 against 1.3. The
                 // first entry is valid by itself, but the whole call is refused and it is not
                 // added.
                 const int twice[] = {2, 2};
                 const float positions[] = {0.9f, 1.1f, -0.1f, 0.9f, 1.3f, -0.1f};
                 cube.AddBoundaryConditionNodesWorld(twice, positions, e);
                 EXPECT_TRUE(cube.GetBoundaryConditionDofs().empty());
             });
         },
         "Boundary conditions would fix node 2 (coordinate 1) at two values: 1.3, and 1.1 earlier in this call."},
        {"node 2 fixed where a permanent condition holds it elsewhere",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [&](Actor& cube, Error& e) {
                 const float here[] = {0.9f, 1.1f, -0.1f}, there[] = {0.9f, 1.1f, 0.5f};
                 // The permanent condition has its own error, so a failure to set it up is not
                 // mistaken for the conflict.
                 Error first;
                 cube.AddPermanentBoundaryConditionNodesWorld(kNode2, here, first);
                 ASSERT_TRUE(first.IsOK()) << first.message;
                 // Clearing leaves permanent conditions in place. The three DoFs counted at the
                 // end are theirs, and they are what the next call conflicts with, at z = 0.5
                 // against -0.1.
                 cube.ClearBoundaryConditions();
                 // The held condition was given by node and the new one by DoF; both are compared
                 // as values of the same DoFs.
                 cube.AddBoundaryConditionDofsWorld(kDofs, there, e);
                 EXPECT_EQ(cube.GetBoundaryConditionDofs().size(), 3u);
             });
         },
         "Boundary conditions would fix node 2 (coordinate 2) at two values: 0.5, and -0.1 by a condition already "
         "held."},
        // a little past the rounding within which two values are one: printed apart, not as 1.1 twice
        {"node 2 fixed where a condition holds it 2.5e-6 m away",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [&](Actor& cube, Error& e) {
                 // Floats near 1.1 are about 1.2e-7 apart, so this offset is some 21 steps, more
                 // than rounding can explain. Six significant digits would print both values as
                 // 1.1.
                 const float here[] = {0.9f, 1.1f, -0.1f}, there[] = {0.9f, 1.1000025f, -0.1f};
                 cube.AddBoundaryConditionNodesWorld(kNode2, here, e);
                 cube.AddBoundaryConditionNodesWorld(kNode2, there, e);
                 // The first condition stays when the second is refused: 3, not 0 and not 6.
                 EXPECT_EQ(cube.GetBoundaryConditionDofs().size(), 3u);
             });
         },
         "Boundary conditions would fix node 2 (coordinate 1) at two values: 1.1000025, and 1.1 by a condition already "
         "held."},
        {"node 2 fixed twice at one place",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [&](Actor& cube, Error& e) {
                 const float here[] = {0.9f, 1.1f, -0.1f};
                 cube.AddBoundaryConditionNodesWorld(kNode2, here, e);
                 cube.AddBoundaryConditionDofsWorld(kDofs, here, e);
                 // Equal values are no conflict, but they are not merged either: 3 conditions by
                 // node and 3 by DoF make 6.
                 EXPECT_EQ(cube.GetBoundaryConditionDofs().size(), 6u);
             });
         }},
        {"a shell node fixed at two places",
         [](World& w, Error& error) {
             OnShell(w, error, [](auto&) {}, [](Actor* shell, Error& e) {
                 ASSERT_NE(shell, nullptr) << e.message;
                 // Node 2 of the shell rests at (-1.1, 1.1, -0.1); only y differs between the two
                 // places.
                 const float here[] = {-1.1f, 1.1f, -0.1f}, there[] = {-1.1f, 1.0f, -0.1f};
                 shell->AddBoundaryConditionNodesWorld(kNode2, here, e);
                 shell->AddBoundaryConditionNodesWorld(kNode2, there, e);
             });
         },
         "Boundary conditions would fix node 2 (coordinate 1) at two values: 1, and 1.1 by a condition already held."},
        {"a rod node fixed at two places",
         [](World& w, Error& error) {
             OnRod(w, error, [](auto&) {}, [](Actor* rod, Error& e) {
                 ASSERT_NE(rod, nullptr) << e.message;
                 // The same three DoFs twice in one call. DoFs 4 and 5 get 0.5 and 1 both times,
                 // so the message must name DoF 6, with 2 against 1.
                 const int rodDofs[] = {4, 5, 6, 4, 5, 6};
                 const float values[] = {0.5f, 1, 1, 0.5f, 1, 2};
                 rod->AddBoundaryConditionDofsWorld(rodDofs, values, e);
             });
         },
         "Boundary conditions would fix node 1 (DoF 6 of the rod) at two values: 2, and 1 earlier in this call."},
        {"a rigid DoF fixed at two values",
         [](World& w, Error& error) {
             // The rigid box follows the same rule, but its message gives the bare DoF with no
             // node or coordinate.
             const int x[] = {0};
             const float zero[] = {0}, one[] = {1};
             Error first;
             w.box->AddBoundaryConditionDofsWorld(x, zero, first);
             ASSERT_TRUE(first.IsOK()) << first.message;
             w.box->AddBoundaryConditionDofsWorld(x, one, error);
         },
         "Boundary conditions would fix DoF 0 at two values: 1, and 0 by a condition already held."},
        {"a NaN rigid translation",
         [](World& w, Error& error) {
             const int rigidDofs[] = {1};
             const float values[] = {kNaN};
             w.box->AddBoundaryConditionDofsWorld(rigidDofs, values, error);
         },
         "Boundary condition value of DoF 1 is nan"},
    };
}

// Node positions and displacements go through one check: an element left with no volume or area is
// refused, while a merely thin one is accepted. Displacements are judged by the positions they
// lead to, so their message speaks of node positions too.
std::vector<Misuse> NodeSetters() {
    return {
        {"every node at one point",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [](Actor& cube, Error& e) {
                 // Tetrahedron 0 joins corners 1, 2, 4 and 7, whose rest volume is a third of the
                 // cube: 0.008 / 3 = 0.00266667 m^3.
                 cube.SetNodePositionsLocal(Moved([](int, float* p) { p[0] = p[1] = p[2] = 0.1f; }), e);
                 Error read;
                 const Span<const float> u = cube.GetDisplacements(read);
                 // A refused call leaves the cube at rest, with every displacement still zero.
                 EXPECT_TRUE(std::all_of(u.begin(), u.end(), [](float v) { return v == 0; }));
             });
         },
         "The node positions would make tetrahedron 0 flat (volume 0 m^3, 0.00266667 m^3 at rest)."},
        {"displacements that flatten the cube",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [](Actor& cube, Error& e) {
                 std::vector<float> u(24, 0.0f);
                 // Bit 1 of n marks the upper corners 2, 3, 6 and 7. Moving them down by the full
                 // 0.2 m edge puts them on the lower face, from 0.1 to -0.1 in y.
                 for (int n = 0; n < 8; ++n) u[size_t(3 * n + 1)] = (n >> 1 & 1) ? -0.2f : 0.0f;
                 cube.SetDisplacements(u, e);
             });
         },
         "The node positions would make tetrahedron 0 flat"},
        {"the cube squeezed to a thousandth of its height",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [](Actor& cube, Error& e) {
                 // The height becomes 0.0002 m and each volume a thousandth of its rest value,
                 // which is small but not zero, so the call succeeds. The warning expected by this
                 // row comes from the step that WithSoftCube takes afterwards.
                 cube.SetNodePositionsLocal(Moved([](int, float* p) { p[1] *= 1e-3f; }), e);
             });
         },
         nullptr, kFarFromConvergence},
        {"a shell folded flat onto one line",
         [](World& w, Error& error) {
             OnShell(w, error, [](auto&) {}, [](Actor* shell, Error& e) {
                 ASSERT_NE(shell, nullptr) << e.message;
                 // With y and z at zero, all nodes lie on the x axis and no triangle keeps an
                 // area; the first one is named.
                 shell->SetNodePositionsLocal(Moved([](int, float* p) { p[1] = p[2] = 0; }), e);
             });
         },
         "The node positions would make triangle 0 degenerate (area 0 m^2)."},
    };
}

// Soft actor parameters, refused or accepted at creation or when set later. Stiffness is bounded
// through lambda + 2 mu and not through Young's modulus alone, and density through the mass it
// gives this mesh, so a single field can be modest and still be refused in combination.
std::vector<Misuse> SoftParams() {
    // Turns an edit into a row's action. The edit is captured by value because the returned
    // function runs later, after this call has ended.
    const auto refused = [](std::function<void(SoftActorParams&)> edit) {
        return [edit](World& w, Error& error) { SoftCube(w, error, edit, false); };
    };
    const auto made = [](std::function<void(SoftActorParams&)> edit) {
        return [edit](World& w, Error& error) { SoftCube(w, error, edit, true); };
    };
    // In terms of E and nu, lambda + 2 mu = E (1 - nu) / ((1 + nu)(1 - 2 nu)). At nu = 0.45 the
    // factor is 0.55 / (1.45 * 0.1) = 3.7931, so 1e30 Pa is far above the bound of 1e14 Pa and
    // 1e11 Pa, giving 3.8e11, is below it.
    return {
        {"Young's modulus 1e30 Pa", refused([](SoftActorParams& p) { p.material.neoHookean.youngsModulus = 1e30f; }),
         "Invalid material params: Young's modulus (1e+30 Pa) with Poisson ratio 0.45 gives lambda + 2 mu = "
         "3.7931e+30 Pa, above 1e+14 Pa"},
        // taken, and the stiff cube's steps converge
        {"Young's modulus 1e11 Pa", made([](SoftActorParams& p) { p.material.neoHookean.youngsModulus = 1e11f; })},
        {"St. Venant-Kirchhoff modulus 1e18 Pa",
         refused([](SoftActorParams& p) {
             // The type must be switched as well, since the modulus is taken from the member that
             // belongs to the selected type. At nu = 0.3 the factor is 0.7 / (1.3 * 0.4) =
             // 1.34615.
             p.material.type = SoftMaterialType::StVenantKirchhoff;
             p.material.stVenantKirchhoff.youngsModulus = 1e18f;
             p.material.stVenantKirchhoff.poissonRatio = 0.3f;
         }),
         "Young's modulus (1e+18 Pa) with Poisson ratio 0.3 gives lambda + 2 mu = 1.34615e+18 Pa, above 1e+14 Pa"},
        {"a modest modulus made incompressible past the bound",
         refused([](SoftActorParams& p) {
             // At nu = 0.45 this modulus would give 3.8e13 Pa and pass. The float nearest to
             // 0.4999999 is about 8.94e-8 below 0.5, so 1 - 2 nu is 1.79e-7 and the factor grows
             // to 1.86e6.
             p.material.neoHookean.youngsModulus = 1e13f;
             p.material.neoHookean.poissonRatio = 0.4999999f;
         }),
         "Young's modulus (1e+13 Pa) with Poisson ratio 0.4999999 gives lambda + 2 mu = 1.86414e+19 Pa"},
        {"linear elastic NaN modulus",
         refused([](SoftActorParams& p) {
             p.material.type = SoftMaterialType::LinearElastic;
             // NaN fails every ordered comparison, so a test for E <= 0 would let it through; it
             // has to be refused as not positive.
             p.material.linearElastic.youngsModulus = kNaN;
         }),
         "Invalid material params: Young's modulus must be positive."},
        {"ARAP stiffness 1e20 Pa",
         refused([](SoftActorParams& p) {
             // ARAP has a single stiffness, which is compared with the bound directly, without a
             // Poisson factor.
             p.material.type = SoftMaterialType::Arap;
             p.material.arap.stiffness = 1e20f;
         }),
         "ARAP stiffness (1e+20 Pa) is above 1e+14 Pa"},
        {"shape-targeting stiffness 1e19 Pa",
         refused([](SoftActorParams& p) {
             p.material.type = SoftMaterialType::ActiveShapeTargetingArap;
             p.material.activeShapeTargetingArap.stiffness = 1e19f;
         }),
         "ARAP stiffness (1e+19 Pa)"},
        {"active fibre alpha 1e30 Pa",
         refused([](SoftActorParams& p) {
             p.material.type = SoftMaterialType::ActiveNeoHookean;
             // The modulus keeps its default, so only the fibre term can cause this refusal.
             p.material.activeNeoHookean.activeAnisotropic.alpha = 1e30f;
         }),
         "aniso alpha (1e+30 Pa) is above 1e+14 Pa"},
        {"Poisson ratio 0.5", refused([](SoftActorParams& p) { p.material.neoHookean.poissonRatio = 0.5f; }),
         "Invalid material params: Poisson ratio must be in (-1, 0.5)."},
        {"Poisson ratio just below 0.5",
         made([](SoftActorParams& p) { p.material.neoHookean.poissonRatio = 0.49f; })},
        {"NaN density", refused([](SoftActorParams& p) { p.material.density = kNaN; }),
         "Invalid material params: Density must be positive and finite."},
        {"density 1e15 kg/m^3 (a 8e12 kg cube)", refused([](SoftActorParams& p) { p.material.density = 1e15f; }),
         "Soft actor \"\": its mass (8e+12 kg, density 1e+15 kg/m^3 times volume 0.008 m^3) would be above 1e+12 kg"},
        {"density just below the mass bound", made([](SoftActorParams& p) { p.material.density = 1.2e14f; })},
        {"a density set later at 1e30 kg/m^3",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [](Actor& cube, Error& e) {
                 // The cube's volume is 0.2^3 = 0.008 m^3, so 1e30 kg/m^3 gives 8e27 kg. By the
                 // same product, the accepted 1.2e14 gives 9.6e11 kg, just under the bound of
                 // 1e12.
                 cube.SetDensity(1e30f, e);
                 Error read;
                 // The density from creation, 1000 kg/m^3, must survive the refusal.
                 EXPECT_EQ(cube.GetDensity(read), 1000.0f);
             });
         },
         "its mass (8e+27 kg, density 1e+30 kg/m^3 times volume 0.008 m^3) would be above 1e+12 kg"},
        {"a material set later with density 1e20 kg/m^3",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [](Actor& cube, Error& e) {
                 // Reads the current material and changes one field, so that the density is the
                 // only possible reason for the refusal.
                 SoftMaterialParams material = cube.GetSoftMaterialParams(e);
                 material.density = 1e20f;
                 cube.SetSoftMaterialParams(material, e);
             });
         },
         "its mass (8e+17 kg"},
        {"negative mass damping", refused([](SoftActorParams& p) { p.material.massDampingCoefficient = -1; }),
         "massDampingCoefficient must be finite and non-negative."},
        {"infinite stiffness damping",
         refused([](SoftActorParams& p) { p.material.stiffnessDampingCoefficient = kInf; }),
         "stiffnessDampingCoefficient must be finite and non-negative."},
        {"a tetrahedral mesh with a node no element uses",
         [](World& w, Error& error) {
             Error made;
             std::vector<float> nodes = test::CubeCorners(0.2f);
             // Appends node 8, which no entry of kCubeTets refers to.
             nodes.insert(nodes.end(), {0.5f, 0.5f, 0.5f});
             SoftActorParams params;
             params.name = "orphan";
             params.shape = w.context->CreateTetMeshShape(nodes, kCubeTets, made);
             // The shape itself is accepted; the unused node is refused only when an actor is made
             // from it.
             ASSERT_TRUE(made.IsOK()) << made.message;
             EXPECT_EQ(w.scene->CreateSoftActor(params, error), nullptr);
             w.context->ReleaseShape(params.shape);
         },
         "Cannot create soft actor \"orphan\": node 8 of its mesh (9 nodes) belongs to no tetrahedron, so nothing "
         "gives it mass or stiffness and the step's matrix is singular. Remove the node from the mesh"},
        {"a shell mesh with a node no triangle uses",
         [](World& w, Error& error) {
             Error made;
             std::vector<float> nodes = test::CubeCorners(0.2f);
             // The shell gets the same unused node 8, here with the cube's triangles, so the
             // message speaks of triangles.
             nodes.insert(nodes.end(), {0.5f, 0.5f, 0.5f});
             experimental::ShellActorParams params;
             params.name = "orphan";
             params.shape = w.context->CreateTriMeshShape(nodes, test::kCubeTriangles, made);
             ASSERT_TRUE(made.IsOK()) << made.message;
             EXPECT_EQ(experimental::CreateShellActor(w.scene, params, error), nullptr);
             w.context->ReleaseShape(params.shape);
         },
         "Cannot create shell actor \"orphan\": node 8 of its mesh (9 nodes) belongs to no triangle"},
        {"boundary element type 6",
         refused([](SoftActorParams& p) { p.boundaryElementType = ActorBoundaryElementType(6); }),
         "SoftActorParams::boundaryElementType 6 is not an ActorBoundaryElementType (0 to 5)."},
        {"a NaN placement",
         refused([](SoftActorParams& p) { p.worldFromLocal.translation[2] = kNaN; }), "SoftActorParams.worldFromLocal"},
        {"the modulus set later at 1e30 Pa",
         [](World& w, Error& error) {
             OnSoftCube(w, error, [](Actor& cube, Error& e) {
                 SoftMaterialParams material = cube.GetSoftMaterialParams(e);
                 material.neoHookean.youngsModulus = 1e30f;
                 cube.SetSoftMaterialParams(material, e);
                 Error read;
                 // The modulus in force before the call, 1e5 Pa, is still there: a refused
                 // material is not partly applied.
                 EXPECT_EQ(cube.GetSoftMaterialParams(read).neoHookean.youngsModulus, 100000.0f);
             });
         },
         "Young's modulus (1e+30 Pa) with Poisson ratio 0.45 gives"},
    };
}

// Epsilons for recentering must be finite and not negative; zero is the lowest value accepted.
std::vector<Misuse> Recentering() {
    // The arguments are a rotation in degrees and a translation in metres, both captured by value
    // for the later run.
    const auto set = [](float rotation, float translation) {
        return [rotation, translation](World& w, Error& error) {
            OnSoftCube(w, error, [&](Actor& cube, Error& e) {
                cube.SetRecenteringParams(RecenteringParams{true, rotation, translation}, e);
                // Checked only for refused rows: the old value 0 must remain. In the row with
                // rotation 1 and an infinite translation, the rotation is valid by itself, so
                // reading 0 and not 1 shows that the parameters are refused as a whole.
                if (!e.IsOK()) EXPECT_EQ(cube.GetRecenteringParams().rotationEpsilonDeg, 0.0f);
            });
        };
    };
    // Three refusals, covering NaN, a negative value and infinity, then two accepted rows, one
    // with a rotation of zero and one with a translation of zero.
    return {
        {"a NaN rotation epsilon", set(kNaN, 0),
         "RecenteringParams::rotationEpsilonDeg (deg) is nan; it must be finite and not negative. Nothing is changed."},
        {"a negative translation epsilon", set(0, -1e-3f), "RecenteringParams::translationEpsilon (m) is -0.001"},
        {"an infinite translation epsilon", set(1, kInf), "translationEpsilon (m) is inf"},
        {"epsilons of zero and above", set(0, 0.01f)},
        {"a large rotation epsilon", set(180, 0)},
    };
}

// Shell and rod materials checked at creation. Each row edits one field of the defaults, and the
// two rows that edit nothing show that the defaults are accepted, so a refusal is due to the
// edited field.
std::vector<Misuse> ShellAndRodMaterials() {
    const auto shell = [](std::function<void(experimental::ShellMaterialParams&)> edit, bool made) {
        return [edit, made](World& w, Error& error) {
            // The callback ignores its error argument because that is the row's own error, which
            // creation has already written.
            OnShell(w, error, edit, [made](Actor* a, Error&) { EXPECT_EQ(a != nullptr, made); });
        };
    };
    const auto rod = [](std::function<void(experimental::RodMaterialParams&)> edit, bool made) {
        return [edit, made](World& w, Error& error) {
            OnRod(w, error, edit, [made](Actor* a, Error&) { EXPECT_EQ(a != nullptr, made); });
        };
    };
    // The edits take auto&, so the same form serves both material types; the type is fixed when
    // the lambda becomes the std::function that shell or rod expects.
    return {
        {"a NaN shell bending modulus", shell([](auto& m) { m.bendingAlpha = kNaN; }, false),
         "Invalid shell material params: All fields must be finite."},
        {"a shell of zero density", shell([](auto& m) { m.density = 0; }, false),
         "Invalid shell material params: density must be positive."},
        {"a negative shell damping", shell([](auto& m) { m.stiffnessDampingCoefficient = -1; }, false),
         "stiffnessDampingCoefficient must be non-negative."},
        {"a shell at the defaults", shell([](auto&) {}, true)},
        {"a rod of NaN density", rod([](auto& m) { m.linearDensity = kNaN; }, false), "Invalid linear density"},
        {"a rod of zero axial stiffness", rod([](auto& m) { m.axialStiffness = 0; }, false), "Invalid axial stiffness"},
        {"a rod at the defaults", rod([](auto&) {}, true)},
    };
}

// The table also covers conflicting values and conditions on the shell, the rod and the rigid box.
TEST(SoftRefusals, BoundaryConditionsRefuseNonFiniteValues) { test::ExpectEachRefused(BoundaryConditions()); }

// Flat elements are the refused rows; the squeezed cube in the same table is accepted with a
// warning.
TEST(SoftRefusals, NodeSettersRefuseFlatElements) { test::ExpectEachRefused(NodeSetters()); }

// Every soft material is defined for inverted elements and a step can end with some: a state
// holding them is taken, read back as written, and a state the library reached is written back.
TEST(SoftRefusals, InvertedElementsAreTakenAndAReachedStateIsWrittenBack) {
    World w;
    Error error;
    OnSoftCube(w, error, [&w](Actor& cube, Error& e) {
        // corner 0 moved to the cube's centre, past the face (1, 2, 4) of the one tetrahedron it
        // belongs to: that tetrahedron turns inside out at half its volume
        std::vector<float> inverted(24, 0.0f);
        // Corner 0 goes from (-0.1, -0.1, -0.1) to the origin. The face (1, 2, 4) lies where x + y
        // + z = -0.1, so the corner's sum changes from -0.3 to 0: from 0.2 before the face to 0.1
        // past it, which gives half the volume with the opposite sign.
        for (int a = 0; a < 3; ++a) inverted[size_t(a)] = 0.1f;
        cube.SetDisplacements(inverted, e);
        ASSERT_TRUE(e.IsOK()) << e.message;
        Error read;
        const Span<const float> back = cube.GetDisplacements(read);
        // Exact comparison: the displacements must come back unchanged, with no correction or
        // rounding.
        EXPECT_TRUE(std::equal(back.begin(), back.end(), inverted.begin(), inverted.end()));
        // the whole cube mirrored: every tetrahedron inverted
        cube.SetNodePositionsLocal(Moved([](int, float* p) { p[0] = -p[0]; }), e);
        // Mirroring keeps the size of each volume and flips its sign, so none is flat and the call
        // must succeed.
        ASSERT_TRUE(e.IsOK()) << e.message;

        // Replaces the mirrored state, so that the steps start with a single inverted tetrahedron.
        cube.SetDisplacements(inverted, e);
        for (int k = 0; k < 3; ++k) w.scene->Step(0.01);
        const Span<const float> reached = cube.GetDisplacements(read);
        ASSERT_TRUE(read.IsOK()) << read.message;
        // A span only views its data, so the values are copied before the next call writes
        // displacements; otherwise the last comparison could compare the new state with itself.
        const std::vector<float> state(reached.begin(), reached.end());
        EXPECT_TRUE(std::all_of(state.begin(), state.end(), [](float v) { return std::isfinite(v); }));
        // A state the solver produced has to pass the setter's check, so that it can be saved and
        // restored.
        cube.SetDisplacements(state, e);
        ASSERT_TRUE(e.IsOK()) << e.message;
        const Span<const float> again = cube.GetDisplacements(read);
        EXPECT_TRUE(std::equal(again.begin(), again.end(), state.begin(), state.end()));
    });
    // The callback's e is this same object, so the test also ends without an error left by its
    // calls.
    EXPECT_TRUE(error.IsOK()) << error.message;
}

// Includes the rows that change density, material or modulus on a cube already made.
TEST(SoftRefusals, SoftActorParamsAndMaterials) { test::ExpectEachRefused(SoftParams()); }

TEST(SoftRefusals, RecenteringEpsilons) { test::ExpectEachRefused(Recentering()); }

TEST(SoftRefusals, ShellAndRodMaterials) { test::ExpectEachRefused(ShellAndRodMaterials()); }

}  // namespace
}  // namespace tavik::tavik_soft_refusals_test
