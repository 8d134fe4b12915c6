#include <gtest/gtest.h>
#include <tavik_core/element_operations/element_assembler.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/tet_grid_elasticity.h"

namespace tavik {
namespace element_assembler_threads_test {

// The elastic grid on 1, 2, 4 and 8 workers matches the serial Eigen loop; runs with two or more tasks leave the same
// bits whatever the worker count and the timing.
TEST(ElementAssemblerThreadsTest, ElasticGridOnWorkersMatchesEigenAndRepeatsBitwise) {
    const test::TetGridProblem problem(7);
    const auto op = test::MakeLinearElasticOp(problem.grid);
    const test::ElasticReference reference = test::AssembleElasticReference(problem.grid, problem.u);
    std::vector<test::AssembledTargets> runs;
    for (const int workers : {1, 2, 4, 8}) {
        SCOPED_TRACE(workers);
        TaskScheduler scheduler(workers);
        test::AssembledTargets first = test::AssembleTetGrid(problem, op, test::Request(true, true, true));
        test::ExpectMatchesReference(first, reference);
        const test::AssembledTargets again = test::AssembleTetGrid(problem, op, test::Request(true, true, true));
        EXPECT_TRUE(test::BitwiseEqual(first, again));
        runs.push_back(std::move(first));
    }
    // one worker and the caller already run two tasks
    for (size_t i = 1; i < runs.size(); ++i) EXPECT_TRUE(test::BitwiseEqual(runs[0], runs[i])) << i;
}

// 120 listed elements on two threads run the sub-task path in every variant: it reads the mask, which here leaves
// element 7 out, while the single-task path would read the list.
TEST(ElementAssemblerThreadsTest, OneHundredTwentyElementsRunSubTasksInEveryVariant) {
    const test::TetGridProblem problem(6);
    std::vector<int> list(120);
    std::unique_ptr<bool[]> mask(new bool[problem.grid.tets.size()]());
    for (int e = 0; e < 120; ++e) {
        list[static_cast<size_t>(e)] = e;
        mask[static_cast<size_t>(e)] = e != 7;
    }
    const AssemblyActiveSubset subset{Span<int const>(list.data(), list.size()),
                                      Span<bool const>(mask.get(), problem.grid.tets.size())};
    std::atomic<int> sevens{0};
    const auto elastic = test::MakeLinearElasticOp(problem.grid);
    const details::ElementOperation<12> op = [&](const NdArray<int, 8>& ids, Span<int const> dofs,
                                                 const details::DofBatch<12>& u, Simd<double, 8>* obj,
                                                 details::DofBatch<12>* r, details::HessianBatch<12>* h, bool psd) {
        for (int id : ids) sevens += id == 7;
        return elastic(ids, dofs, u, obj, r, h, psd);
    };
    TaskScheduler scheduler(1);
    ASSERT_GE(problem.structure.subTaskColors.size(),
              2u * static_cast<size_t>(problem.structure.colorToSubTask.NumNodes()));
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        sevens = 0;
        test::AssembleTetGrid(problem, op, test::Request(true, variant & 1, variant & 2), subset);
        EXPECT_EQ(sevens.load(), 0);
    }
}

// 2000 sub-tasks, one element each, on four threads: every sub-task's partial reaches the objective, which is the exact
// sum.
TEST(ElementAssemblerThreadsTest, TwoThousandSubTasksTakeTheirPartialsFromTheHeap) {
    test::TetGrid grid;
    for (int e = 0; e < 2000; ++e) {
        grid.tets.emplace_back(NdArray<int, 4>{4 * e, 4 * e + 1, 4 * e + 2, 4 * e + 3});
        for (int k = 0; k < 4; ++k) grid.nodes.push_back({0.0f, 0.0f, 0.0f});
    }
    const NodalBasedStructure structure(Span<const NdArray<int, 4>>(grid.tets.data(), grid.tets.size()));
    ASSERT_EQ(structure.subTaskColors.size(), 2000u);
    Local2GlobalMap map;
    map.InitializeFromElementNodeConnectivity(grid.tets, 3);
    const details::ElementOperation<12> op = [](const NdArray<int, 8>& ids, Span<int const>,
                                                const details::DofBatch<12>&, Simd<double, 8>* obj,
                                                details::DofBatch<12>*, details::HessianBatch<12>*, bool) {
        for (int l = 0; l < 8; ++l) (*obj)[l] = ids[l] + 0.5;
        return true;
    };
    std::vector<float> u(static_cast<size_t>(grid.NumDofs()), 0.0f);
    TaskScheduler scheduler(3);
    double energy = 0.0;
    AssemblyResults<float> results;
    results.obj = &energy;
    results.params = test::Request(true, false, false);
    details::AssembleObjResDResImpl<soft::SoftStencilElement, 3, 8, true>(
        map, structure, op, details::DisplacementView(u.data(), static_cast<int>(u.size())), results, {});
    // sum of e + 1/2 over 2000 elements, exact in double
    EXPECT_EQ(energy, 1999.0 * 2000.0 / 2.0 + 1000.0);
}

// An operation throwing at element 1000 on 4 workers: every task stops, the exception comes back within seconds, and
// the next assembly is right.
TEST(ElementAssemblerThreadsTest, AnExceptionStopsEveryTaskAndIsRethrown) {
    const test::TetGridProblem problem(10);
    ASSERT_GE(problem.grid.tets.size(), 5000u);
    const auto elastic = test::MakeLinearElasticOp(problem.grid);
    const details::ElementOperation<12> throwing =
        [&](const NdArray<int, 8>& ids, Span<int const> dofs, const details::DofBatch<12>& u, Simd<double, 8>* obj,
            details::DofBatch<12>* r, details::HessianBatch<12>* h, bool psd) {
            for (int id : ids)
                if (id == 1000) throw std::runtime_error("element 1000");
            return elastic(ids, dofs, u, obj, r, h, psd);
        };
    TaskScheduler scheduler(4);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(test::AssembleTetGrid(problem, throwing, test::Request(true, true, true)), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const test::AssembledTargets after = test::AssembleTetGrid(problem, elastic, test::Request(true, true, true));
    test::ExpectMatchesReference(after, test::AssembleElasticReference(problem.grid, problem.u));
}

// An assembly that finds the structure's scratch held by another (here the test) brings its own: the same bits as with
// the kept scratch, which is left as it was found. One that finds it free gives it back.
TEST(ElementAssemblerThreadsTest, AnAssemblyFindingTheScratchHeldUsesItsOwn) {
    const test::TetGridProblem problem(7);
    const auto op = test::MakeLinearElasticOp(problem.grid);
    TaskScheduler scheduler(4);
    const test::AssembledTargets kept = test::AssembleTetGrid(problem, op, test::Request(true, true, true));
    AssemblyScratch& scratch = *problem.structure.assemblyScratch;
    ASSERT_TRUE(scratch.TryClaim());
    const test::AssembledTargets own = test::AssembleTetGrid(problem, op, test::Request(true, true, true));
    EXPECT_FALSE(scratch.TryClaim());
    scratch.Release();
    EXPECT_TRUE(test::BitwiseEqual(kept, own));
    test::ExpectMatchesReference(own, test::AssembleElasticReference(problem.grid, problem.u));
    EXPECT_TRUE(scratch.TryClaim());
    scratch.Release();
}

// A structure moved after an assembly takes its scratch along: the work state follows the structure to its new address
// (the old one holds emptied graphs), and the results keep their bits.
TEST(ElementAssemblerThreadsTest, AMovedStructureAssemblesTheSameBits) {
    auto problem = std::make_unique<test::TetGridProblem>(7);
    TaskScheduler scheduler(4);
    const test::AssembledTargets before =
        test::AssembleTetGrid(*problem, test::MakeLinearElasticOp(problem->grid), test::Request(true, true, true));
    const auto moved = std::make_unique<test::TetGridProblem>(std::move(*problem));
    ASSERT_NE(moved->structure.assemblyScratch, nullptr);
    const test::AssembledTargets after =
        test::AssembleTetGrid(*moved, test::MakeLinearElasticOp(moved->grid), test::Request(true, true, true));
    EXPECT_TRUE(test::BitwiseEqual(before, after));
}

// Two assemblies over one structure at the same time, each as a task with workers of its own to spread over: one holds
// the kept scratch, the other its own, and both leave the bits of a lone assembly.
TEST(ElementAssemblerThreadsTest, TwoAssembliesAtOnceOverOneStructureLeaveTheSameBits) {
    const test::TetGridProblem problem(7);
    const auto op = test::MakeLinearElasticOp(problem.grid);
    TaskScheduler scheduler(6);
    const test::AssembledTargets lone = test::AssembleTetGrid(problem, op, test::Request(true, true, true));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        test::AssembledTargets runs[2];
        const TaskSemaphore semaphore;
        for (test::AssembledTargets& run : runs)
            scheduler.AddTask(semaphore, "assembly", [&problem, &op, &run] {
                run = test::AssembleTetGrid(problem, op, test::Request(true, true, true));
            });
        semaphore.Wait();
        for (const test::AssembledTargets& run : runs) EXPECT_TRUE(test::BitwiseEqual(lone, run));
    }
    EXPECT_TRUE(problem.structure.assemblyScratch->TryClaim());
    problem.structure.assemblyScratch->Release();
}

}  // namespace element_assembler_threads_test
}  // namespace tavik
