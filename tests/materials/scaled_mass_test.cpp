/*
 * Checks that a solver matrix is overwritten with a scaled copy of a mass value array, for sparse
 * and dense storage. Helpers build the matrix, fill it with a marker and read it back as a flat
 * vector through std::visit. The tests write it in index ranges, directly or through the task
 * wrapper, then compare the values and count the assertion reports.
 */
#include <gtest/gtest.h>
#include <tavik_core/solvers/actor_snle.h>

#include <cmath>
#include <limits>
#include <vector>

#include "soft/tavik_soft_scaled_mass.h"
#include "support/assert_capture.h"

namespace tavik::soft {
namespace scaled_mass_test {

// A 4 x 4 CSR pattern with `count` stored values (the values themselves start at 7).
OwningMatrixVariant<float> Sparse(int count) {
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    // Rows take three entries each and the last row takes the rest: count = 19 gives 0, 3, 6, 9,
    // 19, and count = 6 gives 0, 3, 6, 6, 6.
    for (int r = 0; r <= 4; ++r) ptr.emplace_back(std::min(r * 3, count));
    ptr[4] = count;
    for (int k = 0; k < count; ++k) idx.emplace_back(k % 4), v.emplace_back(7.0f);
    return SparseMatrix<float>(4, std::move(ptr), std::move(idx), std::move(v));
}
OwningMatrixVariant<float> Dense(int rows, int cols) {
    Matrix<float, -1, -1> m;
    m.Resize(rows, cols);
    return m;
}

// Returns a copy, so later writes to the matrix do not change it.
std::vector<float> Values(ActorSnle& snle) {
    return std::visit(
        [](auto& m) {
            if constexpr (details::kIsDenseMatrix<std::remove_cvref_t<decltype(m)>>)
                return std::vector<float>(m.data(), m.data() + size_t(m.Rows()) * size_t(m.Cols()));
            else
                return std::vector<float>(m._v.begin(), m._v.end());
        },
        snle.fullDResidual);
}

void Fill(ActorSnle& snle, float value) {
    std::visit(
        [value](auto& m) {
            if constexpr (details::kIsDenseMatrix<std::remove_cvref_t<decltype(m)>>)
                std::fill(m.data(), m.data() + size_t(m.Rows()) * size_t(m.Cols()), value);
            else
                std::fill(m._v.begin(), m._v.end(), value);
        },
        snle.fullDResidual);
}

// The values are distinct and exact in float, so a mass taken from the wrong index shows up under
// exact comparison.
std::vector<float> Ramp(size_t n) {
    std::vector<float> mass(n);
    for (size_t j = 0; j < n; ++j) mass[j] = 0.5f + float(j);
    return mass;
}

// Every value scaled, over one range or several; both storage forms; a scale of 0 zeroes without
// a check; a size mismatch let pass writes only the values both arrays hold.
TEST(SetHessianToScaledMass, FillsScaledValuesAndGuardsSizes) {
    struct Case {
        const char* name;
        bool dense;
        int hessianValues;
        size_t massValues;
        float scale;
        bool mismatch;
    };
    // Dense counts must be multiples of 3, because the matrix gets three rows: 15 becomes 3 x 5.
    const Case cases[] = {{"sparse", false, 11, 11, 2.5f, false},      {"dense", true, 15, 15, -3.0f, false},
                          {"zero scale", false, 11, 5, 0.0f, false},   {"mass shorter", false, 11, 5, 2.0f, true},
                          {"mass longer", true, 9, 20, 2.0f, true},    {"sparse, many lanes", false, 19, 19, 1.5f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::AssertCapture capture;
        ActorSnle snle(c.dense ? Dense(3, c.hessianValues / 3) : Sparse(c.hessianValues));
        const size_t n = Values(snle).size();
        Fill(snle, 9.0f);
        const std::vector<float> mass = Ramp(c.massValues);
        const ScaledMassFill fill{&snle, &c.scale, Span<const float>(mass)};
        // two ranges as two tasks would run them, the last one past the end
        SetHessianToScaledMass(fill, 0, 3);
        // The end n + 5 must be cut to what exists. With 11 values and 5 masses this call writes
        // indices 3 and 4 and leaves 5 to 10 at the marker 9.
        SetHessianToScaledMass(fill, 3, n + 5);
        const std::vector<float> values = Values(snle);
        const size_t written = std::min(n, mass.size());
        for (size_t j = 0; j < n; ++j) {
            if (c.scale == 0.0f) EXPECT_EQ(values[j], 0.0f) << j;
            else if (j < written) EXPECT_EQ(values[j], c.scale * mass[j]) << j;
            else EXPECT_EQ(values[j], 9.0f) << j;
        }
        // Each call checks the sizes itself, hence two reports for two ranges. The zero scale also
        // meets 11 values with 5 masses but must stay silent.
        EXPECT_EQ(capture.Messages().size(), c.mismatch ? 2u : 0u);
        for (const auto& report : capture.Reports()) {
            EXPECT_EQ(report.expression, "dresValues.size() == massMatrix.values.size()");
            EXPECT_EQ(report.message, "Size mismatch.");
        }
    }
}

// NaN is not a scale of 0: the values take NaN and the sizes are checked.
TEST(SetHessianToScaledMass, NanScaleIsNotZero) {
    test::AssertCapture capture;
    ActorSnle snle(Sparse(6));
    const std::vector<float> mass = Ramp(4);
    const float scale = std::numeric_limits<float>::quiet_NaN();
    const TaskSemaphore semaphore(1);
    // The semaphore counts one task. It must be signalled even when the size check reports, or a
    // waiter would never go on.
    SetHessianToScaledMassTask({&snle, &scale, Span<const float>(mass)}, 0, 6, semaphore);
    EXPECT_TRUE(semaphore.IsDone());
    EXPECT_EQ(capture.Messages().size(), 1u);
    const std::vector<float> values = Values(snle);
    for (size_t j = 0; j < 4; ++j) EXPECT_TRUE(std::isnan(values[j]));
}

}  // namespace scaled_mass_test
}  // namespace tavik::soft
