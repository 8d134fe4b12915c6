#include <deformable/tavik_boundary_traction_op.h>

#include <tavik_core/elements/traction_work.h>
#include <tavik_core/utils/simd_transpose8.h>

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace tavik::deformable {

namespace tavik_boundary_traction_op {

using Real = Simd<float, 8>;

// The response of the eight lanes' samples at point q: a lane is active when its sample has an
// entry. Each lane's force (3 floats) and derivative (9) are read as rows and transposed into
// lanes (gathers are slower here); an inactive lane reads entry 0, which exists once any lane is
// active, and gets 0. Its energy is left as it was.
template <int k>
struct PointLookup {
    const CDeformablePointAsyncCollisionsResponse* response;

    // Starts the reads of every point's rows of the batch, so that their misses overlap.
    void Prefetch(const NdArray<int, 8>& ids, bool force, bool dforce) const {
        const int* table = response->sampleToResponse.data();
        for (int l = 0; l < 8; ++l)
            for (int q = 0; q < k; ++q) {
                const int e = table[size_t(ids[l]) * k + size_t(q)];
                if (e < 0) continue;
                if (force) _mm_prefetch(reinterpret_cast<const char*>(response->force[size_t(e)].data()), _MM_HINT_T0);
                if (dforce) _mm_prefetch(reinterpret_cast<const char*>(response->dforce[size_t(e)].data()), _MM_HINT_T0);
            }
    }

    void operator()(const NdArray<int, 8>& ids, int q, Simd<double, 8>* energy, fem::PointForce* force,
                    fem::PointForceJacobian* dforce, NdArray<bool, 8>& active) const {
        const int* table = response->sampleToResponse.data();
        if (q == 0) Prefetch(ids, force != nullptr, dforce != nullptr);
        int entry[8];
        for (int l = 0; l < 8; ++l) entry[l] = table[size_t(ids[l]) * k + size_t(q)];
        const __m256i none = _mm256_cmpeq_epi32(
            _mm256_setr_epi32(entry[0], entry[1], entry[2], entry[3], entry[4], entry[5], entry[6], entry[7]),
            _mm256_set1_epi32(-1));
        const unsigned inactive = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(none)));
        // the flags in one store, so that the caller's read of all eight is forwarded
        uint64_t flags = 0;
        for (int l = 0; l < 8; ++l) flags |= uint64_t(((inactive >> l) & 1u) ^ 1u) << (8 * l);
        std::memcpy(active.data(), &flags, 8);
        if (inactive == 0xFFu) {
            if (force)
                for (Real& f : *force) f = Real(0.0f);
            if (dforce)
                for (auto& row : *dforce)
                    for (Real& d : row) d = Real(0.0f);
            return;
        }
        for (int& e : entry) e = e < 0 ? 0 : e;
        const Real mask(_mm256_castsi256_ps(_mm256_xor_si256(none, _mm256_set1_epi32(-1))));
        if (energy) {
            const double* values = response->energy.data();
            const auto lanes = [&](int l) { return values[size_t(entry[l])]; };
            const Simd<double, 8> read =
                Combine(Simd<double, 4>(_mm256_setr_pd(lanes(0), lanes(1), lanes(2), lanes(3))),
                        Simd<double, 4>(_mm256_setr_pd(lanes(4), lanes(5), lanes(6), lanes(7))));
            *energy = Select(fem::detail::WidenMask(mask), read, *energy);
        }
        if (force) {
            // three floats per lane: a masked load never touches the fourth
            const __m128i three = _mm_setr_epi32(-1, -1, -1, 0);
            const float* base = response->force.data()->data();
            __m128 rows[8];
            for (int l = 0; l < 8; ++l) rows[l] = _mm_maskload_ps(base + 3 * size_t(entry[l]), three);
            __m256 r[4];
            for (int l = 0; l < 4; ++l) r[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(rows[l]), rows[l + 4], 1);
            const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
            const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
            (*force)[0] = mask & Real(_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)));
            (*force)[1] = mask & Real(_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)));
            (*force)[2] = mask & Real(_mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)));
        }
        if (dforce) {
            // the first eight of each lane's nine values in one load, the ninth on its own
            const float* base = response->dforce.data()->data();
            __m256 r[8];
            alignas(32) float last[8];
            for (int l = 0; l < 8; ++l) {
                const float* row = base + 9 * size_t(entry[l]);
                r[l] = _mm256_loadu_ps(row);
                last[l] = row[8];
            }
            Transpose8(r);
            for (int m = 0; m < 8; ++m) (*dforce)[size_t(m / 3)][size_t(m % 3)] = mask & Real(r[m]);
            (*dforce)[2][2] = mask & Real::Load(last);
        }
    }
};

}  // namespace tavik_boundary_traction_op

template <typename E, int D, int W>
typename details::NoDispElOpFn<E, D, W>::Type MakeBatchedBoundaryOp(Span<const E> elements,
                                                                     const CDeformablePointAsyncCollisionsResponse& response,
                                                                     Span<const float> weights) {
    constexpr int N = E::kNumNodes * D;
    const tavik_boundary_traction_op::PointLookup<E::kNumQuadPoints> lookup{&response};
    return [elements, lookup, weights](const NdArray<int, 8>& ids, Span<int const>, Simd<double, 8>* objective,
                                       details::DofBatch<N>* residual, details::HessianBatch<N>* hessian, bool) {
        return fem::SymmetricTractionWork<D>(ids, elements, objective, residual, hessian, lookup, weights);
    };
}

#define TAVIK_BOUNDARY_TRACTION_OP(D, ...)                                                                        \
    template typename details::NoDispElOpFn<__VA_ARGS__, D, 8>::Type MakeBatchedBoundaryOp<__VA_ARGS__, D, 8>(    \
        Span<const __VA_ARGS__>, const CDeformablePointAsyncCollisionsResponse&, Span<const float>);
#include <deformable/tavik_boundary_traction_op.inc>
#undef TAVIK_BOUNDARY_TRACTION_OP

}  // namespace tavik::deformable
