// The island solver state's kept objects on four workers; the inline runs are in
// tavik_island_solver_state_inline_test.cpp.
#include "physics/step/island_box_scenes.h"

#include <gtest/gtest.h>

namespace tavik {
namespace tavik_island_solver_state_test {

TEST(IslandSolverStateTest, KeptObjectsStepBitForBitAsRebuiltOnesOnWorkers) {
    test::island_box_scenes::ExpectKeptObjectsStepAsRebuiltOnes(4);
}

TEST(IslandSolverStateTest, ChangesOfIslandsRebuildTheKeptObjectsOnWorkers) {
    test::island_box_scenes::ExpectKeptObjectsFollowIslandChanges(4);
}

}  // namespace tavik_island_solver_state_test
}  // namespace tavik
