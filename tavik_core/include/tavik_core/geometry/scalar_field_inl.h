#pragma once
// A scalar field at the nodes of a regular axis-aligned lattice, sampled trilinearly in batches
// of eight points. Node (ix, iy, iz) is sample (ix * ny + iy) * nz + iz; node 0 lies at
// bounds.min, the last node at bounds.max. The one-point samplers run the batch's arithmetic on
// one lane, so both give the same bits for every point, NaN and infinities included.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tavik {

// What a sampler does with points outside the grid box.
enum class GridExtrapolation : int32_t {
    Interior = 0,     // the interpolant at the point clamped to the box (callers keep points inside)
    UpperBound = 2,   // the clamped interpolant plus the distance to the box
    Pythagorean = 3,  // v when v < 0, else sqrt(v^2 + distance^2), v the clamped interpolant
};

template <GridExtrapolation E>
struct TrilinearSamplerOptions {};

template <typename T>
class DenseGrid3D;

template <>
class DenseGrid3D<float> {
public:
    // Every dimension at least 2; `optionalValues` empty (all zero) or of nx * ny * nz samples.
    DenseGrid3D(const NdArray<int, 3>& gridDims, const Aabb& bounds, const Aabb& negativeValueBounds,
                DynamicArray<float> optionalValues);

    // Value at each point into out[i], eight points a step; `out` at least as long as `points`.
    template <GridExtrapolation E>
    void TrilinearSample(Span<const NdArray<float, 3>> points, Span<float> out, TrilinearSamplerOptions<E>) const;
    // Gradient of the sampled value at each point (Interior and UpperBound).
    template <GridExtrapolation E>
    void TrilinearSampleGradient(Span<const NdArray<float, 3>> points, Span<NdArray<float, 3>> out,
                                 TrilinearSamplerOptions<E>) const;
    // The same for one point.
    template <GridExtrapolation E>
    float TrilinearSampleOne(const NdArray<float, 3>& p, TrilinearSamplerOptions<E>) const;
    template <GridExtrapolation E>
    NdArray<float, 3> TrilinearSampleGradientOne(const NdArray<float, 3>& p, TrilinearSamplerOptions<E>) const;

    Aabb bounds;
    Aabb negativeValueBounds;  // inside bounds; no sample outside it is negative
    NdArray<float, 3> cellSize{};
    NdArray<float, 3> invCellSize{};
    NdArray<int, 3> dims{};
    DynamicArray<float> values;

private:
    template <typename S>
    struct Lanes;
    // One point's or eight points' cell: the sample index of its lowest corner per lane and the
    // point's fractions within it.
    template <typename S>
    struct Cell;
    // The lattice constants of a lookup and of the corner loads, splat once per call.
    template <typename S>
    struct Lattice;
    template <typename S>
    Lattice<S> LatticeOf() const;
    // The sampler body over one lane type: float (one point) or Simd<float, 8> (eight).
    template <GridExtrapolation E, bool kGradient, typename S>
    void SampleLanes(const Lattice<S>& lattice, const NdArray<S, 3>& p, const Cell<S>& cell, S* value,
                     NdArray<S, 3>* gradient) const;
    // The cell of each point (lowest x, y, z corner), clamped to the lattice.
    template <typename S>
    static void FindCell(const Lattice<S>& lattice, const NdArray<S, 3>& p, Cell<S>& cell);
    // Calls sample(lattice, points, cell, first, count) for every batch of eight points in order,
    // the batch's cells found kAhead batches before: their corner indices pass through memory to
    // the lanes' one-at-a-time loads (taken out of a register one lane at a time they cost more).
    // Without kPoints the points are not kept and sample sees zeros in their place.
    template <bool kPoints, typename Sample>
    void ForEachBatch(Span<const NdArray<float, 3>> points, Sample&& sample) const;

    // batches between the lookup of a batch's cells and its sampling
    static constexpr int kAhead = 4;
    // largest float not above dims - 2 per axis: the last cell, clamped in float before the
    // conversion to int so that no lane leaves the lattice
    NdArray<float, 3> _lastCell{};
};

inline DenseGrid3D<float>::DenseGrid3D(const NdArray<int, 3>& gridDims, const Aabb& bounds_, const Aabb& negativeValueBounds_,
                                       DynamicArray<float> optionalValues)
    : bounds(bounds_), dims(gridDims) {
    TAVIK_CHECK((gridDims[0] >= 2) && (gridDims[1] >= 2) && (gridDims[2] >= 2),
                "Invalid grid dimensions. The smallest grid has 8 samples for the corners of one voxel.");
    for (int k = 0; k < 3; ++k) {
        negativeValueBounds.min[k] = std::max(negativeValueBounds_.min[k], bounds.min[k]);
        negativeValueBounds.max[k] = std::min(negativeValueBounds_.max[k], bounds.max[k]);
        const double q = (double(bounds.max[k]) - double(bounds.min[k])) / double(gridDims[k] - 1);
        cellSize[k] = float(q);
        invCellSize[k] = float(1.0 / q);
        const int last = std::max(gridDims[k] - 2, 0);
        float lastF = float(last);
        if (double(lastF) > double(last)) lastF = std::nextafter(lastF, 0.0f);
        _lastCell[k] = lastF;
    }
    bounds.minW = bounds.maxW = negativeValueBounds.minW = negativeValueBounds.maxW = 1;
    const size_t dataSize = size_t(std::max(gridDims[0], 0)) * size_t(std::max(gridDims[1], 0)) * size_t(std::max(gridDims[2], 0));
    if (optionalValues.size() == 0) {
        values.resize(dataSize);
        return;
    }
    TAVIK_CHECK(optionalValues.size() == dataSize, "Array size mismatch");
    values = std::move(optionalValues);
    // a short array must not be read past its end
    if (values.size() < dataSize) values.resize(dataSize);
}

// One point: the hardware's minimum and maximum rules (the second operand when either is NaN)
// written out, so the scalar lane rounds and clamps exactly as a vector lane does.
template <>
struct DenseGrid3D<float>::Lanes<float> {
    using Index = int32_t;
    static float Splat(float x) { return x; }
    static float Min(float a, float b) { return a < b ? a : b; }
    static float Max(float a, float b) { return a > b ? a : b; }
    static float Floor(float x) { return std::floor(x); }
    static float Fma(float a, float b, float c) { return std::fma(a, b, c); }
    static float Sqrt(float x) { return std::sqrt(x); }
    static bool Less(float a, float b) { return a < b; }
    static bool InRange(float x, float lo, float hi) { return lo <= x && x <= hi; }
    static float Select(bool m, float a, float b) { return m ? a : b; }
    static Index ToIndex(float whole) { return Index(whole); }
    // the samples at i and i + 1
    static void FetchPair(const float* base, Index i, float& v0, float& v1) { v0 = base[i], v1 = base[i + 1]; }
};

template <>
struct DenseGrid3D<float>::Cell<float> {
    int32_t corner = 0;
    float f[3]{};
    int32_t Corner() const { return corner; }
};

template <>
struct DenseGrid3D<float>::Lanes<Simd<float, 8>> {
    using S = Simd<float, 8>;
    using Index = Simd<int32_t, 8>;
    static S Splat(float x) { return S(x); }
    static S Min(S a, S b) { return tavik::Min(a, b); }
    static S Max(S a, S b) { return tavik::Max(a, b); }
    static S Floor(S x) { return tavik::Floor(x); }
    static S Fma(S a, S b, S c) { return tavik::Fma(a, b, c); }
    static S Sqrt(S x) { return tavik::Sqrt(x); }
    static S Less(S a, S b) { return a < b; }
    static S InRange(S x, S lo, S hi) { return (lo <= x) & (x <= hi); }
    static S Select(S m, S a, S b) { return tavik::Select(m, a, b); }
    static Index ToIndex(S whole) { return TruncateToInt(whole); }
    // The samples at at[l] and at[l] + 1 of every lane, one 8-byte load per lane: two gathers
    // cost twice as much on this hardware. A pair lies only 4-byte aligned, so its 8 bytes are
    // copied rather than read through a pointer to an 8-byte type; the copy is the same one load.
    static void FetchPair(const float* base, const int32_t* at, S& v0, S& v1) {
        const auto pairs = [&](int l) {
            // (v0, v1) of lanes l and l + 1
            int64_t low, high;
            std::memcpy(&low, base + at[l], sizeof(low));
            std::memcpy(&high, base + at[l + 1], sizeof(high));
            return _mm_castsi128_ps(_mm_insert_epi64(_mm_cvtsi64_si128(low), high, 1));
        };
        const __m256 a = _mm256_set_m128(pairs(4), pairs(0)), b = _mm256_set_m128(pairs(6), pairs(2));
        v0 = S(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        v1 = S(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
};

// kept in memory: the sampler reads the corners one lane at a time
template <>
struct DenseGrid3D<float>::Cell<Simd<float, 8>> {
    alignas(32) int32_t corner[8];
    Simd<float, 8> f[3];
    const int32_t* Corner() const { return corner; }
};

namespace detail {
// x, y and z of eight points; lanes past `count` repeat the first point
inline NdArray<Simd<float, 8>, 3> LoadPoints8(const NdArray<float, 3>* points, int count) {
    if (count == 8) {
        // 24 floats in six 4-float loads, sorted into x, y and z by five shuffles (Intel's
        // three-component AoS to SoA transposition)
        const float* q = points[0].data();
        const __m256 m03 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(q)), _mm_loadu_ps(q + 12), 1);
        const __m256 m14 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(q + 4)), _mm_loadu_ps(q + 16), 1);
        const __m256 m25 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(q + 8)), _mm_loadu_ps(q + 20), 1);
        const __m256 xy = _mm256_shuffle_ps(m14, m25, _MM_SHUFFLE(2, 1, 3, 2));
        const __m256 yz = _mm256_shuffle_ps(m03, m14, _MM_SHUFFLE(1, 0, 2, 1));
        return {Simd<float, 8>(_mm256_shuffle_ps(m03, xy, _MM_SHUFFLE(2, 0, 3, 0))),
                Simd<float, 8>(_mm256_shuffle_ps(yz, xy, _MM_SHUFFLE(3, 1, 2, 0))),
                Simd<float, 8>(_mm256_shuffle_ps(yz, m25, _MM_SHUFFLE(3, 0, 3, 1)))};
    }
    alignas(32) float xyz[3][8];
    for (int i = 0; i < 8; ++i) {
        const NdArray<float, 3>& q = points[i < count ? i : 0];
        xyz[0][i] = q[0], xyz[1][i] = q[1], xyz[2][i] = q[2];
    }
    return {Simd<float, 8>::Load(xyz[0]), Simd<float, 8>::Load(xyz[1]), Simd<float, 8>::Load(xyz[2])};
}
}  // namespace detail

template <typename S>
struct DenseGrid3D<float>::Lattice {
    using Index = typename Lanes<S>::Index;
    S min[3], invCellSize[3], lastCell[3];
    Index strideX, strideY;  // samples between x and between y neighbours
    // line[j][k][corner] is the sample at (ix + j, iy + k, iz) of the cell whose corner it is
    const float* line[2][2];
};

template <typename S>
DenseGrid3D<float>::Lattice<S> DenseGrid3D<float>::LatticeOf() const {
    using L = Lanes<S>;
    Lattice<S> lattice;
    for (int a = 0; a < 3; ++a) {
        lattice.min[a] = L::Splat(bounds.min[a]);
        lattice.invCellSize[a] = L::Splat(invCellSize[a]);
        lattice.lastCell[a] = L::Splat(_lastCell[a]);
    }
    const size_t dx = size_t(dims[1]) * size_t(dims[2]), dy = size_t(dims[2]);
    lattice.strideX = typename Lattice<S>::Index(dims[1] * dims[2]);
    lattice.strideY = typename Lattice<S>::Index(dims[2]);
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) lattice.line[j][k] = values.data() + (j ? dx : 0) + (k ? dy : 0);
    return lattice;
}

// forced inline: g++ otherwise calls it per batch, the cells spilled around the call
template <typename S>
[[gnu::always_inline]] inline void DenseGrid3D<float>::FindCell(const Lattice<S>& lattice, const NdArray<S, 3>& p, Cell<S>& cell) {
    using L = Lanes<S>;
    using Index = typename L::Index;
    const S zero = L::Splat(0.0f), one = L::Splat(1.0f);
    // cell lookup, clamped at both ends: below the box, or NaN, the first cell with fraction 0;
    // above it the last cell with fraction 1. Inside, the clamped floor c is floor(u) and the
    // fraction u - c; above, u - c >= 1, and below, u - c = u < 0, so u - c clamped to [0, 1]
    // is the fraction at both ends too (a NaN becomes 0 by Max's rule)
    Index cellIndex[3];
    for (int a = 0; a < 3; ++a) {
        const S u = (p[a] - lattice.min[a]) * lattice.invCellSize[a];
        const S c = L::Min(L::Max(L::Floor(u), zero), lattice.lastCell[a]);
        cellIndex[a] = L::ToIndex(c);
        cell.f[a] = L::Min(L::Max(u - c, zero), one);
    }
    const Index corner = cellIndex[0] * lattice.strideX + cellIndex[1] * lattice.strideY + cellIndex[2];
    if constexpr (std::is_same_v<S, float>)
        cell.corner = corner;
    else
        corner.Store(cell.corner);
}

template <bool kPoints, typename Sample>
void DenseGrid3D<float>::ForEachBatch(Span<const NdArray<float, 3>> points, Sample&& sample) const {
    using P = NdArray<Simd<float, 8>, 3>;
    using C = Cell<Simd<float, 8>>;
    constexpr int kRing = 2 * kAhead;
    static_assert((kRing & (kRing - 1)) == 0);
    const Lattice<Simd<float, 8>> lattice = LatticeOf<Simd<float, 8>>();
    // raw slots, a batch's cells (and points) built in place when it is loaded: a short call zeroes
    // no ring
    alignas(C) unsigned char cells[kRing][sizeof(C)];
    alignas(P) unsigned char kept[kPoints ? kRing : 1][sizeof(P)];
    const P none{};
    const int n = int(points.size()), batches = (n + 7) / 8;
    const auto load = [&](int b) {
        const int first = b * 8;
        // found in registers and copied in: a slot built empty first would be zeroed in memory
        const P p = detail::LoadPoints8(points.data() + first, std::min(8, n - first));
        C found{};
        FindCell(lattice, p, found);
        ::new (static_cast<void*>(cells[b & (kRing - 1)])) C(found);
        if constexpr (kPoints) ::new (static_cast<void*>(kept[b & (kRing - 1)])) P(p);
    };
    const auto run = [&](int b) {
        const C& cell = *std::launder(reinterpret_cast<const C*>(cells[b & (kRing - 1)]));
        const P& p = kPoints ? *std::launder(reinterpret_cast<const P*>(kept[b & (kRing - 1)])) : none;
        sample(lattice, p, cell, b * 8, std::min(8, n - b * 8));
    };
    const int ahead = std::min(kAhead, batches);
    for (int b = 0; b < ahead; ++b) load(b);
    for (int b = 0; b + ahead < batches; ++b) {
        load(b + ahead);
        run(b);
    }
    for (int b = batches - ahead; b < batches; ++b) run(b);
}

template <GridExtrapolation E, bool kGradient, typename S>
void DenseGrid3D<float>::SampleLanes(const Lattice<S>& lattice, const NdArray<S, 3>& p, const Cell<S>& cell, S* value,
                                     NdArray<S, 3>* gradient) const {
    using L = Lanes<S>;
    const S zero = L::Splat(0.0f), one = L::Splat(1.0f);
    const S* f = cell.f;
    // lerp(a, b, t) = a + t (b - a), one fused multiply-add
    const auto lerp = [](S a0, S a1, S t) { return L::Fma(t, a1 - a0, a0); };
    S a[2][2], dzv[2][2];
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) {
            S v0, v1;
            L::FetchPair(lattice.line[j][k], cell.Corner(), v0, v1);
            a[j][k] = lerp(v0, v1, f[2]);
            dzv[j][k] = v1 - v0;
        }
    const S b0 = lerp(a[0][0], a[0][1], f[1]), b1 = lerp(a[1][0], a[1][1], f[1]);
    const S interpolant = lerp(b0, b1, f[0]);

    if constexpr (kGradient) {
        NdArray<S, 3>& g = *gradient;
        g[0] = (b1 - b0) * L::Splat(invCellSize[0]);
        g[1] = ((one - f[0]) * (a[0][1] - a[0][0]) + f[0] * (a[1][1] - a[1][0])) * L::Splat(invCellSize[1]);
        g[2] = lerp(lerp(dzv[0][0], dzv[0][1], f[1]), lerp(dzv[1][0], dzv[1][1], f[1]), f[0]) * L::Splat(invCellSize[2]);
        if constexpr (E == GridExtrapolation::UpperBound) {
            // off the slab of an axis: the gradient of the distance to the box, e / |e|
            S e[3];
            for (int k = 0; k < 3; ++k) {
                const S centre = L::Splat((bounds.min[k] + bounds.max[k]) * 0.5f);
                const S half = L::Splat((bounds.max[k] - bounds.min[k]) * 0.5f);
                const S q = p[k] - centre;
                e[k] = q - L::Min(L::Max(q, zero - half), half);
            }
            const S len = L::Sqrt((e[0] * e[0] + e[1] * e[1]) + e[2] * e[2]) + L::Splat(1.17549435e-38f);
            for (int k = 0; k < 3; ++k)
                g[k] = L::Select(L::InRange(p[k], L::Splat(bounds.min[k]), L::Splat(bounds.max[k])), g[k], e[k] / len);
        }
    } else {
        if constexpr (E == GridExtrapolation::Interior) {
            *value = interpolant;
        } else {
            // e = p - clamp(p, bounds)
            S e[3];
            for (int k = 0; k < 3; ++k)
                e[k] = p[k] - L::Min(L::Max(p[k], L::Splat(bounds.min[k])), L::Splat(bounds.max[k]));
            const S e2 = (e[0] * e[0] + e[1] * e[1]) + e[2] * e[2];
            if constexpr (E == GridExtrapolation::UpperBound)
                *value = interpolant + L::Sqrt(e2);
            else
                *value = L::Select(L::Less(interpolant, zero), interpolant, L::Sqrt(L::Fma(interpolant, interpolant, e2)));
        }
    }
}

template <GridExtrapolation E>
void DenseGrid3D<float>::TrilinearSample(Span<const NdArray<float, 3>> points, Span<float> out, TrilinearSamplerOptions<E>) const {
    static_assert(E == GridExtrapolation::Interior || E == GridExtrapolation::UpperBound || E == GridExtrapolation::Pythagorean);
    constexpr bool kPoints = E != GridExtrapolation::Interior;  // the interior rule never reads them
    ForEachBatch<kPoints>(points, [&](const Lattice<Simd<float, 8>>& lattice, const NdArray<Simd<float, 8>, 3>& p,
                                      const Cell<Simd<float, 8>>& cell, int first, int count) {
        Simd<float, 8> value;
        SampleLanes<E, false, Simd<float, 8>>(lattice, p, cell, &value, nullptr);
        if (count == 8)
            value.StoreUnaligned(out.data() + first);
        else
            value.StorePartial(out.data() + first, count);
    });
}

template <GridExtrapolation E>
void DenseGrid3D<float>::TrilinearSampleGradient(Span<const NdArray<float, 3>> points, Span<NdArray<float, 3>> out,
                                                 TrilinearSamplerOptions<E>) const {
    static_assert(E == GridExtrapolation::Interior || E == GridExtrapolation::UpperBound, "no gradient sampler");
    constexpr bool kPoints = E != GridExtrapolation::Interior;  // the interior rule never reads them
    ForEachBatch<kPoints>(points, [&](const Lattice<Simd<float, 8>>& lattice, const NdArray<Simd<float, 8>, 3>& p,
                                      const Cell<Simd<float, 8>>& cell, int first, int count) {
        NdArray<Simd<float, 8>, 3> g;
        SampleLanes<E, true, Simd<float, 8>>(lattice, p, cell, nullptr, &g);
        // written back interleaved, x, y, z per point
        alignas(32) float xyz[3][8];
        for (int k = 0; k < 3; ++k) g[k].Store(xyz[k]);
        for (int l = 0; l < count; ++l) out[size_t(first + l)] = {xyz[0][l], xyz[1][l], xyz[2][l]};
    });
}

template <GridExtrapolation E>
float DenseGrid3D<float>::TrilinearSampleOne(const NdArray<float, 3>& p, TrilinearSamplerOptions<E>) const {
    static_assert(E == GridExtrapolation::Interior || E == GridExtrapolation::UpperBound || E == GridExtrapolation::Pythagorean);
    const Lattice<float> lattice = LatticeOf<float>();
    Cell<float> cell;
    FindCell(lattice, p, cell);
    float value = 0;
    SampleLanes<E, false, float>(lattice, p, cell, &value, nullptr);
    return value;
}

template <GridExtrapolation E>
NdArray<float, 3> DenseGrid3D<float>::TrilinearSampleGradientOne(const NdArray<float, 3>& p, TrilinearSamplerOptions<E>) const {
    static_assert(E == GridExtrapolation::Interior || E == GridExtrapolation::UpperBound, "no gradient sampler");
    const Lattice<float> lattice = LatticeOf<float>();
    Cell<float> cell;
    FindCell(lattice, p, cell);
    NdArray<float, 3> g{};
    SampleLanes<E, true, float>(lattice, p, cell, nullptr, &g);
    return g;
}

// the sampler instances, compiled once in scalar_field_inl.cpp
extern template void DenseGrid3D<float>::TrilinearSample(Span<const NdArray<float, 3>>, Span<float>, TrilinearSamplerOptions<GridExtrapolation::Interior>) const;
extern template void DenseGrid3D<float>::TrilinearSample(Span<const NdArray<float, 3>>, Span<float>, TrilinearSamplerOptions<GridExtrapolation::UpperBound>) const;
extern template void DenseGrid3D<float>::TrilinearSample(Span<const NdArray<float, 3>>, Span<float>, TrilinearSamplerOptions<GridExtrapolation::Pythagorean>) const;
extern template void DenseGrid3D<float>::TrilinearSampleGradient(Span<const NdArray<float, 3>>, Span<NdArray<float, 3>>,
                                                                            TrilinearSamplerOptions<GridExtrapolation::Interior>) const;
extern template void DenseGrid3D<float>::TrilinearSampleGradient(Span<const NdArray<float, 3>>, Span<NdArray<float, 3>>,
                                                                            TrilinearSamplerOptions<GridExtrapolation::UpperBound>) const;
extern template float DenseGrid3D<float>::TrilinearSampleOne(const NdArray<float, 3>&, TrilinearSamplerOptions<GridExtrapolation::Interior>) const;
extern template float DenseGrid3D<float>::TrilinearSampleOne(const NdArray<float, 3>&, TrilinearSamplerOptions<GridExtrapolation::UpperBound>) const;
extern template float DenseGrid3D<float>::TrilinearSampleOne(const NdArray<float, 3>&, TrilinearSamplerOptions<GridExtrapolation::Pythagorean>) const;
extern template NdArray<float, 3> DenseGrid3D<float>::TrilinearSampleGradientOne(const NdArray<float, 3>&,
                                                                            TrilinearSamplerOptions<GridExtrapolation::Interior>) const;
extern template NdArray<float, 3> DenseGrid3D<float>::TrilinearSampleGradientOne(const NdArray<float, 3>&,
                                                                            TrilinearSamplerOptions<GridExtrapolation::UpperBound>) const;

}  // namespace tavik
