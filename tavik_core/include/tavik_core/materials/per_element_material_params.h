#pragma once
// Material parameters in the terms the batched responses read (Lame parameters, fibre vectors),
// one entry for a uniform material or one per element, and their per-batch gathered form.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/soft_material_params.h>
#include <tavik/span.h>
#include <tavik_core/materials/batch_types.h>

#include <cstdint>

namespace tavik::materials {

// The indefiniteness test the stable neo-Hookean response runs before its PSD treatment.
enum class MaterialPsdOracle : int32_t {
    None = 0,            // no test: every lane counts as possibly indefinite
    SingularValues = 1,  // bound with the largest squared singular value of F
    FrobeniusNorm = 2,   // cheaper bound with |F|^2 (any value other than 0 and 1 acts so)
};

// Arrays of one entry (uniform) or one per element.
struct PerElementLameParams {
    DynamicArray<float> lambda;
    DynamicArray<float> mu;
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
};

struct PerElementArapParams {
    DynamicArray<float> stiffness;
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
};

struct PerElementActiveShapeTargetingArapParams {
    DynamicArray<float> stiffness;
    DynamicArray<float> shapeTargetTensor;  // 6 per entry: xx, xy, xz, yy, yz, zz
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
};

struct PerElementActiveAnisoArapParams {
    DynamicArray<float> alpha;
    DynamicArray<float> length;
    DynamicArray<NdArray<float, 3>> anisoDir;
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
};

struct PerElementActiveNeoHookeanParams {
    PerElementLameParams passiveIsotropic;
    PerElementActiveAnisoArapParams activeAnisotropic;
};

// Rest-state 6x6 Voigt stiffness (xx, yy, zz, yz, xz, xy; engineering shear), one matrix for a
// uniform material or one per element; empty when no stiffness damping is wanted.
struct PerElementReferenceMaterialStiffness {
    DynamicArray<NdArray<float, 6, 6>> values;
    bool isotropic = false;
};

// One value per lane; the strategy is one for the batch.
template <int N>
struct BatchLameParams {
    typename BatchTypes<N>::Real lambda;
    typename BatchTypes<N>::Real mu;
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
};

template <int N>
struct BatchArapParams {
    typename BatchTypes<N>::Real stiffness;
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
};

template <int N>
struct BatchActiveShapeTargetingArapParams {
    typename BatchTypes<N>::Real stiffness;
    NdArray<typename BatchTypes<N>::Real, 6> shapeTargetTensor;  // xx, xy, xz, yy, yz, zz
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
};

template <int N>
struct BatchActiveAnisoArapParams {
    typename BatchTypes<N>::Real alpha;
    typename BatchTypes<N>::Real length;
    typename BatchTypes<N>::Real3 anisoDir;
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
};

template <int N>
struct BatchActiveNeoHookeanParams {
    BatchLameParams<N> passiveIsotropic;
    BatchActiveAnisoArapParams<N> activeAnisotropic;
};

// lambda = E nu / ((1 + nu)(1 - 2 nu)), mu = E / (2 (1 + nu)), in this rounding order. No guard:
// validation refuses nu = 0.5 and nu = -1.
inline void LameFromYoungsModulusAndPoissonRatio(float E, float nu, float& lambda, float& mu) {
    const float s = nu + 1.0f;
    mu = E / (s + s);
    const float d = __builtin_fmaf(nu, -2.0f, 1.0f);
    lambda = (E * nu) / (s * d);
}

// Lame parameters of each Young's modulus with the Poisson ratio at the same index (the ratios
// hold at least as many values); the strategy is stored as given.
PerElementLameParams BuildPerElementLameParams(Span<const float> youngsModulus, Span<const float> poissonRatio,
                                               MaterialPsdStrategy psdStrategy);

// The uniform record of an active neo-Hookean material; MaterialDefault becomes Projection in
// each half.
PerElementActiveNeoHookeanParams BuildPerElementParams(const ActiveNeoHookeanMaterialParams& params);

// MaterialDefault replaced by the material's own choice: None for linear elasticity, Projection
// for every other type.
MaterialPsdStrategy ResolvePsdStrategy(SoftMaterialType type, MaterialPsdStrategy strategy);

}  // namespace tavik::materials
