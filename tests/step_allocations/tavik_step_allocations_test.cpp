// A binary of its own: it replaces the global operator new and delete to count every heap
// allocation of the program (the sanitizers' runtimes leave a replacement in place).
#include "../../bench/heap_counter.h"

#include <articulated/tavik_articulated_components.h>
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_assembly.h>
#include <constraint/tavik_constraint_penalty.h>
#include <constraint/tavik_constraint_scatter.h>
#include <scene/tavik_context.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_scene.h>
#include <tavik/articulated_actor_params.h>
#include <tavik_core/contact/contact_correspondence.h>
#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/contact/contact_jac.h>
#include <tavik_core/contact/contact_samples_bsh.h>
#include <tavik_core/constraints/position_constraints.h>
#include <tavik_core/constraints/rotation_constraints.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/task_scheduler.h>
#include <tavik/actor.h>
#include <tavik/debug_draw.h>

#include <physics/soft/soft_fixtures.h>
#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/sparse_matrices.h>
#include <support/tet_grid_elasticity.h>

#include <tavik/actor.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/constraint_params.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_step_allocations_test {

// Heap allocations over steps 10 to 20 of `count` free boxes, thrown and spinning under gravity,
// each an island of its own or, with `oneIsland`, all in one island solved as one system.
long long WarmStepAllocations(int workers, int count, bool oneIsland) {
    test::ContextOwner owner(workers);
    Scene* scene = owner.context->CreateScene("boxes");
    scene->SetForceSingleIsland(oneIsland);
    const ShapeHandle box = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({0.1f, 0.15f, 0.2f})));
    for (int i = 0; i < count; ++i) {
        RigidActorParams params;
        params.name = "box" + std::to_string(i);
        params.shape = box;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {2.0f * float(i % 10), 2.0f * float(i / 10), 0};
        params.linearVelocity = NdArray<float, 3>{0.1f * float(i % 7), 1.0f, -0.05f * float(i % 5)};
        params.angularVelocity = NdArray<float, 3>{0.3f * float(i % 4), -2.0f, 3.0f};
        Error error;
        scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    for (int s = 0; s < 10; ++s) scene->Step(0.01);
    return heap_counter::AllocationsDuring([&] {
        for (int s = 10; s < 20; ++s) scene->Step(0.01);
    });
}

// 100 islands of one box each: the warm steps allocate nothing once the first steps have sized
// every buffer, on the calling thread alone and with 8 workers.
TEST(StepAllocationsTest, WarmStepsOfFreeBodiesAllocateNothing) {
    for (const int workers : {0, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        EXPECT_EQ(WarmStepAllocations(workers, 100, false), 0);
    }
}

// Heap allocations over steps 5 to 8 of a soft cube of 6^3 cells (1296 tetrahedra) hung by its top face, and the mean
// y displacement after them (negative once it sags).
struct SoftSteps {
    long long allocations = 0;
    double meanY = 0;
};

SoftSteps HungSoftCubeWarmSteps(int workers) {
    test::ContextOwner owner(workers);
    Scene* scene = owner.context->CreateScene("soft");
    SoftActorParams params;
    params.shape = test::Register(owner.Impl(), test::CubeShape(6));
    params.material.neoHookean.youngsModulus = 1e6f;
    Error error;
    Actor* actor = scene->CreateSoftActor(params, error);
    EXPECT_NE(actor, nullptr) << error.message;
    if (actor == nullptr) return {};
    std::vector<int32_t> top;
    std::vector<float> positions;
    for (int i = 0; i < 7 * 7 * 7; ++i) {
        const int x = i % 7, y = (i / 7) % 7, z = i / 49;
        if (y != 6) continue;
        top.push_back(i);
        positions.insert(positions.end(), {float(x) / 6, 1.0f, float(z) / 6});
    }
    actor->AddPermanentBoundaryConditionNodesWorld(Span<const int32_t>(top.data(), top.size()),
                                                   Span<const float>(positions.data(), positions.size()), error);
    actor->RegisterQuery(QueryType::NodePositions, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    for (int s = 0; s < 5; ++s) scene->Step(0.01);
    SoftSteps result;
    result.allocations = heap_counter::AllocationsDuring([&] {
        for (int s = 5; s < 8; ++s) scene->Step(0.01);
    });
    // world y of each node against its start on the grid, (i / 7) % 7 / 6
    const Span<const float> x = actor->GetNodePositions(error);
    const TransformRT root = actor->GetRootTransform();
    const int numNodes = int(x.size() / 3);
    for (int v = 0; v < numNodes; ++v) {
        const NdArray<float, 3> local{x[size_t(3 * v)], x[size_t(3 * v + 1)], x[size_t(3 * v + 2)]};
        result.meanY += double(TransformPoint(root, local)[1]) - double((v / 7) % 7) / 6.0;
    }
    result.meanY /= numNodes;
    return result;
}

// Once the first steps have sized the assembler's scratch and the island's kept objects, a soft actor's steps allocate
// nothing, on the calling thread and on workers: the two tasks the step queues per deformable actor (its pre-step and
// its recentering, each a semaphore beside a small callable) fit the queued task's own buffer.
TEST(StepAllocationsTest, WarmStepsOfAHungSoftCubeAllocateNothing) {
    const SoftSteps inline0 = HungSoftCubeWarmSteps(0);
    EXPECT_EQ(inline0.allocations, 0);
    EXPECT_LT(inline0.meanY, -1e-4);
    for (const int workers : {4, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        const SoftSteps threaded = HungSoftCubeWarmSteps(workers);
        EXPECT_EQ(threaded.allocations, 0);
        EXPECT_LT(threaded.meanY, -1e-4);
    }
}

// A counted task whose callable holds a few pointers and a semaphore handle is queued and run on workers without a
// heap block; a callable too big for the task's buffer takes a block per task.
TEST(TaskSchedulerAllocationsTest, SmallCountedTasksAllocateNothing) {
    TaskScheduler scheduler(4);
    TaskSemaphore semaphore(0);
    std::atomic<int> ran{0};
    const auto queue = [&] {
        for (int k = 0; k < 8; ++k) scheduler.AddTask(semaphore, "small", [semaphore, &ran, k] { ran.fetch_add(k + 1); });
        semaphore.Wait();
    };
    for (int k = 0; k < 20; ++k) queue();
    EXPECT_EQ(heap_counter::AllocationsDuring([&] {
                  for (int k = 0; k < 20; ++k) queue();
              }),
              0);
    EXPECT_EQ(ran.load(), 40 * 36);
    std::array<char, fiber::TaskFunction::kInlineSize> payload{};
    std::atomic<int> bigRan{0};
    const long long big = heap_counter::AllocationsDuring([&] {
        for (int k = 0; k < 8; ++k) scheduler.AddTask(semaphore, "big", [payload, &bigRan] { bigRan += payload[0] + 1; });
        semaphore.Wait();
    });
    EXPECT_EQ(bigRan.load(), 8);
    EXPECT_GE(big, 8);
}

// Assemblies of an elastic grid into kept targets allocate nothing once the first has sized the structure's scratch:
// with one task, with five on four workers, and with an element mask that sends the sub-tasks through their lists. A
// fresh scheduler's workers may still take their own first blocks meanwhile (a thread starting late makes its main
// fiber, a first steal sizes its queue): at most two per worker however many assemblies run, where each assembly used
// to take about thirty.
TEST(ElementAssemblerAllocationsTest, WarmAssembliesAllocateNothing) {
    const test::TetGridProblem problem(7);
    const details::ElementOperation<12> op = test::MakeLinearElasticOp(problem.grid);
    test::AssembledTargets targets = test::AssembleTetGrid(problem, op, test::Request(true, true, true));
    AssemblyResults<float> results{
        nullptr, details::ResidualView(targets.residual.data(), static_cast<int>(targets.residual.size())), {}, {}};
    results.obj = &targets.energy;
    results.dres = BlockSparseMatrixView<float, 3>(targets.hessian);
    results.params = test::Request(true, true, true);
    const details::DisplacementView u(problem.u.data(), static_cast<int>(problem.u.size()));
    std::vector<int> all(problem.grid.tets.size());
    std::unique_ptr<bool[]> mask(new bool[all.size()]);
    for (size_t e = 0; e < all.size(); ++e) {
        all[e] = static_cast<int>(e);
        mask[e] = e % 3 != 0;
    }
    const AssemblyActiveSubset masked{Span<int const>(all.data(), all.size()),
                                      Span<bool const>(mask.get(), all.size())};
    for (const int workers : {0, 4})
        for (const bool withMask : {false, true}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, mask " << withMask);
            TaskScheduler scheduler(workers);
            const AssemblyActiveSubset subset = withMask ? masked : AssemblyActiveSubset{};
            const auto assemble = [&] {
                details::AssembleObjResDResImpl<soft::SoftStencilElement, 3, 8, true>(problem.map, problem.structure,
                                                                                      op, u, results, subset);
            };
            for (int k = 0; k < 10; ++k) assemble();
            const double before = targets.energy;
            EXPECT_LE(heap_counter::AllocationsDuring([&] {
                          for (int k = 0; k < 10; ++k) assemble();
                      }),
                      2 * workers);
            EXPECT_GT(targets.energy, before);
        }
}

// The contact records reused step after step: once sized, refilling them allocates nothing.
// Node rows of 3 DoFs or rigid-style shared rows, for more contacts than the scratch block holds.
void FillContactJac(ContactJac& jac, bool sharedDofs, int numContacts, int step) {
    jac.Resize(sharedDofs, !sharedDofs, sharedDofs ? 6 : 3, sharedDofs ? 6 : 3, numContacts);
    for (int r = 0; r < jac.dofs.Rows(); ++r)
        for (int c = 0; c < jac.numDofs; ++c) jac.dofs(r, c) = 3 * ((r * 7 + step) % 997) + c;
    jac.CompressIndices();
}

TEST(ContactRecordsAllocationsTest, RefilledJacobiansAllocateNothing) {
    for (const bool sharedDofs : {false, true}) {
        ContactJac jac;
        FillContactJac(jac, sharedDofs, 5000, 0);
        const long long allocations = heap_counter::AllocationsDuring([&] {
            for (int step = 1; step < 6; ++step) FillContactJac(jac, sharedDofs, 5000 - 300 * step, step);
        });
        EXPECT_EQ(allocations, 0) << (sharedDofs ? "shared" : "per contact");
        EXPECT_TRUE(jac.groupsInitialized);
    }
}

TEST(ContactRecordsAllocationsTest, CorrespondenceQueriesAndRefitsAllocateNothing) {
    const int numSamples = 4096;
    ContactCorrespondence correspondence(numSamples);
    std::vector<int> stageStart, current, ids, otherIds;
    for (int s = 0; s < numSamples; s += 2) {
        stageStart.push_back(s);
        ids.push_back(s % 5);
    }
    for (int s = 0; s < numSamples; s += 3) {
        current.push_back(s);
        otherIds.push_back(s % 7);
    }
    // a balanced binary hierarchy over the samples
    ContactSamplesBsh bsh(ContactSamplesBsh::NodeData{});
    std::vector<int> level = {0};
    while (int(level.size()) < numSamples / 2) {
        std::vector<int> next;
        for (int parent : level)
            for (int k = 0; k < 2; ++k) next.push_back(bsh.AddNode({-1, 0, {}}, parent));
        level = next;
    }
    for (int k = 0; k < int(level.size()); ++k)
        for (int j = 0; j < 2; ++j) bsh.AddNode({2 * k + j, 0, {}}, level[size_t(k)]);
    std::vector<NdArray<float, 3>> positions(numSamples);
    for (int s = 0; s < numSamples; ++s) positions[size_t(s)] = {float(s % 17), float(s % 5), float(s)};
    correspondence.GetMissingSamplesImpl(stageStart, ids, current, otherIds);
    bsh.Update(positions, 0);

    size_t missing = 0;
    const long long allocations = heap_counter::AllocationsDuring([&] {
        for (int step = 0; step < 5; ++step) {
            missing += correspondence.GetMissingSamplesImpl(stageStart, current).size();
            missing += correspondence.GetMissingSamplesImpl(stageStart, ids, current, otherIds).size();
            bsh.Update(positions, 0);
        }
    });
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(missing, 0u);
}

// The same boxes as one island, solved by conjugate gradients on the island operator: the
// operator's lists, the per-actor preconditioner's list, the workers' row split and the solver's
// work vectors are refilled in kept storage, and a lone island steps on the calling thread.
TEST(StepAllocationsTest, WarmStepsOfOneIslandAllocateNothing) {
    for (const int workers : {0, 8})
        for (const int count : {10, 100}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << count << " bodies");
            EXPECT_EQ(WarmStepAllocations(workers, count, true), 0);
        }
}

// A chain of `count` cubes joined by spherical joints, laid out along x, in a layer whose contact with
// itself is off.
SceneImpl* SphericalChainScene(test::ContextOwner& owner, int count) {
    auto* scene = static_cast<SceneImpl*>(owner.context->CreateScene("chain"));
    Error error;
    scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    const ShapeHandle cube = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({0.1f, 0.1f, 0.1f})));
    std::vector<Actor*> cubes;
    for (int i = 0; i < count; ++i) {
        RigidActorParams params;
        params.layer = "chain";
        params.shape = cube;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {0.2f * float(i), 10.0f, 0};
        cubes.push_back(scene->CreateRigidActor(params, error));
    }
    for (int i = 0; i + 1 < count; ++i) {
        RigidSphericalJointConstraintParams joint;
        joint.actorA = cubes[size_t(i)]->GetHandle();
        joint.actorB = cubes[size_t(i) + 1]->GetHandle();
        joint.localPosA = {0.1f, 0, 0};
        joint.localPosB = {-0.1f, 0, 0};
        scene->CreateRigidSphericalJointConstraint(joint, error);
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    return scene;
}

// Once the first steps have sized every buffer, the steps of a jointed chain without contact
// allocate nothing: the island operator each condensation reads is refilled in kept storage, and
// a long chain's sparse factorization and solves work in room kept with the factor.
TEST(StepAllocationsTest, WarmStepsOfASphericalChainAllocateNothing) {
    for (const int cubes : {10, 200})
        for (const int workers : {0, 8}) {
            SCOPED_TRACE(testing::Message() << cubes << " cubes, " << workers << " workers");
            test::ContextOwner owner(workers);
            SceneImpl* scene = SphericalChainScene(owner, cubes);
            for (int s = 0; s < 3; ++s) scene->Step(0.01);
            EXPECT_EQ(heap_counter::AllocationsDuring([&] {
                          for (int s = 3; s < 6; ++s) scene->Step(0.01);
                      }),
                      0);
        }
}

// The compound of a chain of 200 cubes joined by spherical joints, long enough for its constraints to be
// evaluated over the workers: once the first steps have sized the room for their terms, assembling its
// Newton block allocates nothing, on the calling thread alone and with 8 workers.
TEST(ConstraintAllocationsTest, ALongChainsConstraintsAssembleWithoutAllocating) {
    constexpr int kCubes = 200;
    for (const int workers : {0, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        test::ContextOwner owner(workers);
        SceneImpl* scene = SphericalChainScene(owner, kCubes);
        for (int s = 0; s < 3; ++s) scene->Step(0.01);
        entt::registry& registry = scene->GetRegistry();
        auto blocks = registry.view<CCompoundConstraintSnle, CCompoundConstraintTerms, const CGroupMembers>();
        ASSERT_EQ(std::distance(blocks.begin(), blocks.end()), 1);
        const entt::entity compound = *blocks.begin();
        CCompoundConstraintSnle& snle = registry.get<CCompoundConstraintSnle>(compound);
        CCompoundConstraintTerms& terms = registry.get<CCompoundConstraintTerms>(compound);
        const CGroupMembers& members = registry.get<const CGroupMembers>(compound);
        ASSERT_EQ(isize(members.constraints), kCubes - 1);
        AssemblyParams params;
        params.assemObj = params.assemRes = params.assemDRes = true;
        params.gradTarget = 0;
        EXPECT_EQ(heap_counter::AllocationsDuring([&] {
                      for (int i = 0; i < 3; ++i) compound::AssembleConstraints(params, members, registry, snle, &terms);
                  }),
                  0);
        // every joint pulls: the block holds the whole chain's terms
        EXPECT_GT(snle.objective, 0.0);
    }
}

// A free box hung by a spherical joint from the swinging link of an articulated pendulum: the
// joint joins a link to an actor outside its body, so its terms go through the link's Jacobian.
// Once the steps have sized the compound's block, its assembly (the Newton system, and with the
// joint's damping the terms by the stage-start state) takes the transfer temporaries from its
// scratch and allocates nothing.
TEST(ConstraintAllocationsTest, AJointFromALinkToAFreeBodyAssemblesWithoutAllocating) {
    for (const int workers : {0, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        test::ContextOwner owner(workers);
        auto* scene = static_cast<SceneImpl*>(owner.context->CreateScene("link and box"));
        Error error;
        const ShapeHandle cube = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({0.2f, 0.2f, 0.2f})));
        ArticulatedActorParams arm;
        arm.links.resize(2);
        arm.joints.resize(2);
        arm.joints[0].type = ArticulatedJointType::Hard;
        arm.links[1].parentLink = 0;
        arm.links[1].shape = cube;
        arm.links[1].parentJointFromLink.translation = {1, 0, 0};
        arm.joints[1].type = ArticulatedJointType::Revolute;
        arm.joints[1].axis = {0, 0, 1};
        Actor* pendulum = scene->CreateArticulatedActor(arm, error);
        ASSERT_NE(pendulum, nullptr) << error.message;
        RigidActorParams box;
        box.shape = cube;
        box.density = 1000.0f;
        box.worldFromLocal.translation = {1, -0.5f, 0};
        Actor* hung = scene->CreateRigidActor(box, error);
        ASSERT_NE(hung, nullptr) << error.message;
        scene->EnableLayerContactSymmetric("default", "default", false, error);
        entt::registry& registry = scene->GetRegistry();
        const entt::entity armEntity = GetEntity(registry, pendulum->GetHandle(), error);
        RigidSphericalJointConstraintParams joint;
        joint.actorA = registry.get<CBoneHandles>(armEntity).value[1];
        joint.actorB = hung->GetHandle();
        joint.localPosA = {0, -0.25f, 0};
        joint.localPosB = {0, 0.25f, 0};
        joint.damping = 10.0f;
        ASSERT_NE(scene->CreateRigidSphericalJointConstraint(joint, error), nullptr) << error.message;
        ASSERT_TRUE(error.IsOK()) << error.message;
        for (int s = 0; s < 10; ++s) scene->Step(0.01);
        bool mixed = false;
        for (const entt::entity e : registry.view<const CConstraintInfo>())
            mixed = mixed || registry.get<const CConstraintInfo>(e).hasMixedLinks;
        ASSERT_TRUE(mixed);
        auto blocks = registry.view<CCompoundConstraintSnle, const CGroupMembers>();
        ASSERT_EQ(std::distance(blocks.begin(), blocks.end()), 1);
        const entt::entity compound = *blocks.begin();
        AssemblyParams params;
        params.assemObj = params.assemRes = params.assemDRes = true;
        CCompoundConstraintSnle& snle = registry.get<CCompoundConstraintSnle>(compound);
        const CGroupMembers& members = registry.get<const CGroupMembers>(compound);
        const long long allocations = heap_counter::AllocationsDuring([&] {
            for (const int target : {0, 1}) {
                params.gradTarget = target;
                compound::AssembleConstraints(params, members, registry, snle);
            }
        });
        EXPECT_EQ(allocations, 0);
        // the block holds the joint's terms over the link's one DoF and the box's six
        EXPECT_EQ(snle.residuals[0].second.Rows(), 7);
        EXPECT_GT(snle.objective, 0.0);
        // the box swings with the link: the joint holds
        EXPECT_LT(hung->GetRootTransform().translation[1], -0.4f);
    }
}

// One constraint's assembly without mixed links, as an island assembly runs it per constraint:
// kernels, penalty terms by both DoF sets and the scatter into a sized block allocate nothing.
// A chain of `links` revolute links swinging from a bent start under the default solver settings:
// heap allocations over its steps 10 to 20. Its dense reduced block is condensed, refilled and
// factored in kept storage whatever its size (10: compressed rows, 12: 3 x 3 blocks, 60: 4 x 4
// blocks and past the automatic choice's conjugate-gradient limit).
long long WarmChainStepAllocations(int workers, int links) {
    test::ContextOwner owner(workers);
    Scene* scene = owner.context->CreateScene("chain");
    const ShapeHandle box = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({0.2f, 0.05f, 0.05f})));
    Error error;
    scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    ArticulatedActorParams params;
    params.jointVelocities.emplace();
    for (int i = 0; i < links; ++i) {
        ArticulatedLinkParams link;
        link.parentLink = i - 1;
        link.parentJointFromLink.translation = {0.2f, 0, 0};
        link.shape = box;
        link.layer = "chain";
        ArticulatedJointParams joint;
        joint.type = ArticulatedJointType::Revolute;
        joint.axis = {0, 0, 1};
        if (i > 0) joint.parentLinkFromJoint.translation = {0.2f, 0, 0};
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
        params.jointVelocities->emplace_back(0.5f);
    }
    scene->CreateArticulatedActor(params, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    for (int s = 0; s < 10; ++s) scene->Step(0.01);
    return heap_counter::AllocationsDuring([&] {
        for (int s = 10; s < 20; ++s) scene->Step(0.01);
    });
}

TEST(StepAllocationsTest, WarmStepsOfAnArticulatedChainAllocateNothing) {
    for (const int links : {10, 12, 60})
        for (const int workers : {0, 8}) {
            SCOPED_TRACE(testing::Message() << links << " links, " << workers << " workers");
            EXPECT_EQ(WarmChainStepAllocations(workers, links), 0);
        }
}

// Newton-Euler terms of a tree of every joint kind: once the first evaluation has run, each later
// one (with the Jacobian and without) reuses the object's buffers and allocates nothing.
TEST(NewtonEulerTermsAllocationsTest, WarmEvaluationsAllocateNothing) {
    test::ContextOwner owner(0);
    Scene* scene = owner.context->CreateScene("tree");
    const ShapeHandle box = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({0.2f, 0.1f, 0.05f})));
    ArticulatedActorParams params;
    const ArticulatedJointType types[4] = {ArticulatedJointType::Free, ArticulatedJointType::Revolute,
                                           ArticulatedJointType::Spherical, ArticulatedJointType::Prismatic};
    for (int i = 0; i < 4; ++i) {
        ArticulatedLinkParams link;
        link.parentLink = i - 1;
        link.parentJointFromLink.translation = {0.2f, 0, 0};
        link.shape = box;
        ArticulatedJointParams joint;
        joint.type = types[i];
        joint.axis = {0, 0, 1};
        joint.inertia = 0.5f;
        if (i > 0) joint.parentLinkFromJoint.translation = {0.2f, 0, 0};
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
    }
    Error error;
    Actor* tree = scene->CreateArticulatedActor(params, error);
    experimental::NewtonEulerTerms* terms = experimental::CreateNewtonEulerTerms(tree, owner.context, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const size_t n = 11, L = 4;
    std::vector<float> q(n, 0.2f), v(n, -0.3f), M(n * n), c(n), J(6 * L * n), f(n);
    terms->Compute(0.01f, q, v, M, c, J, f, error);
    const long long allocations = heap_counter::AllocationsDuring([&] {
        for (int i = 0; i < 5; ++i) {
            q[size_t(i)] += 0.1f;
            terms->Compute(0.01f, q, v, M, c, J, f, error);
            terms->Compute(0.01f, q, v, M, c, {}, f, error);
        }
    });
    EXPECT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(M[0], 0.0f);
}

TEST(ConstraintAllocationsTest, KernelsPenaltyAndScatterAllocateNothing) {
    const TransformRT A{{0, 0, 0.2f, 0.98f}, {0, 1, 0}}, B{{0.1f, 0, 0, 0.995f}, {1, 1, 0}};
    const int K = 12;
    CCompoundConstraintSnle snle;
    InteractionSnle::Vector residual;
    residual.Resize(K);
    snle.residuals.emplace_back(0, std::move(residual));
    std::vector<std::vector<std::pair<int, float>>> rows(static_cast<size_t>(K));
    for (int r = 0; r < K; ++r)
        for (int c = 0; c < K; ++c) rows[size_t(r)].emplace_back(c, 0.0f);
    snle.dresiduals.emplace_back(0, 0, OwningMatrixVariant<float>(test::Csr(K, rows)), std::nullopt);
    entt::registry registry;
    CConstraintInfo info;
    info.actors = {registry.create(), registry.create()};
    info.actorDofs = {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}};
    info.stiffness = 1e4f;
    info.damping = 10;
    info.saturation = 0.5f;
    CConstraintGlobalSparsityCache cache;
    for (int i = 0; i < K; ++i) cache.globalDofs.push_back(i);
    for (int i = 0; i < K * K; ++i) cache.hessianEntries.push_back(i);
    const long long allocations = heap_counter::AllocationsDuring([&] {
        ConstraintValue c, cOld;
        ConstraintJacobian<12> J, JOld;
        EvalRigidSphericalJointConstraint(A, B, {0.5f, 0, 0}, {-0.5f, 0, 0}, &c, &J);
        EvalRigidSphericalJointConstraint(B, A, {0.5f, 0, 0}, {-0.5f, 0, 0}, &cOld, &JOld);
        ConstraintJacobian<6> J6;
        ConstraintJacobian<3> dTarget;
        EvalJointRotationTargetConstraint(A.rotation, B.rotation, {}, {}, &c, &J6, &dTarget);
        double objective = 0;
        PenaltyResidual<12> g;
        PenaltyDResidual<12> H;
        ComputeConstraintObjResDRes<12>(info, false, c, cOld, J, &objective, 0.01f, &g, &H);
        ScatterConstraintObjResDRes<12>(cache, info, ConstraintLinkRead(registry), &objective, g.data(), H.data(), snle);
        ComputeConstraintStageStartObjResDRes<12>(c, cOld, J, JOld, &objective, &g, &H, info.stiffness, info.damping,
                                                  0.01f);
        ScatterConstraintObjResDRes<12>(cache, info, ConstraintLinkRead(registry), nullptr, g.data(), H.data(), snle);
    });
    EXPECT_EQ(allocations, 0);
    EXPECT_NE(snle.objective, 0.0);
}


// A rigid box resting on the ground, a soft cube and a swinging two-link chain with every debug
// draw system on: once the first Collect has sized the collector, a Collect after each later step
// allocates nothing, on the calling thread alone and with 8 workers.
long long WarmDebugDrawCollectAllocations(int workers) {
    test::ContextOwner owner(workers);
    Scene* scene = owner.context->CreateScene("drawn");
    test::AddGroundPlane(*owner.context, *scene);
    const ShapeHandle box = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({0.1f, 0.1f, 0.1f})));
    Error error;
    RigidActorParams rigid;
    rigid.shape = box;
    rigid.worldFromLocal.translation = {2, 0.11f, 0};
    scene->CreateRigidActor(rigid, error);
    SoftActorParams soft;
    soft.shape = test::Register(owner.Impl(), test::CubeShape(2));
    soft.worldFromLocal.translation = {-2, 1, 0};
    scene->CreateSoftActor(soft, error);
    scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    ArticulatedActorParams chain;
    for (int i = 0; i < 2; ++i) {
        ArticulatedLinkParams link;
        link.parentLink = i - 1;
        link.parentJointFromLink.translation = {0.2f, i == 0 ? 2.0f : 0.0f, 0};
        link.shape = box;
        link.layer = "chain";
        ArticulatedJointParams joint;
        joint.type = ArticulatedJointType::Revolute;
        joint.axis = {0, 0, 1};
        chain.links.emplace_back(link);
        chain.joints.emplace_back(joint);
    }
    scene->CreateArticulatedActor(chain, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    DebugDraw& draw = *scene->GetDebugDraw();
    for (int i = 0; i < draw.GetNumSystems(); ++i) draw.SetSystemEnabled(i, true);
    draw.SetEnabled(true);
    for (int s = 0; s < 5; ++s) {
        scene->Step(0.01);
        draw.Collect();
    }
    long long allocations = 0;
    size_t primitives = 0;
    for (int s = 5; s < 10; ++s) {
        scene->Step(0.01);
        allocations += heap_counter::AllocationsDuring([&] {
            const DebugDrawOutput out = draw.Collect();
            primitives = out.linePositions.size() + out.spherePositions.size();
        });
    }
    EXPECT_GT(primitives, 0u);
    return allocations;
}

TEST(DebugDrawAllocationsTest, WarmCollectAllocatesNothing) {
    for (const int workers : {0, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        EXPECT_EQ(WarmDebugDrawCollectAllocations(workers), 0);
    }
}

}  // namespace tavik_step_allocations_test
}  // namespace tavik
