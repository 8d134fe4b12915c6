// A unit cube of 20^3 cells, six tetrahedra each (48,000 tetrahedra, 9261 nodes), hung by its top
// face (y = 1) under gravity, from rest, 20 backward Euler steps of 1/60 s (default material and
// solver settings, 4 workers): a reduced-order actor of 20 modes with element-level projection
// beside the full-order actor on the same mesh. The full-order cube holds its top nodes by
// boundary conditions; the reduced one by its modes, which vanish there: the 20 eigenvectors of
// smallest eigenvalue of the cube's P1 elasticity with the top face held, found by inverse
// subspace iteration on its sparse factor and read from a model file as an application would.
// The reduced actor runs twice: over every tetrahedron, and hyper-reduced on a sample mesh of
// every 48th tetrahedron (1000 of them, each weighing the whole volume over the sample's, the
// stride selection of the reduced-order settings). Prints the time per step and the mean bottom
// sag of each; ratios: reduced / full-order per step, sampled and over every element.
#include "ratio_line.h"
#include "tet_grid_assembly.h"

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/experimental_rom_params.h>
#include <tavik/experimental_soft_actor_params.h>
#include <tavik/scene.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/group_rw_h5.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace rom_step_bench {

using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr int kCells = 20;
constexpr int kModes = 20;
constexpr int kSteps = 20;
constexpr int kWorkers = 4;
constexpr int kSampleStride = 48;
constexpr double kDt = 1.0 / 60.0;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Mesh {
    std::vector<float> nodes;  // 3 per node
    std::vector<int> tets;
    std::vector<bool> top;     // per node: on the face y = 1
    int NumNodes() const { return int(nodes.size() / 3); }
};

Mesh MakeMesh(const tet_grid_assembly::Grid& grid) {
    Mesh mesh;
    const int m = kCells + 1;
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i) {
                for (const int c : {i, j, k}) mesh.nodes.push_back(float(c) / float(kCells));
                mesh.top.push_back(j == kCells);
            }
    for (const auto& t : grid.tets) mesh.tets.insert(mesh.tets.end(), t.begin(), t.end());
    return mesh;
}

// The `kModes` lowest eigenvectors of K over the free DoFs, zero on the top face, for the default
// material's Poisson ratio 0.45 (lambda / mu = 9; the scale does not change the vectors): a block of
// 30 vectors, 12 inverse iterations with Rayleigh-Ritz.
std::vector<float> HungModes(const tet_grid_assembly::Grid& grid, const Mesh& mesh) {
    const int n = mesh.NumNodes();
    std::vector<int> freeIndex(size_t(3 * n), -1);
    int numFree = 0;
    for (int v = 0; v < n; ++v)
        if (!mesh.top[size_t(v)])
            for (int c = 0; c < 3; ++c) freeIndex[size_t(3 * v + c)] = numFree++;
    std::vector<Eigen::Triplet<double>> triplets;
    const double lambda = 9, mu = 1;
    for (size_t t = 0; t < grid.tets.size(); ++t) {
        const float* g = &grid.gradients[12 * t];
        const double V = grid.volumes[t];
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                const Eigen::Vector3d ga(g[3 * a], g[3 * a + 1], g[3 * a + 2]), gb(g[3 * b], g[3 * b + 1], g[3 * b + 2]);
                const Eigen::Matrix3d K = V * (lambda * ga * gb.transpose() + mu * gb * ga.transpose() +
                                               mu * ga.dot(gb) * Eigen::Matrix3d::Identity());
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) {
                        const int i = freeIndex[size_t(3 * grid.tets[t][a] + r)], j = freeIndex[size_t(3 * grid.tets[t][b] + c)];
                        if (i >= 0 && j >= 0) triplets.emplace_back(i, j, K(r, c));
                    }
            }
    }
    Eigen::SparseMatrix<double> K(numFree, numFree);
    K.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> factor(K);
    const int block = 30;
    Eigen::MatrixXd X = Eigen::MatrixXd::Random(numFree, block);
    Eigen::MatrixXd ritz;
    for (int iteration = 0; iteration < 12; ++iteration) {
        Eigen::MatrixXd Y = factor.solve(X);
        const Eigen::HouseholderQR<Eigen::MatrixXd> qr(Y);
        const Eigen::MatrixXd Q = qr.householderQ() * Eigen::MatrixXd::Identity(numFree, block);
        const Eigen::MatrixXd small = Q.transpose() * (K * Q);
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(small);
        ritz = Q * solver.eigenvectors();
        X = ritz;
    }
    std::vector<float> basis(size_t(3 * n) * kModes, 0.0f);
    for (int d = 0; d < 3 * n; ++d)
        if (freeIndex[size_t(d)] >= 0)
            for (int j = 0; j < kModes; ++j) basis[size_t(d) * kModes + size_t(j)] = float(ritz(freeIndex[size_t(d)], j));
    return basis;
}

void WriteModelFile(const std::string& path, const Mesh& mesh, const std::vector<float>& basis) {
    Error e;
    std::unique_ptr<GroupWriter> w = CreateGroupWriterHDF5(path, e);
    if (!w) return;
    {
        auto group = w->EnterGroup("mesh", e);
        const uint64_t nodeDims[2] = {uint64_t(mesh.NumNodes()), 3}, tetDims[2] = {uint64_t(mesh.tets.size() / 4), 4};
        w->WriteDataSet("coordinates", Span<const float>(mesh.nodes), Span<const uint64_t>(nodeDims), e);
        w->WriteDataSet("connectivity", Span<const int32_t>(mesh.tets), Span<const uint64_t>(tetDims), e);
    }
    auto rom = w->EnterGroup("rom", e);
    auto model = w->EnterGroup("hung", e);
    const std::string type = "linear", layer = "none";
    w->WriteStringAttribute("type", Span<const char>(type.data(), type.size()), e);
    w->WriteStringAttribute("transform_layer", Span<const char>(layer.data(), layer.size()), e);
    const uint64_t dims[2] = {uint64_t(3 * mesh.NumNodes()), uint64_t(kModes)};
    w->WriteDataSet("basis", Span<const float>(basis), Span<const uint64_t>(dims), e);
    if (!e.IsOK()) std::printf("could not write the model file: %s\n", e.message);
}

struct Outcome {
    double secondsPerStep = 0;
    double sag = 0;
    int notConverged = 0;
    int newtonIterations = 0;  // summed over the steps
};

enum class Model { FullOrder, Reduced, ReducedSampled };

// Mean world y displacement of the bottom nodes after the steps.
Outcome Step(const std::string& path, const Mesh& mesh, Model model) {
    Outcome result;
    const bool reduced = model != Model::FullOrder;
    Context* context = CreateContext(kWorkers);
    Scene* scene = context->CreateScene(reduced ? "reduced cube" : "full-order cube");
    Error error;
    SoftActorParams params;
    params.shape = context->LoadShapeFromFile(path, error);
    experimental::ExperimentalSoftActorParams experimental;
    if (reduced) {
        experimental.rom.emplace();
        experimental.rom->romSource = "hung";
        experimental.rom->romProjectionStrategy = experimental::RomProjectionStrategy::ElementLevelProjection;
        if (model == Model::ReducedSampled)
            experimental.rom->hyperReductionParams = experimental::HyperReductionParams{
                experimental::SampleMeshInitRandomSampling{experimental::kNoElements, kSampleStride}, std::nullopt};
    }
    Actor* actor = experimental::CreateSoftActor(scene, params, experimental, error);
    if (actor != nullptr && !reduced) {
        std::vector<int32_t> top;
        std::vector<float> held;
        for (int v = 0; v < mesh.NumNodes(); ++v)
            if (mesh.top[size_t(v)]) {
                top.push_back(v);
                held.insert(held.end(), mesh.nodes.begin() + 3 * v, mesh.nodes.begin() + 3 * v + 3);
            }
        actor->AddPermanentBoundaryConditionNodesWorld(Span<const int32_t>(top.data(), top.size()),
                                                       Span<const float>(held.data(), held.size()), error);
    }
    if (actor != nullptr) actor->RegisterQuery(QueryType::NodePositions, error);
    if (!error.IsOK()) {
        std::printf("could not create the %s cube: %s\n", reduced ? "reduced" : "full-order", error.message);
        DestroyContext(context);
        return result;
    }
    double seconds = 0;
    for (int s = 0; s < kSteps; ++s) {
        const auto start = Clock::now();
        scene->Step(kDt);
        seconds += Since(start);
        result.notConverged += actor->GetConvergenceStatus() == ConvergenceStatus::NotConverged;
        result.newtonIterations += scene->GetSolverStats().maxNewtonIterations;
    }
    result.secondsPerStep = seconds / kSteps;
    const Span<const float> x = actor->GetNodePositions(error);
    const TransformRT root = actor->GetRootTransform();
    double sum = 0;
    int count = 0;
    for (int v = 0; v < mesh.NumNodes(); ++v)
        if (mesh.nodes[size_t(3 * v + 1)] == 0.0f) {
            const NdArray<float, 3> local{x[size_t(3 * v)], x[size_t(3 * v + 1)], x[size_t(3 * v + 2)]};
            const NdArray<float, 3> world = TransformPoint(root, local);
            sum += double(world[1]);
            ++count;
        }
    result.sag = sum / count;
    DestroyContext(context);
    return result;
}

// `modelFile`: where the model file is kept; one that exists already is read as it is.
void Run(const char* modelFile) {
    const tet_grid_assembly::Grid grid = tet_grid_assembly::MakeGrid(kCells);
    const Mesh mesh = MakeMesh(grid);
    std::printf("hung cube: %d tetrahedra, %d nodes, %d modes, %d steps of 1/60 s, %d workers\n",
                int(mesh.tets.size() / 4), mesh.NumNodes(), kModes, kSteps, kWorkers);
    Error error;
    const TempDirCleanup folder = CreateTempDirectory("rom_step_bench", error);
    const std::string path = modelFile != nullptr ? modelFile : (folder.GetPath() / "hung_cube.h5").string();
    if (modelFile == nullptr || !std::filesystem::exists(path)) {
        const auto modesStart = Clock::now();
        WriteModelFile(path, mesh, HungModes(grid, mesh));
        std::printf("  modes and model file: %.1f s\n", Since(modesStart));
    }
    const Outcome full = Step(path, mesh, Model::FullOrder);
    const Outcome rom = Step(path, mesh, Model::Reduced);
    const Outcome sampled = Step(path, mesh, Model::ReducedSampled);
    std::printf("  per step: reduced sampled %.4f s, reduced %.4f s, full-order %.4f s; Newton iterations per step: "
                "sampled %.1f, reduced %.1f, full-order %.1f; steps not converged: sampled %d, reduced %d, "
                "full-order %d\n",
                sampled.secondsPerStep, rom.secondsPerStep, full.secondsPerStep, double(sampled.newtonIterations) / kSteps,
                double(rom.newtonIterations) / kSteps, double(full.newtonIterations) / kSteps, sampled.notConverged,
                rom.notConverged, full.notConverged);
    std::printf("  mean bottom sag after %d steps: reduced sampled %.6f m, reduced %.6f m, full-order %.6f m\n", kSteps,
                sampled.sag, rom.sag, full.sag);
    std::printf("  sample mesh: every %dth of %d tetrahedra, %d\n", kSampleStride, int(mesh.tets.size() / 4),
                (int(mesh.tets.size() / 4) + kSampleStride - 1) / kSampleStride);
    PrintRatio("rom_step_vs_full_order", sampled.secondsPerStep / full.secondsPerStep, 0.1);
    PrintRatio("rom_step_all_elements_vs_full_order", rom.secondsPerStep / full.secondsPerStep, 0.1);
}

}  // namespace rom_step_bench

// An optional argument names the model file to keep (and reuse in later runs).
int main(int argc, char** argv) {
    rom_step_bench::Run(argc > 1 ? argv[1] : nullptr);
    return 0;
}
