#include <gtest/gtest.h>
#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/utils/task_scheduler.h>

#include <cstring>
#include <vector>

#include "support/element_families.h"
#include "support/tet_grid_elasticity.h"

namespace tavik {
namespace element_assembler_instances_threads_test {

using test::FamilyProblem;
using test::FamilyTargets;
using Face12 = tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 12>;

// The family on 8 workers: the sub-task path, over all elements and over every third, against the closed form; then
// the bits of 2 and of 8 workers agree.
template <typename E, int K, int D, bool WithDisp>
void ExpectSubTaskPathMatchesForm(const FamilyProblem<K, D>& problem) {
    const int numElements = static_cast<int>(problem.family.elements.size());
    // two or more tasks even over every third element: 120 elements and two sub-tasks per colour
    ASSERT_GE(numElements / 3, 120);
    ASSERT_GE(problem.structure.subTaskColors.size(),
              2u * static_cast<size_t>(problem.structure.colorToSubTask.NumNodes()));
    {
        TaskScheduler scheduler(8);
        test::ExpectFamilyMatchesForm<E, K, D, WithDisp>(problem);
    }
    const auto op = test::MakeFormOp<K, D, WithDisp>(problem);
    std::vector<FamilyTargets<D>> runs;
    for (const int workers : {1, 7}) {
        TaskScheduler scheduler(workers);
        runs.push_back(test::AssembleFamily<E, K, D, WithDisp>(problem, op, test::Request(true, true, true)));
    }
    EXPECT_EQ(std::memcmp(&runs[0].objective, &runs[1].objective, sizeof(double)), 0);
    EXPECT_EQ(runs[0].residual, runs[1].residual);
    EXPECT_TRUE(std::equal(runs[0].hessian->_v.begin(), runs[0].hessian->_v.end(), runs[1].hessian->_v.begin()));
}

TEST(ElementAssemblerInstancesThreadsTest, SoftMass) {
    const FamilyProblem<4, 3> problem(test::SoftMassFamily(5), {});
    ExpectSubTaskPathMatchesForm<soft::SoftStencilElement, 4, 3, false>(problem);
}

TEST(ElementAssemblerInstancesThreadsTest, RodSpringsOnOpenAndClosedRods) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        const FamilyProblem<3, 4> problem(test::RodSpringFamily(600, closed), {});
        ExpectSubTaskPathMatchesForm<fem::RodStencilElement, 3, 4, true>(problem);
    }
}

TEST(ElementAssemblerInstancesThreadsTest, SegmentMass) {
    const FamilyProblem<2, 4> problem(test::SegmentMassFamily(600), {});
    ExpectSubTaskPathMatchesForm<segment::Pk1DElement<1, 2>, 2, 4, false>(problem);
}

TEST(ElementAssemblerInstancesThreadsTest, TriangleMass) {
    const FamilyProblem<3, 3> problem(test::TriangleMassFamily(18), {});
    ExpectSubTaskPathMatchesForm<triangular::Pk2DElement<1, 6>, 3, 3, false>(problem);
}

TEST(ElementAssemblerInstancesThreadsTest, FaceMassOnTheBodysPattern) {
    Graph<int, int, DynamicArray> body;
    test::ElementFamily<4, 3> family = test::FaceMassFamily(8, &body);
    const FamilyProblem<4, 3> problem(std::move(family), body);
    ExpectSubTaskPathMatchesForm<Face12, 4, 3, false>(problem);
}

// The soft body's linear elasticity over every third tetrahedron on 8 workers, in all four variants: the full one
// against the serial Eigen loop over those tetrahedra, the others (the objective-only one is the elastic-energy query)
// its bits.
TEST(ElementAssemblerInstancesThreadsTest, SoftBodyOverASubset) {
    const test::TetGridProblem problem(6);
    const test::EveryThird third(static_cast<int>(problem.grid.tets.size()));
    test::TetGrid kept = problem.grid;
    kept.tets.clear();
    for (const int e : third.list) kept.tets.emplace_back(problem.grid.tets[static_cast<size_t>(e)]);
    const test::ElasticReference reference = test::AssembleElasticReference(kept, problem.u);
    const auto op = test::MakeLinearElasticOp(problem.grid);
    TaskScheduler scheduler(8);
    const test::AssembledTargets all =
        test::AssembleTetGrid(problem, op, test::Request(true, true, true), third.subset);
    test::ExpectMatchesReference(all, reference);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        const test::AssembledTargets got =
            test::AssembleTetGrid(problem, op, test::Request(true, variant & 1, variant & 2), third.subset);
        EXPECT_EQ(got.energy, all.energy);
        if (variant & 1) {
            EXPECT_EQ(got.residual, all.residual);
        }
        if (variant & 2) {
            EXPECT_TRUE(std::equal(got.hessian._v.begin(), got.hessian._v.end(), all.hessian._v.begin()));
        }
    }
}

}  // namespace element_assembler_instances_threads_test
}  // namespace tavik
