#pragma once
// What several examples share: a box mesh made from the program's own data, the side-view outline
// of a posed box, the checks that print a figure against physics and decide the exit code, and
// the Newton budget a scene needs beyond the default.
#include <tavik/context.h>
#include <tavik/quaternion.h>
#include <tavik/scene.h>

#include "svg.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace example {

// A closed box of the given size around the origin: 8 corners, 12 triangles, every face wound
// outwards. The context copies and checks the mesh.
inline tavik::ShapeHandle CreateBoxShape(tavik::Context* context, float sx, float sy, float sz, tavik::Error& error) {
    float corners[8 * 3];
    for (int c = 0; c < 8; ++c) {
        corners[3 * c + 0] = (c & 1) ? sx / 2 : -sx / 2;
        corners[3 * c + 1] = (c & 2) ? sy / 2 : -sy / 2;
        corners[3 * c + 2] = (c & 4) ? sz / 2 : -sz / 2;
    }
    const int triangles[12 * 3] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                   2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
    return context->CreateTriMeshShape(corners, triangles, error);
}

// p rotated by the unit quaternion q.
inline tavik::NdArray<float, 3> Rotate(const tavik::Quaternion& q, const tavik::NdArray<float, 3>& p) {
    // t = 2 v x p, p' = p + w t + v x t
    const float t[3] = {2 * (q.y * p[2] - q.z * p[1]), 2 * (q.z * p[0] - q.x * p[2]), 2 * (q.x * p[1] - q.y * p[0])};
    return {p[0] + q.w * t[0] + q.y * t[2] - q.z * t[1], p[1] + q.w * t[1] + q.z * t[0] - q.x * t[2],
            p[2] + q.w * t[2] + q.x * t[1] - q.y * t[0]};
}

// The rotation by `angle` (rad) about the z axis, the one axis the side views turn about.
inline tavik::Quaternion RotationZ(double angle) {
    return {0, 0, float(std::sin(angle / 2)), float(std::cos(angle / 2))};
}

// The angle about z of a rotation that turns about z alone.
inline double AngleZ(const tavik::Quaternion& q) { return 2 * std::atan2(q.z, q.w); }

// The side view (x, y) of a box of size (sx, sy, sz) placed at `pose`: the hull of its corners.
inline std::vector<svg::Point> BoxOutline(const tavik::TransformRT& pose, float sx, float sy, float sz) {
    std::vector<svg::Point> corners;
    for (int c = 0; c < 8; ++c) {
        const tavik::NdArray<float, 3> local = {(c & 1) ? sx / 2 : -sx / 2, (c & 2) ? sy / 2 : -sy / 2,
                                                (c & 4) ? sz / 2 : -sz / 2};
        const tavik::NdArray<float, 3> p = Rotate(pose.rotation, local);
        corners.push_back({p[0] + pose.translation[0], p[1] + pose.translation[1]});
    }
    return svg::Hull(corners);
}

// Figures checked against what physics says they should be. Each check prints one line; the
// program exits non-zero when any was off by more than its tolerance.
class Checks {
public:
    // |value - expected| <= tolerance, in `unit`.
    void Near(const char* what, double value, double expected, double tolerance, const char* unit) {
        const bool ok = std::fabs(value - expected) <= tolerance;
        std::printf("check %-52s %10.5f %s, expected %.5f +- %.5f: %s\n", what, value, unit, expected, tolerance,
                    ok ? "ok" : "FAILED");
        _failed += ok ? 0 : 1;
    }
    // A yes-or-no figure.
    void True(const char* what, bool value) {
        std::printf("check %-52s %s\n", what, value ? "ok" : "FAILED");
        _failed += value ? 0 : 1;
    }
    // A failure of the library itself (an error record that came back set).
    void Error(const tavik::Error& error) {
        if (error.IsOK()) return;
        std::printf("error: %s\n", error.message);
        ++_failed;
    }
    // 0 when every check held.
    int ExitCode() const {
        if (_failed > 0) std::printf("%d check(s) FAILED\n", _failed);
        return _failed == 0 ? 0 : 1;
    }

private:
    int _failed = 0;
};

// The budget TAVIK_EXAMPLE_MAXITER gives: a whole number of 1 or more, in decimal digits alone. Any
// other text ends the program with a message, rather than running the example with a budget the
// library refuses. It ends at once (the context's workers still running, nothing of the library's
// torn down under them), after what the program printed so far.
inline int BudgetFromText(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    const bool digits = *text >= '0' && *text <= '9' && *end == '\0';
    if (!digits || errno == ERANGE || value < 1 || value > 1000000) {
        std::fprintf(stderr,
                     "TAVIK_EXAMPLE_MAXITER must be a whole number of Newton iterations from 1 to 1000000 "
                     "(got \"%s\"); unset it to run with the example's own budget.\n",
                     text);
        std::fflush(nullptr);
        std::_Exit(2);
    }
    return int(value);
}

// Gives the scene's Newton solves `maxIter` iterations instead of the default 4 and says so, with
// why its motion needs them: the steps named there do not converge in four, and the library would
// say that their motion may be wrong. TAVIK_EXAMPLE_MAXITER, when set, gives the budget instead
// (to measure what the default or another budget does to the example).
inline void SetNewtonBudget(tavik::Scene* scene, int maxIter, const char* why, tavik::Error& error) {
    const char* given = std::getenv("TAVIK_EXAMPLE_MAXITER");
    const int budget = given != nullptr ? BudgetFromText(given) : maxIter;
    tavik::SolverParams params = scene->GetSolverParams();
    params.nonLinearSolver.maxIter = budget;
    scene->SetSolverParams(params, error);
    if (given != nullptr)
        std::printf("Newton budget: nonLinearSolver.maxIter %d from TAVIK_EXAMPLE_MAXITER (this example sets %d)\n",
                    budget, maxIter);
    else
        std::printf("Newton budget: nonLinearSolver.maxIter %d (the default is 4): %s\n", maxIter, why);
}

// How the steps' Newton solves ended: counted after each step, printed once at the end.
class SolveTally {
public:
    void Add(const tavik::Scene* scene) {
        const tavik::SolverStats stats = scene->GetSolverStats();
        ++_steps;
        _converged += stats.convergenceStatus == tavik::ConvergenceStatus::Converged ? 1 : 0;
        _stopped += stats.convergenceStatus == tavik::ConvergenceStatus::Stopped ? 1 : 0;
        _notConverged += stats.convergenceStatus == tavik::ConvergenceStatus::NotConverged ? 1 : 0;
        _unsolved += stats.convergenceStatus == tavik::ConvergenceStatus::None ? 1 : 0;
        _most = stats.maxNewtonIterations > _most ? stats.maxNewtonIterations : _most;
    }
    void Print() const {
        std::printf("Newton solves: %d steps, %d Converged, %d Stopped, %d NotConverged", _steps, _converged, _stopped,
                    _notConverged);
        // a scene without bodies has nothing to solve: its steps report no status
        if (_unsolved > 0) std::printf(", %d with nothing to solve", _unsolved);
        std::printf("; at most %d iterations a step\n", _most);
    }

private:
    int _steps = 0, _converged = 0, _stopped = 0, _notConverged = 0, _unsolved = 0, _most = 0;
};

// Where an example writes its picture: the folder of its first argument, else the working folder.
inline std::string PicturePath(int argc, char** argv, const char* name) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    return folder + "/" + name;
}

}  // namespace example
