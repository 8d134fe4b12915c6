// The two-way contact block of a 1000-box pile (100 stacks of ten unit cubes on a plane, one
// island, after settling) assembled as once per Newton iteration: energy, residual and the
// block-sparse contact matrix by AssembleAllSyncContactPairs, on the calling thread and with 8
// workers, beside the textbook assembly of the same contacts: per contact the 12 x 12 J^T D J and
// J^T g (Eigen fixed size) into triplets and Eigen's setFromTriplets. The peer gets its Jacobians
// and weighted force derivatives ready-made; ours computes the contact response inside the call.
// Also prints the heap allocations of one call after warm-up.
#include "heap_counter.h"
#include "ratio_line.h"

#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_contact_graph.h>
#include <contact/tavik_sync_contact_assembly.h>
#include <rigid/tavik_rigid_contact.h>
#include <scene/tavik_context.h>
#include <world/tavik_island.h>
#include <scene/tavik_scene.h>
#include <world/tavik_scene_components.h>
#include <shape/tavik_shape.h>
#include <tavik/actor.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr int kStacks = 100;
constexpr int kHeight = 10;
constexpr int kCalls = 20;
constexpr int kRepeats = 5;

std::unique_ptr<TriangularMesh> Cube() {
    std::vector<NdArray<float, 3>> x;
    for (int i = 0; i < 8; ++i) x.push_back({i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
    const std::vector<NdArray<int, 3>> triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                                    {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return std::make_unique<TriangularMesh>(x, triangles);
}

// The pile after settling, its island's members and an empty contact block over its Sync graph.
struct Pile {
    Pile() : context(CreateContext(0)) {
        scene = static_cast<SceneImpl*>(context->CreateScene("pile"));
        scene->SetForceSingleIsland(true);
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        scene->CreateRigidActor(ground, error);
        const ShapeHandle shape = static_cast<ContextImpl*>(context)->RegisterShape(
            std::make_shared<TriangularMeshShape>(Cube(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), error);
        for (int i = 0; i < kStacks * kHeight; ++i) {
            RigidActorParams params;
            params.shape = shape;
            params.colliderType = ColliderType::Mesh;
            params.density = 1000.0f;
            params.worldFromLocal.translation = {1.5f * float(i / kHeight % 10), 0.4985f + 0.9975f * float(i % kHeight),
                                                 1.5f * float(i / kHeight / 10)};
            first = static_cast<entt::entity>(static_cast<uint32_t>(scene->CreateRigidActor(params, error)->GetHandle().value));
        }
        for (int s = 0; s < 10; ++s) scene->Step(0.01);
        if (!error.IsOK()) std::printf("could not make the pile: %s\n", error.message);
        entt::registry& reg = scene->GetRegistry();
        const entt::entity island = reg.get<CIslandMemberInfo>(first).island;
        entities = reg.get<CIslandDescendants>(island).actors;
        dofs = reg.get<CIslandDofInfo>(island).dofsSize;
        Graph<int, int, DynamicArray> graph =
            MakeContactGraph<3, ContactType::Sync>(reg, Span<const entt::entity>(entities.data(), entities.size()));
        const int n = graph.NumNodes();
        matrix = BlockSparseMatrix<float, 3>(n, std::move(graph));
        residual.assign(size_t(dofs), 0.0f);
    }
    ~Pile() { DestroyContext(context); }

    // One assembly as a Newton iteration asks for it: outputs zeroed, then every Sync pair added.
    void Assemble() {
        std::fill(matrix._v.begin(), matrix._v.end(), 0.0f);
        std::fill(residual.begin(), residual.end(), 0.0f);
        energy = 0;
        AssembleAllSyncContactPairs<0>(scene->GetRegistry(), Span<const entt::entity>(entities.data(), entities.size()),
                                       &scratch, &energy, ContactResidualView(residual.data(), dofs, 1),
                                       BlockSparseMatrixView<float, 3>(matrix), false);
    }

    Context* context;
    SceneImpl* scene = nullptr;
    entt::entity first = entt::null;
    std::vector<entt::entity> entities;
    int dofs = 0;
    BlockSparseMatrix<float, 3> matrix;
    std::vector<float> residual;
    double energy = 0;
    FiloAllocator scratch;
};

// One contact as the textbook assembly takes it: the point's Jacobian in both bodies' DoFs and
// its weighted force and force derivative.
struct PeerContact {
    Eigen::Matrix<float, 3, 12> J;
    Eigen::Matrix3f D;
    Eigen::Vector3f g;
    int offsetE, offsetC;
};

// The rigid pairs' full Jacobians (set up as for bodies that are not both rigid) and their
// responses, then the rigid set-up put back.
std::vector<PeerContact> PeerContacts(Pile& pile) {
    entt::registry& reg = pile.scene->GetRegistry();
    const auto setUp = [&] {
        for (const entt::entity e : pile.entities) {
            rigid::SetupCollidingJacobians<TimeStep::Current>(reg, e);
            rigid::SetupColliderJacobians<TimeStep::Current>(reg, e);
        }
    };
    // the rigid pairs' records, set up as general ones for the peer and put back afterwards
    std::vector<JacData*> rigidEntries;
    for (const entt::entity e : pile.entities) {
        if (auto* jacs = reg.try_get<CCollJacs<CollRole::Colliding>>(e))
            for (JacData& entry : *jacs)
                if (entry.bothRigid) rigidEntries.push_back(&entry);
        if (auto* jacs = reg.try_get<CCollJacs<CollRole::Collider>>(e))
            for (JacData& entry : *jacs)
                if (entry.bothRigid) rigidEntries.push_back(&entry);
    }
    for (JacData* entry : rigidEntries) entry->bothRigid = false;
    setUp();
    std::vector<PeerContact> contacts;
    const ContactResponseRead read(reg);
    const ExperimentalEvalParams& x = reg.ctx().find<CSimulationParams>()->experimentalEval;
    for (const entt::entity e : pile.entities) {
        auto* active = reg.try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e);
        if (active == nullptr) continue;
        const auto& weights = reg.get<CContactSamples<TimeStep::Current>>(e).samples.weights;
        for (ActiveCollision& record : *active) {
            const ContactDetectionResult& r = record.result;
            const int n = int(r.sampleIndices.size());
            if (n == 0) continue;
            const entt::entity c = record.colliderEntity;
            const ContactJac& JE = (*reg.get<CCollJacs<CollRole::Colliding>>(e)[size_t(record.collidingJacIndex)].jacs)[0];
            const ContactJac& JC = (*reg.get<CCollJacs<CollRole::Collider>>(c)[size_t(record.colliderJacIndex)].jacs)[0];
            ContactEvalConfig config;
            config.explicitNormals = x.explicitNormals;
            config.fadeFriction = x.fadeFriction;
            config.implicitNormalForceForDissipation = x.implicitNormalForceForDissipation;
            config.frictionModel = x.frictionModel;
            CollisionResponseResult response;
            response.ResizeNoInit(n, false, true, true);
            ComputeCollisionResponseRange<0>({0, n}, r, GetContactPairParams(read, e, c), config,
                                             reg.get<CTimeIntegratorState>(e).stageStepSize, false, true, true, response);
            for (int k = 0; k < n; ++k) {
                PeerContact p;
                const float w = weights[size_t(r.sampleIndices[size_t(k)])];
                for (int i = 0; i < 3; ++i) {
                    p.g(i) = -w * response.force[size_t(k)][size_t(i)];
                    for (int j = 0; j < 3; ++j) p.D(i, j) = -w * response.dforce[size_t(k)][size_t(i)][j];
                    for (int j = 0; j < 6; ++j) {
                        p.J(i, j) = JE.data.valueStorage[size_t(3 * (6 * k + j) + i)];
                        p.J(i, 6 + j) = JC.data.valueStorage[size_t(3 * (6 * k + j) + i)];
                    }
                }
                p.offsetE = JE.data.dofStorage[0];
                p.offsetC = JC.data.dofStorage[0];
                contacts.push_back(p);
            }
        }
    }
    for (JacData* entry : rigidEntries) entry->bothRigid = true;
    setUp();
    return contacts;
}

// The textbook assembly into reused triplets and residual.
struct Peer {
    explicit Peer(int n) : matrix(n, n), residual(Eigen::VectorXf::Zero(n)) {}
    void Assemble(const std::vector<PeerContact>& contacts) {
        triplets.clear();
        residual.setZero();
        for (const PeerContact& c : contacts) {
            const Eigen::Matrix<float, 12, 12> H = c.J.transpose() * c.D * c.J;
            const Eigen::Matrix<float, 12, 1> r = c.J.transpose() * c.g;
            for (int a = 0; a < 12; ++a) {
                const int row = a < 6 ? c.offsetE + a : c.offsetC + a - 6;
                residual(row) += r(a);
                for (int b = 0; b < 12; ++b)
                    triplets.emplace_back(row, b < 6 ? c.offsetE + b : c.offsetC + b - 6, H(a, b));
            }
        }
        matrix.setFromTriplets(triplets.begin(), triplets.end());
    }
    Eigen::SparseMatrix<float, Eigen::RowMajor> matrix;
    Eigen::VectorXf residual;
    std::vector<Eigen::Triplet<float>> triplets;
};

// Best of kRepeats of the mean over kCalls calls, in seconds.
template <typename F>
double Time(F&& call) {
    call();
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        const auto start = Clock::now();
        for (int c = 0; c < kCalls; ++c) call();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / kCalls);
    }
    return best;
}

}  // namespace

int main() {
    Pile pile;
    const std::vector<PeerContact> contacts = PeerContacts(pile);
    Peer peer(pile.dofs);
    const double eigen = Time([&] { peer.Assemble(contacts); });
    const double one = Time([&] { pile.Assemble(); });
    const float ourLargest = *std::max_element(pile.matrix._v.begin(), pile.matrix._v.end());
    double eight = 0;
    long long allocations = 0;
    for (const int workers : {2, 4, 8}) {
        TaskScheduler scheduler(workers);
        const double t = Time([&] { pile.Assemble(); });
        std::printf("  ours on %d workers: %.1f us\n", workers, t * 1e6);
        if (workers != 8) continue;
        eight = t;
        allocations = heap_counter::AllocationsDuring([&] { pile.Assemble(); });
    }
    std::printf("sync assembly: %zu boxes, %zu contacts, %d DoFs, %d contact blocks\n", pile.entities.size(),
                contacts.size(), pile.dofs, pile.matrix.NumNonZeroBlocks());
    std::printf("  ours 1 thread %.1f us, 8 workers %.1f us; Eigen triplets %.1f us (%zu triplets)\n", one * 1e6,
                eight * 1e6, eigen * 1e6, peer.triplets.size());
    std::printf("  largest matrix entry: ours %.4g, Eigen %.4g; residual norms: ours %.4g, Eigen %.4g\n", ourLargest,
                Eigen::Map<const Eigen::VectorXf>(peer.matrix.valuePtr(), peer.matrix.nonZeros()).maxCoeff(),
                Eigen::Map<const Eigen::VectorXf>(pile.residual.data(), pile.dofs).norm(), peer.residual.norm());
    std::printf("  heap allocations of one call after warm-up (8 workers): %lld (goal 0)\n", allocations);
    PrintRatio("sync_assembly_1_thread", one / eigen, 0.5);
    PrintRatio("sync_assembly_8_vs_1", eight / one, 0.3);
    return 0;
}
