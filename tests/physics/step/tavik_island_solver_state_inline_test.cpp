// The island solver state's kept objects stepped inline, without the worker threads of
// tavik_island_solver_state_test.cpp.
#include "physics/step/island_box_scenes.h"

#include <gtest/gtest.h>

namespace tavik {
namespace tavik_island_solver_state_inline_test {

TEST(IslandSolverStateTest, KeptObjectsStepBitForBitAsRebuiltOnesInline) {
    test::island_box_scenes::ExpectKeptObjectsStepAsRebuiltOnes(0);
}

TEST(IslandSolverStateTest, ChangesOfIslandsRebuildTheKeptObjectsInline) {
    test::island_box_scenes::ExpectKeptObjectsFollowIslandChanges(0);
}

}  // namespace tavik_island_solver_state_inline_test
}  // namespace tavik
