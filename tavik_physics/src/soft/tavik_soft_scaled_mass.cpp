/*
 * Overwrites a range of a body's Hessian storage with scaled mass values, matched by storage
 * index. StoredValues flattens the dense or sparse form into one span, SetHessianToScaledMass
 * fills the range, and the task form signals the semaphore once the writes are done. Concurrent
 * tasks share that storage, so their ranges must not overlap.
 */
#include "soft/tavik_soft_scaled_mass.h"

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>

namespace tavik::soft {

namespace scaled_mass_detail {

// The stored values of the matrix the variant holds.
Span<float> StoredValues(OwningMatrixVariant<float>& matrix) {
    return std::visit(
        [](auto& m) -> Span<float> {
            if constexpr (details::kIsDenseMatrix<std::remove_cvref_t<decltype(m)>>)
                return {m.data(), size_t(m.Rows()) * size_t(m.Cols())};
            else
                return {m._v.data(), m._v.size()};
        },
        matrix);
}

}  // namespace scaled_mass_detail

void SetHessianToScaledMass(const ScaledMassFill& fill, size_t begin, size_t end) {
    const Span<float> values = scaled_mass_detail::StoredValues(fill.snle->fullDResidual);
    const float scale = *fill.scale;
    // A zero scale never reads the mass values, so they may be empty here. The range is still
    // cleared, because element terms are added on top of it.
    if (scale == 0.0f) {
        end = std::min(end, values.size());
        if (begin < end) std::fill(values.data() + begin, values.data() + end, 0.0f);
        return;
    }
    if (values.size() != fill.massValues.size() &&
        OnAssertionFailure(__FILE__, __LINE__, "dresValues.size() == massMatrix.values.size()", "Size mismatch."))
        __builtin_trap();
    // after a mismatch let pass, neither array is read or written past its end
    end = std::min({end, values.size(), fill.massValues.size()});
    using V = Simd<float, 8>;
    const V s(scale);
    size_t j = begin;
    for (; j + 8 <= end; j += 8) (s * V::LoadUnaligned(fill.massValues.data() + j)).StoreUnaligned(values.data() + j);
    // For the range 0 to 19 the loop writes 16 values and this the last 3, leaving the next range
    // untouched.
    if (j < end) {
        const int rest = int(end - j);
        (s * V::LoadPartial(fill.massValues.data() + j, rest)).StorePartial(values.data() + j, rest);
    }
}

void SetHessianToScaledMassTask(const ScaledMassFill& fill, size_t begin, size_t end, const TaskSemaphore& semaphore) {
    SetHessianToScaledMass(fill, begin, end);
    semaphore.Done(1);
}

}  // namespace tavik::soft
