// Every short row of the everyday scenes meets its answer from physics within its tolerance.
#include "scenes/everyday_scenes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tavik::everyday {

// gtest finds it beside the row's type
void PrintTo(const SceneRow& row, std::ostream* os) { *os << row.name; }

namespace {

// Copies the matching rows, so the test parameters do not depend on the lifetime of the table.
std::vector<SceneRow> ShortRows() {
    std::vector<SceneRow> rows;
    for (const SceneRow& row : EverydayScenes())
        if (row.length == Length::Short) rows.push_back(row);
    return rows;
}

class EverydayScenesTest : public testing::TestWithParam<SceneRow> {};

TEST_P(EverydayScenesTest, MeetsItsAnswer) {
    const SceneRow& row = GetParam();
    const Outcome outcome = row.run();
    // A row without an open mark must have a ratio of at most 1. A marked row must still miss its
    // answer and is then reported as skipped; once it meets it, the test fails until the mark is
    // cleared. A NaN ratio fails either comparison.
    if (row.open == nullptr) {
        EXPECT_LE(outcome.Ratio(), 1.0) << row.name << " (" << row.answer << "): " << outcome.Describe();
        return;
    }
    ASSERT_GT(outcome.Ratio(), 1.0) << row.name << " now meets its answer (" << row.answer
                                    << "): its open fault is mended, so clear its mark: " << outcome.Describe();
    GTEST_SKIP() << "open: " << row.open << ": " << outcome.Describe();
}

INSTANTIATE_TEST_SUITE_P(Table, EverydayScenesTest, testing::ValuesIn(ShortRows()),
                         [](const testing::TestParamInfo<SceneRow>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "a.b" becomes "a_b". Names must stay unique after this change.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace tavik::everyday
