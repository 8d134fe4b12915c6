#pragma once
// The everyday scenes: what a user builds in the first week, each beside its answer from physics
// (a closed form, or a bound such as "stands" or "energy never rises") and a tolerance that
// physics sets. The tests run the short rows; the benchmark runs them all and prints, a scene, the
// worst error over its tolerance.
#include <string>
#include <vector>

namespace tavik::everyday {

// One comparison of a scene with its answer: `error` and `tolerance` in the same unit.
struct Check {
    std::string what;
    double error = 0;
    double tolerance = 1;
};

// How the steps of a scene ended.
struct StepCounts {
    int converged = 0, stopped = 0, notConverged = 0, other = 0;
    int Total() const { return converged + stopped + notConverged + other; }
};

struct Outcome {
    std::vector<Check> checks;
    StepCounts steps;
    // the worst error over its tolerance; a check whose error is not a number counts as infinite
    double Ratio() const;
    std::string Describe() const;
};

// Long rows (a minute of a column, the 5000-box pile) run in the benchmark alone.
enum class Length { Short, Long };

struct SceneRow {
    const char* name;
    const char* answer;  // what physics says of it, in a line
    Length length;
    Outcome (*run)();
    // A fault known and not yet mended, in a line (null when none): the test then expects the
    // row still off its answer, and a row that meets it asks for its mark to go.
    const char* open = nullptr;
};

const std::vector<SceneRow>& EverydayScenes();

}  // namespace tavik::everyday
