// How the default Newton budget (nonLinearSolver.maxIter 4) serves typical scenes: for each scene
// the steps ending Converged, Stopped and NotConverged, the Newton iterations per step (mean and
// largest), the time per step on the calling thread, and the largest difference of the final
// state from the same scene solved with maxIter 50 (rigid bodies: centre and rotation vector;
// deformable bodies: their DoFs). The reference with maxIter 50 is the peer of each ratio line:
// time per step at the defaults over the time at maxIter 50, each the best of three runs.
//   newton_budget_bench [name...]   only the scenes whose names contain one of the words
#include "cube_obj.h"
#include "ratio_line.h"

#include <tavik/actor.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/experimental_rod_actor_params.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik/polyline_shape.h>
#include <tavik/scene.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace tavik;
using V3 = NdArray<float, 3>;

struct World {
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("newton budget");
    std::vector<Actor*> bodies;
    World() = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World() { DestroyContext(context); }

    void Plane(const V3& n) {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape(n, 0, error);
        scene->CreateRigidActor(ground, error);
    }
    ShapeHandle Box(float sx, float sy, float sz) {
        float corners[24];
        for (int c = 0; c < 8; ++c) {
            corners[3 * c + 0] = (c & 1) ? sx / 2 : -sx / 2;
            corners[3 * c + 1] = (c & 2) ? sy / 2 : -sy / 2;
            corners[3 * c + 2] = (c & 4) ? sz / 2 : -sz / 2;
        }
        const int triangles[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                   2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
        Error error;
        return context->CreateTriMeshShape(corners, triangles, error);
    }
    Actor* Rigid(RigidActorParams params) {
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        if (actor != nullptr) bodies.push_back(actor);
        return actor;
    }
};

Quaternion RotationZ(double angle) {
    return {0, 0, float(std::sin(angle / 2)), float(std::cos(angle / 2))};
}

// A column of 0.1 x 1 x 0.1 m in 2k x 20k x 2k cells of six tetrahedra, E 1e7 Pa, its base held.
void SoftColumn(World& w, int k, SoftMaterialType type) {
    const int nx = 2 * k, ny = 20 * k, nz = 2 * k;
    std::vector<float> nodes;
    for (int c = 0; c <= nz; ++c)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                nodes.insert(nodes.end(),
                             {0.1f * (float(i) / nx - 0.5f), float(j) / ny, 0.1f * (float(c) / nz - 0.5f)});
    const auto node = [&](int i, int j, int c) { return i + (nx + 1) * (j + (ny + 1) * c); };
    const int paths[6][2] = {{1, 3}, {3, 2}, {2, 6}, {6, 4}, {4, 5}, {5, 1}};
    std::vector<int> tets;
    for (int c = 0; c < nz; ++c)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const auto corner = [&](int q) { return node(i + (q & 1), j + (q >> 1 & 1), c + (q >> 2 & 1)); };
                for (const auto& p : paths) tets.insert(tets.end(), {corner(0), corner(p[0]), corner(p[1]), corner(7)});
            }
    Error error;
    SoftActorParams params;
    params.shape = w.context->CreateTetMeshShape(nodes, tets, error);
    params.material.type = type;
    params.material.linearElastic = {1e7f, 0.3f};
    params.material.neoHookean.youngsModulus = 1e7f;
    params.material.neoHookean.poissonRatio = 0.3f;
    params.material.stVenantKirchhoff.youngsModulus = 1e7f;
    params.material.stVenantKirchhoff.poissonRatio = 0.3f;
    params.material.density = 1000;
    Actor* actor = w.scene->CreateSoftActor(params, error);
    if (actor == nullptr) return;
    std::vector<int32_t> base;
    std::vector<float> positions;
    for (int i = 0; i < int(nodes.size() / 3); ++i)
        if (nodes[size_t(3 * i + 1)] == 0.0f) {
            base.push_back(i);
            positions.insert(positions.end(), {nodes[size_t(3 * i)], 0.0f, nodes[size_t(3 * i + 2)]});
        }
    actor->AddBoundaryConditionNodesWorld(base, positions, error);
    w.bodies.push_back(actor);
}

// A 1 m square plate of 8 x 8 cells, 1 cm of a 1e8 Pa solid, its edges held, under its weight.
void ShellPlate(World& w) {
    const int n = 8;
    std::vector<float> nodes;
    std::vector<int> triangles;
    for (int k = 0; k <= n; ++k)
        for (int i = 0; i <= n; ++i) nodes.insert(nodes.end(), {float(i) / n, 0, float(k) / n});
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i) {
            const int a = i + (n + 1) * k, b = a + 1, c = a + n + 1, d = c + 1;
            triangles.insert(triangles.end(), {a, c, b, b, c, d});
        }
    Error error;
    experimental::ShellActorParams params;
    params.shape = w.context->CreateTriMeshShape(nodes, triangles, error);
    params.material = experimental::ShellMaterialParamsFrom3dIsotropic(1e8f, 0.3f, 1000, 0.01f, error);
    Actor* actor = experimental::CreateShellActor(w.scene, params, error);
    if (actor == nullptr) return;
    std::vector<int32_t> edge;
    std::vector<float> positions;
    for (int k = 0; k <= n; ++k)
        for (int i = 0; i <= n; ++i)
            if (i == 0 || k == 0 || i == n || k == n) {
                const int id = i + (n + 1) * k;
                edge.push_back(id);
                positions.insert(positions.end(), nodes.begin() + 3 * id, nodes.begin() + 3 * id + 3);
            }
    actor->AddBoundaryConditionNodesWorld(edge, positions, error);
    w.bodies.push_back(actor);
}

// A 1 m clamped rod of 20 elements under its weight.
void ClampedRod(World& w) {
    std::vector<V3> line;
    for (int i = 0; i <= 20; ++i) line.push_back({float(i) / 20, 0, 0});
    Error error;
    experimental::RodActorParams params;
    params.shape = experimental::CreatePolylineShape(w.context, line, {}, false, error);
    params.worldFromLocal.translation = {0, 1.2f, 0};
    params.material.flexuralStiffness = {10.0f, 10.0f};
    params.material.massDampingCoefficient = 5.0f;
    Actor* actor = experimental::CreateRodActor(w.scene, params, error);
    if (actor == nullptr) return;
    const int32_t dofs[6] = {0, 1, 2, 4, 5, 6};
    const float held[6] = {0, 1.2f, 0, 0.05f, 1.2f, 0};
    actor->AddBoundaryConditionDofsWorld(dofs, held, error);
    w.bodies.push_back(actor);
}

// A 1 kg cube of 0.1 m pinned 0.5 m from its centre, released horizontal.
void Pendulum(World& w) {
    RigidActorParams link;
    link.shape = w.Box(0.1f, 0.1f, 0.1f);
    link.mass = 1.0f;
    link.worldFromLocal.translation = {0.5f, 2, 0};
    Actor* actor = w.Rigid(link);
    Error error;
    RigidPivotPositionConstraintParams pin;
    pin.actor = actor->GetHandle();
    pin.localPosition = {-0.5f, 0, 0};
    pin.targetPosition = {0, 2, 0};
    w.scene->CreateRigidPivotPositionConstraint(pin, error);
}

// n cubes joined by stiff spherical joints, the first pinned, released from horizontal.
void Chain(World& w, int n) {
    Error error;
    w.scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    const ShapeHandle cube = w.Box(0.1f, 0.1f, 0.1f);
    std::vector<Actor*> links;
    for (int i = 0; i < n; ++i) {
        RigidActorParams link;
        link.layer = "chain";
        link.shape = cube;
        link.mass = 1.0f;
        link.worldFromLocal.translation = {0.2f * float(i), 10, 0};
        links.push_back(w.Rigid(link));
    }
    RigidPivotPositionConstraintParams pin;
    pin.actor = links[0]->GetHandle();
    pin.localPosition = {-0.1f, 0, 0};
    pin.targetPosition = {-0.1f, 10, 0};
    w.scene->CreateRigidPivotPositionConstraint(pin, error);
    for (int i = 0; i + 1 < n; ++i) {
        RigidSphericalJointConstraintParams joint;
        joint.actorA = links[size_t(i)]->GetHandle();
        joint.actorB = links[size_t(i) + 1]->GetHandle();
        joint.localPosA = {0.1f, 0, 0};
        joint.localPosB = {-0.1f, 0, 0};
        w.scene->CreateRigidSphericalJointConstraint(joint, error);
    }
}

// Five 0.2 m boxes of 600 kg/m^3 stacked 1 mm apart on the plane.
void Stack(World& w) {
    w.Plane({0, 1, 0});
    RigidActorParams box;
    box.shape = w.Box(0.2f, 0.2f, 0.2f);
    box.density = 600;
    for (int i = 0; i < 5; ++i) {
        box.worldFromLocal.translation = {0, 0.1f + 0.201f * float(i) + 0.001f, 0};
        w.Rigid(box);
    }
}

// n boxes of 0.2 x 0.3 x 0.4 m dropped from 0.3 m onto the plane, 1 m apart (the contact settle bench).
void Settle(World& w, int n) {
    w.Plane({0, 1, 0});
    Error error;
    const std::string path = WriteCubeObj("tavik_newton_budget_cube_" + std::to_string(getpid()) + ".obj");
    const ShapeHandle shape = w.context->LoadShapeFromFile(path, {0.2f, 0.3f, 0.4f}, TransformRT{}, error);
    std::filesystem::remove(path);
    const int side = int(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) {
        RigidActorParams params;
        params.shape = shape;
        params.colliderType = ColliderType::Mesh;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {float(i % side), 0.15f + 0.3f, float(i / side)};
        w.Rigid(params);
    }
}

// A 0.2 m cube of 1 kg dropped from 0.3 m onto a plane tilted by `degrees` about z, face down.
void Landing(World& w, double degrees) {
    const double th = degrees * M_PI / 180;
    const V3 n{float(-std::sin(th)), float(std::cos(th)), 0};
    w.Plane(n);
    RigidActorParams box;
    box.shape = w.Box(0.2f, 0.2f, 0.2f);
    box.mass = 1.0f;
    box.worldFromLocal.rotation = RotationZ(th);
    box.worldFromLocal.translation = {0.4f * n[0], 0.4f * n[1], 0};
    w.Rigid(box);
}

// The scene of examples/ground.cpp: a box dropped flat, one tilted, a stack of three.
void ExampleGround(World& w) {
    w.Plane({0, 1, 0});
    RigidActorParams box;
    box.shape = w.Box(0.2f, 0.2f, 0.2f);
    box.density = 600.0f;
    const float bodies[5][3] = {
        {-0.6f, 0.5f, 0}, {-0.15f, 0.5f, 0.5f}, {0.4f, 0.11f, 0}, {0.4f, 0.32f, 0}, {0.4f, 0.53f, 0}};
    for (const auto& b : bodies) {
        box.worldFromLocal.translation = {b[0], b[1], 0};
        box.worldFromLocal.rotation = RotationZ(b[2]);
        w.Rigid(box);
    }
}

// The scene of examples/incline.cpp: two bricks 1 mm above a 40 degree incline.
void ExampleIncline(World& w) {
    const double theta = 40 * M_PI / 180;
    const double n[2] = {std::sin(theta), std::cos(theta)};
    const double down[2] = {std::cos(theta), -std::sin(theta)};
    w.Plane({float(n[0]), float(n[1]), 0});
    RigidActorParams brick;
    brick.shape = w.Box(0.3f, 0.1f, 0.2f);
    brick.density = 600.0f;
    brick.worldFromLocal.rotation = RotationZ(-theta);
    for (const double s : {-0.5, -0.9}) {
        const double h = 0.05 + 0.001;
        brick.worldFromLocal.translation = {float(s * down[0] + h * n[0]), float(s * down[1] + h * n[1]), 0};
        brick.contact.coulombFrictionCoefficient = s < -0.7 ? 2.0f : 0.5f;
        w.Rigid(brick);
    }
}

// The scene of examples/capture.cpp: two boxes thrown onto the ground, one of them spinning.
void ExampleCapture(World& w) {
    w.Plane({0, 1, 0});
    RigidActorParams box;
    box.shape = w.Box(0.2f, 0.2f, 0.2f);
    box.density = 600.0f;
    box.worldFromLocal.translation = {-0.7f, 0.3f, 0};
    box.linearVelocity = V3{1.5f, 1.0f, 0};
    w.Rigid(box);
    box.worldFromLocal.translation = {0.3f, 0.6f, 0};
    box.linearVelocity = V3{1.0f, 0.0f, 0};
    box.angularVelocity = V3{0, 0, -6.0f};
    w.Rigid(box);
}

struct Scenario {
    const char* name;
    std::function<void(World&)> build;
    int steps;
    double dt;
};

struct Outcome {
    int converged = 0, stopped = 0, notConverged = 0, other = 0;
    int64_t iterations = 0;
    int maxIterations = 0;
    int64_t stepsNotConverged = 0;
    double secondsPerStep = 0;
    std::vector<double> state;
};

Outcome Run(const Scenario& s, int maxIter) {
    World w;
    Error error;
    SolverParams params = w.scene->GetSolverParams();
    params.nonLinearSolver.maxIter = maxIter;
    w.scene->SetSolverParams(params, error);
    s.build(w);
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < s.steps; ++i) {
        w.scene->Step(s.dt);
        const SolverStats stats = w.scene->GetSolverStats();
        switch (stats.convergenceStatus) {
            case ConvergenceStatus::Converged:
                ++o.converged;
                break;
            case ConvergenceStatus::Stopped:
                ++o.stopped;
                break;
            case ConvergenceStatus::NotConverged:
                ++o.notConverged;
                break;
            default:
                ++o.other;
                break;
        }
        o.iterations += stats.maxNewtonIterations;
        o.maxIterations = std::max(o.maxIterations, stats.maxNewtonIterations);
        o.stepsNotConverged = stats.stepsNotConverged;
    }
    o.secondsPerStep = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / s.steps;
    for (const Actor* a : w.bodies) {
        std::vector<float> x(size_t(a->GetNumDofs()));
        a->GetDofPositions({}, x, error);
        o.state.insert(o.state.end(), x.begin(), x.end());
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Scenario> scenarios = {
        {"column480_linear", [](World& w) { SoftColumn(w, 1, SoftMaterialType::LinearElastic); }, 50, 0.01},
        {"column480_neohookean", [](World& w) { SoftColumn(w, 1, SoftMaterialType::NeoHookean); }, 50, 0.01},
        {"column480_stvk", [](World& w) { SoftColumn(w, 1, SoftMaterialType::StVenantKirchhoff); }, 50, 0.01},
        {"column3840_linear", [](World& w) { SoftColumn(w, 2, SoftMaterialType::LinearElastic); }, 20, 0.01},
        {"column3840_neohookean", [](World& w) { SoftColumn(w, 2, SoftMaterialType::NeoHookean); }, 20, 0.01},
        {"column3840_stvk", [](World& w) { SoftColumn(w, 2, SoftMaterialType::StVenantKirchhoff); }, 20, 0.01},
        {"shell_plate", ShellPlate, 50, 0.01},
        {"rod", ClampedRod, 50, 0.01},
        {"pendulum", Pendulum, 100, 0.01},
        {"chain10", [](World& w) { Chain(w, 10); }, 100, 0.01},
        {"chain100", [](World& w) { Chain(w, 100); }, 50, 0.01},
        {"stack5", Stack, 100, 0.01},
        {"settle1000", [](World& w) { Settle(w, 1000); }, 70, 0.01},
        {"landing_plane", [](World& w) { Landing(w, 0); }, 60, 0.01},
        {"landing_slope35", [](World& w) { Landing(w, 35); }, 60, 0.01},
        {"example_ground", ExampleGround, 100, 0.01},
        {"example_incline", ExampleIncline, 100, 0.01},
        {"example_capture", ExampleCapture, 120, 0.01},
    };
    std::printf("%-22s %5s | %-12s %6s %4s %9s | %-12s %6s %4s %9s | %9s\n", "scene", "steps", "C/S/N max4", "it/st",
                "max", "ms/step", "C/S/N max50", "it/st", "max", "ms/step", "|dx|max");
    for (const Scenario& s : scenarios) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i) wanted = wanted || std::strstr(s.name, argv[i]) != nullptr;
        if (!wanted) continue;
        // the best of three runs of each budget, taken in turn: the first run of a scene in the
        // process pays its one-time costs (code, pools), and a slow spell of the machine then
        // weighs on both budgets alike
        Outcome a = Run(s, 4), b = Run(s, 50);
        for (int r = 1; r < 3; ++r) {
            a.secondsPerStep = std::min(a.secondsPerStep, Run(s, 4).secondsPerStep);
            b.secondsPerStep = std::min(b.secondsPerStep, Run(s, 50).secondsPerStep);
        }
        double diff = 0;
        for (size_t i = 0; i < std::min(a.state.size(), b.state.size()); ++i)
            diff = std::max(diff, std::abs(a.state[i] - b.state[i]));
        char sa[32], sb[32];
        std::snprintf(sa, sizeof(sa), "%d/%d/%d", a.converged, a.stopped, a.notConverged);
        std::snprintf(sb, sizeof(sb), "%d/%d/%d", b.converged, b.stopped, b.notConverged);
        std::printf("%-22s %5d | %-12s %6.2f %4d %9.3f | %-12s %6.2f %4d %9.3f | %9.2e%s\n", s.name, s.steps, sa,
                    double(a.iterations) / s.steps, a.maxIterations, a.secondsPerStep * 1e3, sb,
                    double(b.iterations) / s.steps, b.maxIterations, b.secondsPerStep * 1e3, diff,
                    a.stepsNotConverged == a.notConverged ? "" : "  (stepsNotConverged disagrees)");
        std::fflush(stdout);
        PrintRatio(std::string("newton_budget_") + s.name, a.secondsPerStep / b.secondsPerStep, 1.0);
    }
    return 0;
}
