/*
 * Lumps a sparse mass matrix into one value per row by summing that row's stored entries. The
 * pattern's offsets cut the flat value array into row slices, and each slice goes through a
 * vectorised sum.
 */
#include <tavik_core/elements/lumped_mass.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/simd.h>

namespace tavik::deformable {

namespace {

using F8 = Simd<float, 8>;

float RowSum(const float* v, int n) {
    int i = 0;
    F8 s(0.0f);
    if (n >= 32) {
        // Four independent accumulators take 32 values per pass; the loops below finish the rest.
        // With n = 45 that is one pass of 32, one block of 8 and 5 scalars.
        F8 a(0.0f), b(0.0f), c(0.0f), d(0.0f);
        for (; i + 32 <= n; i += 32) {
            a += F8::LoadUnaligned(v + i);
            b += F8::LoadUnaligned(v + i + 8);
            c += F8::LoadUnaligned(v + i + 16);
            d += F8::LoadUnaligned(v + i + 24);
        }
        s = a + ((b + c) + d);
    }
    for (; i + 8 <= n; i += 8) s += F8::LoadUnaligned(v + i);
    float sum = HorizontalSum(s);
    for (; i < n; ++i) sum += v[i];
    return sum;
}

}  // namespace

void ComputeLumpedMassMatrix(const Graph<int, int, DynamicArray>& pattern, Span<const float> massValues,
                             DynamicArray<float>& lumped) {
    // a short value array would be read past its end
    if (int(massValues.size()) != pattern.NumTargets()) {
        TAVIK_CHECK(false, "Mass matrix values size must match the number of non-zeros in the sparsity pattern.");
        // On a size mismatch the output ends up empty, not holding values from an earlier call.
        lumped.clear();
        return;
    }
    const int rows = pattern.NumNodes();
    // Old contents need no zeroing, since each row is assigned; a row without entries gets 0.
    lumped.resize(size_t(rows));
    const auto& offsets = pattern.GetOffsets();
    for (int r = 0; r < rows; ++r)
        lumped[size_t(r)] = RowSum(massValues.data() + offsets[size_t(r)], offsets[size_t(r) + 1] - offsets[size_t(r)]);
}

}  // namespace tavik::deformable
