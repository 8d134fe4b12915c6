#include <tavik_core/materials/batched_responses.h>
#include <tavik_core/materials/batched_svd3x3.h>

#include "batch_kernels_inl.h"

namespace tavik::materials {

namespace active_aniso_arap {

// floor of the fibre length |F a| in the stress derivative, whose coefficients grow like
// alpha l / |F a|^3: 2^-27 keeps them finite for a fibre squeezed to a point, far below any length
// that occurs otherwise, so ordinary lanes keep their bits
inline constexpr float kFibreLengthFloor = 7.4505806e-09f;

}  // namespace active_aniso_arap

template <int N>
void BatchedActiveAnisoArapConstitutiveResponse(const BatchActiveAnisoArapParams<N>& params, const Real3x3Of<N>& F,
                                                DoubleOf<N>* energy, Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF,
                                                bool projectPsd) {
    using namespace batch_detail;
    using active_aniso_arap::kFibreLengthFloor;
    const Real alpha = params.alpha, l = params.length;
    const Real3& a = params.anisoDir;
    Real3 sigma;
    Real3x3 VT;
    BatchedRotationVariantSvdValsAndVT3x3<N>(F, sigma, VT);
    // I4 = a^T S a with S = V diag(sigma) V^T, I5 = |F a|^2
    const Real g0 = Dot3(Row(VT, 0), a), g1 = Dot3(Row(VT, 1), a), g2 = Dot3(Row(VT, 2), a);
    const Real I4 = Fma(g2 * g2, sigma[2], Fma(g0 * g0, sigma[0], (g1 * g1) * sigma[1]));
    const Real3 f = Apply(F, a);
    const Real I5 = Dot3(f, f);
    const Real s = Select(I4 > Real(), R(1.0f), Select(I4 < Real(), R(-1.0f), Real()));
    const Real I5hat = Max(I5, R(kTau));
    const Real r = Sqrt(I5hat);
    const Real valid = AndNot((I5 <= Real()) | (I4 == Real()), AllSet());

    if (energy) {
        const Real d = Fnma(s, l, r);
        *energy = ToDouble((d * ((alpha * R(0.5f)) * d)) & valid);
    }
    if (!P && !dPdF) return;
    Real M[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M[3 * i + j] = f[i] * a[j];
    const Real m = alpha * (R(1.0f) - (s * l) / r);
    if (P) {
        const Real scale = m & valid;
        for (int p = 0; p < 9; ++p) P->data()[p] = scale * M[p];
    }
    if (!dPdF) return;
    // H = c1 vec(M) vec(M)^T + c2 (I3 (x) a a^T), with |F a| floored
    const Real tiny = r < R(kFibreLengthFloor);
    const Real rd = Select(tiny, R(kFibreLengthFloor), r);
    const Real I5d = Select(tiny, R(kFibreLengthFloor * kFibreLengthFloor), I5hat);
    const Real md = Select(tiny, alpha * (R(1.0f) - (s * l) / rd), m);
    Real c1 = ((alpha * l) * s) / (I5d * rd);
    Real c2 = md;
    const MaterialPsdStrategy strategy = params.psdStrategy;
    if (projectPsd && strategy != MaterialPsdStrategy::None) {
        // only the two transverse eigenvalues (= m) can be negative; the fibre one stays alpha
        const Real fix = md <= Real();
        if (strategy == MaterialPsdStrategy::AbsEigenProjection) {
            const Real c2Fixed = Max(-md, R(kEps));
            c1 = Select(fix, (alpha - c2Fixed) / I5d, c1);
            c2 = Select(fix, c2Fixed, c2);
        } else {
            c1 = Select(fix, alpha / I5d, c1);
            c2 = Select(fix, Real(), c2);
        }
    }
    c1 = c1 & valid;
    c2 = c2 & valid;
    Real3x3x3x3& h = *dPdF;
    for (int p = 0; p < 9; ++p) {
        const Real c1p = c1 * M[p];
        for (int q = p; q < 9; ++q) H(h, p, q) = c1p * M[q];
    }
    // the block term on the upper triangle too, so that the mirror keeps H exactly symmetric
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = j; k < 3; ++k) H(h, 3 * i + j, 3 * i + k) = H(h, 3 * i + j, 3 * i + k) + (a[j] * c2) * a[k];
    MirrorUpper(h);
}

template <int N>
void BatchedActiveNeoHookeanConstitutiveResponse(const BatchActiveNeoHookeanParams<N>& params, const Real3x3Of<N>& F,
                                                 DoubleOf<N>* energy, Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF,
                                                 bool projectPsd) {
    BatchedSmithNeoHookeanConstitutiveResponse<N>(params.passiveIsotropic, F, energy, P, dPdF, projectPsd,
                                                  MaterialPsdOracle::SingularValues);
    DoubleOf<N> activeEnergy{};
    Real3x3Of<N> activeP;
    Real3x3x3x3Of<N> activeDPdF;
    BatchedActiveAnisoArapConstitutiveResponse<N>(params.activeAnisotropic, F, energy ? &activeEnergy : nullptr,
                                                  P ? &activeP : nullptr, dPdF ? &activeDPdF : nullptr, projectPsd);
    if (energy) *energy = *energy + activeEnergy;
    if (P)
        for (int p = 0; p < 9; ++p) P->data()[p] = P->data()[p] + activeP.data()[p];
    if (dPdF)
        for (int p = 0; p < 9; ++p)
            for (int q = 0; q < 9; ++q)
                dPdF->data()[p].data()[q] = dPdF->data()[p].data()[q] + activeDPdF.data()[p].data()[q];
}

#define TAVIK_DETAIL_INSTANCE(N)                                                                                     \
    template void BatchedActiveAnisoArapConstitutiveResponse<N>(const BatchActiveAnisoArapParams<N>&,               \
                                                                const Real3x3Of<N>&, DoubleOf<N>*, Real3x3Of<N>*,   \
                                                                Real3x3x3x3Of<N>*, bool);                           \
    template void BatchedActiveNeoHookeanConstitutiveResponse<N>(const BatchActiveNeoHookeanParams<N>&,             \
                                                                 const Real3x3Of<N>&, DoubleOf<N>*, Real3x3Of<N>*,  \
                                                                 Real3x3x3x3Of<N>*, bool);
TAVIK_DETAIL_INSTANCE(1)
TAVIK_DETAIL_INSTANCE(4)
TAVIK_DETAIL_INSTANCE(8)
#undef TAVIK_DETAIL_INSTANCE

}  // namespace tavik::materials
