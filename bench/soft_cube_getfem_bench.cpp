// A unit cube of 20^3 cells, six tetrahedra each (48,000 tetrahedra, 9261 nodes), hung by its
// top face (y = 1, nodes held where they start) under gravity, from rest, 20 backward Euler steps
// of 1/60 s: our soft actor (default material: Smith's stable neo-Hookean, E 1e5, nu 0.45,
// density 1000; default solver settings) on a context without workers and on one with 8, beside
// GetFEM (P1, its compressible neo-Hookean law with the same Lame constants, consistent mass,
// its Newton with the default linear solver, MUMPS, one thread; its residual criterion at our
// relative tolerance). Both are linear elasticity with these Lame constants near rest, so their
// mean bottom sags after the 20 steps should agree within 5%. Prints the time per step and per
// element, Newton iterations, our heap allocations per step after the 20 (goal 0), and one
// tangent-and-residual assembly of each (ours: the actor's body terms on one thread). Ratios:
// ours / GetFEM per step on one thread and on 8 workers, and per assembly.
#include "getfem_soft_cube.h"
#include "heap_counter.h"
#include "ratio_line.h"
#include "tet_grid_assembly.h"

#include <scene/tavik_scene.h>
#include <soft/tavik_soft_assembly.h>
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace soft_cube_getfem_bench {

using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr int kCells = 20;
constexpr int kSteps = 20;
constexpr double kDt = 1.0 / 60.0;
constexpr int kAllocationSteps = 3;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Mesh {
    std::vector<float> nodes;  // 3 per node, node i + 21 (j + 21 k) at (i, j, k) / 20
    std::vector<int> tets;
    int NumNodes() const { return int(nodes.size() / 3); }
};

Mesh MakeMesh() {
    Mesh mesh;
    const tet_grid_assembly::Grid grid = tet_grid_assembly::MakeGrid(kCells);
    const int m = kCells + 1;
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i)
                for (const int c : {i, j, k}) mesh.nodes.push_back(float(c) / float(kCells));
    for (const auto& t : grid.tets) mesh.tets.insert(mesh.tets.end(), t.begin(), t.end());
    return mesh;
}

// Mean of the bottom nodes' y displacement (negative: down).
template <typename Uy>
double BottomSag(const Mesh& mesh, Uy&& uy) {
    double sum = 0;
    int count = 0;
    for (int v = 0; v < mesh.NumNodes(); ++v)
        if (mesh.nodes[size_t(3 * v + 1)] == 0.0f) {
            sum += uy(v);
            ++count;
        }
    return sum / count;
}

struct Ours {
    double secondsPerStep = 0;
    double sag = 0;
    std::vector<double> sags;  // after each step
    double allocationsPerStep = 0;
    double assemblySeconds = 0;
    double lambda = 0, mu = 0, gravityY = 0;
    float relTol = 0;
    int maxIter = 0;
};

// One assembly of the actor's body terms (objective, residual, PSD-projected Hessian) as a Newton
// iteration makes it, on the calling thread: the best of three.
double OursAssemblySeconds(Scene* scene, Actor* actor) {
    entt::registry& r = static_cast<SceneImpl*>(scene)->GetRegistry();
    const entt::entity e = entt::entity(uint32_t(actor->GetHandle().value));
    AssemblyParams params;
    params.assemObj = params.assemRes = params.assemDRes = params.psdProjection = true;
    const NdArray<float, 3> g = scene->GetGravity();
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        soft::AssembleBodyImpl(params, g, true, true, true, r.get<CLocal2GlobalMap>(e), r.get<CNodalBasedStructure>(e),
                               r.get<FemDiscretization<soft::Tet1>>(e), r.get<FemDiscretization<soft::Tet4>>(e),
                               r.get<CRootTransform>(e).worldFromLocal, r.get<CSoftMaterialParams>(e),
                               r.get<CTimeIntegratorState>(e),
                               soft::ConstVectorView(r.get<soft::DisplacementSlice<TimeStep::Current>>(e).value),
                               soft::ConstVectorView(r.get<soft::DisplacementSlice<TimeStep::StageStart>>(e).value),
                               soft::ConstVectorView(r.get<soft::VelocitySlice<TimeStep::StageStart>>(e).value),
                               r.get<CMassMatrix>(e), r.get<CActorSnle>(e), r.try_get<CActiveVolumeElements>(e));
        best = std::min(best, Since(start));
    }
    return best;
}

// With `converged` the Newton solve runs to a tight tolerance instead of the default one.
Ours RunOurs(const Mesh& mesh, int workers, bool timeAssembly, bool converged = false) {
    Ours result;
    Context* context = CreateContext(workers);
    Scene* scene = context->CreateScene("hung soft cube");
    Error error;
    if (converged) {
        SolverParams solver = scene->GetSolverParams();
        solver.nonLinearSolver.maxIter = 30;
        solver.nonLinearSolver.absTol = 1e-6f;
        solver.linearSolver.relTol = 1e-8f;
        scene->SetSolverParams(solver, error);
    }
    MeshDataView view;
    view.nodesPerElement = 4;
    view.coordinates = Span<const float>(mesh.nodes.data(), mesh.nodes.size());
    view.connectivity = Span<const int32_t>(mesh.tets.data(), mesh.tets.size());
    SoftActorParams params;
    params.shape = context->CreateMeshShape(view, error);
    Actor* actor = scene->CreateSoftActor(params, error);
    std::vector<int32_t> top;
    std::vector<float> held;
    for (int v = 0; v < mesh.NumNodes(); ++v)
        if (mesh.nodes[size_t(3 * v + 1)] == 1.0f) {
            top.push_back(v);
            held.insert(held.end(), mesh.nodes.begin() + 3 * v, mesh.nodes.begin() + 3 * v + 3);
        }
    if (actor != nullptr)
        actor->AddPermanentBoundaryConditionNodesWorld(Span<const int32_t>(top.data(), top.size()),
                                                       Span<const float>(held.data(), held.size()), error);
    if (actor != nullptr) actor->RegisterQuery(QueryType::NodePositions, error);
    if (!error.IsOK()) {
        std::printf("could not create our cube: %s\n", error.message);
        DestroyContext(context);
        return result;
    }
    const SoftMaterialParams material = actor->GetSoftMaterialParams(error);
    const double E = material.neoHookean.youngsModulus, nu = material.neoHookean.poissonRatio;
    result.lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
    result.mu = E / (2 * (1 + nu));
    result.gravityY = scene->GetGravity()[1];
    result.relTol = scene->GetSolverParams().nonLinearSolver.relTol;
    result.maxIter = scene->GetSolverParams().nonLinearSolver.maxIter;

    // world node y = root applied to the local node position
    const auto sag = [&] {
        const Span<const float> x = actor->GetNodePositions(error);
        const TransformRT root = actor->GetRootTransform();
        return BottomSag(mesh, [&](int v) {
            const NdArray<float, 3> local{x[size_t(3 * v)], x[size_t(3 * v + 1)], x[size_t(3 * v + 2)]};
            return double(TransformPoint(root, local)[1]) - double(mesh.nodes[size_t(3 * v + 1)]);
        });
    };
    double seconds = 0;
    int stopped = 0;
    for (int s = 0; s < kSteps; ++s) {
        const auto start = Clock::now();
        scene->Step(kDt);
        seconds += Since(start);
        stopped += actor->GetConvergenceStatus() == ConvergenceStatus::Stopped;
        result.sags.push_back(sag());
    }
    result.secondsPerStep = seconds / kSteps;
    result.sag = result.sags.back();
    std::printf("  ours, %d workers%s: %d of %d steps ended Stopped (at most %d Newton iterations)\n", workers,
                converged ? ", converged" : "", stopped, kSteps, result.maxIter);
    result.allocationsPerStep = double(heap_counter::AllocationsDuring([&] {
                                    for (int s = 0; s < kAllocationSteps; ++s) scene->Step(kDt);
                                })) /
                                kAllocationSteps;
    if (timeAssembly) result.assemblySeconds = OursAssemblySeconds(scene, actor);
    DestroyContext(context);
    return result;
}

void Run() {
    const Mesh mesh = MakeMesh();
    const int numTets = int(mesh.tets.size() / 4);
    std::printf("hung cube: %d tetrahedra, %d nodes, %d steps of 1/60 s\n", numTets, mesh.NumNodes(), kSteps);

    const Ours ours1 = RunOurs(mesh, 0, true);
    const Ours ours8 = RunOurs(mesh, 8, false);
    const Ours tight = RunOurs(mesh, 8, false, true);

    std::vector<double> nodes(mesh.nodes.begin(), mesh.nodes.end());
    getfem_soft_cube::Problem problem;
    problem.numNodes = mesh.NumNodes();
    problem.numTets = numTets;
    problem.nodes = nodes.data();
    problem.tets = mesh.tets.data();
    problem.lambda = ours1.lambda;
    problem.mu = ours1.mu;
    problem.density = 1000;
    problem.gravityY = ours1.gravityY;
    problem.timeStep = kDt;
    problem.newtonTolerance = ours1.relTol;
    problem.heldY = 1.0;
    getfem_soft_cube::Cube peer(problem);
    int iterations = 0;
    double peerSeconds = 0;
    std::vector<double> peerSags;
    for (int s = 0; s < kSteps; ++s) {
        const auto start = Clock::now();
        iterations += peer.Step();
        peerSeconds += Since(start);
        peerSags.push_back(BottomSag(mesh, [&](int v) { return peer.Displacement(v, 1); }));
    }
    const double peerStep = peerSeconds / kSteps;
    const double peerSag = peerSags.back();
    double peerAssembly = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto t = Clock::now();
        peer.AssembleTangentAndResidual();
        peerAssembly = std::min(peerAssembly, Since(t));
    }

    std::printf("  lambda %.6g Pa, mu %.6g Pa; GetFEM holds %d top nodes, Newton %.1f iterations per step\n",
                ours1.lambda, ours1.mu, peer.NumHeldNodes(), double(iterations) / kSteps);
    std::printf("  mean bottom sag after %d steps: ours %.6f m (1 thread), %.6f m (8 workers), %.6f m (converged "
                "Newton), GetFEM %.6f m; ours/GetFEM %.4f, converged %.4f\n",
                kSteps, ours1.sag, ours8.sag, tight.sag, peerSag, ours1.sag / peerSag, tight.sag / peerSag);
    std::printf("  mean bottom sag step by step (mm), ours / GetFEM:");
    for (int s = 0; s < kSteps; ++s) std::printf(" %.2f/%.2f", -1e3 * ours1.sags[size_t(s)], -1e3 * peerSags[size_t(s)]);
    std::printf("\n");
    std::printf("  per step: ours %.4f s (1 thread), %.4f s (8 workers), GetFEM %.4f s\n", ours1.secondsPerStep,
                ours8.secondsPerStep, peerStep);
    std::printf("  per element and step: ours %.3f us (1 thread), %.3f us (8 workers), GetFEM %.3f us\n",
                1e6 * ours1.secondsPerStep / numTets, 1e6 * ours8.secondsPerStep / numTets, 1e6 * peerStep / numTets);
    std::printf("  one tangent-and-residual assembly: ours %.4f s (%.3f us per element), GetFEM %.4f s (%.3f us)\n",
                ours1.assemblySeconds, 1e6 * ours1.assemblySeconds / numTets, peerAssembly,
                1e6 * peerAssembly / numTets);
    std::printf("  heap allocations per step after the %d: ours %.1f (1 thread), %.1f (8 workers) (goal 0)\n", kSteps,
                ours1.allocationsPerStep, ours8.allocationsPerStep);
    PrintRatio("soft_cube_48k_step_1thread", ours1.secondsPerStep / peerStep, 0.25);
    PrintRatio("soft_cube_48k_step_8workers", ours8.secondsPerStep / peerStep, 0.1);
    PrintRatio("soft_assembly_48k", ours1.assemblySeconds / peerAssembly, 0.1);
}

}  // namespace soft_cube_getfem_bench

int main() {
    soft_cube_getfem_bench::Run();
    return 0;
}
