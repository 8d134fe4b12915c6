/*
 * Turns user-facing material parameters into the arrays the per-element responses read. Young's
 * modulus and Poisson ratio become Lame parameters, and a single active material becomes a set of
 * arrays of length one.
 */
#include <tavik_core/materials/per_element_material_params.h>

namespace tavik::materials {

// The length comes from youngsModulus alone, so poissonRatio must hold at least as many values.
// The strategy is stored as given; callers resolve a default first.
PerElementLameParams BuildPerElementLameParams(Span<const float> youngsModulus, Span<const float> poissonRatio,
                                               MaterialPsdStrategy psdStrategy) {
    const size_t n = youngsModulus.size();
    PerElementLameParams params;
    params.lambda.resize(n);
    params.mu.resize(n);
    params.psdStrategy = psdStrategy;
    for (size_t i = 0; i < n; ++i)
        LameFromYoungsModulusAndPoissonRatio(youngsModulus[i], poissonRatio[i], params.lambda[i], params.mu[i]);
    return params;
}

// The Smith response projects for named strategies alone, so a MaterialDefault left unresolved
// would give it an unprojected Hessian.
MaterialPsdStrategy ResolvePsdStrategy(SoftMaterialType type, MaterialPsdStrategy strategy) {
    if (strategy != MaterialPsdStrategy::MaterialDefault) return strategy;
    return type == SoftMaterialType::LinearElastic ? MaterialPsdStrategy::None : MaterialPsdStrategy::Projection;
}

PerElementActiveNeoHookeanParams BuildPerElementParams(const ActiveNeoHookeanMaterialParams& params) {
    const SmithNeoHookeanMaterialParams& passive = params.passiveIsotropic;
    const ActiveAnisoArapMaterialParams& active = params.activeAnisotropic;
    PerElementActiveNeoHookeanParams result;
    result.passiveIsotropic = BuildPerElementLameParams(
        Span<const float>(&passive.youngsModulus, 1), Span<const float>(&passive.poissonRatio, 1),
        ResolvePsdStrategy(SoftMaterialType::ActiveNeoHookean, passive.psdStrategy));
    // A reference into result, so the fibre values land in the returned object.
    PerElementActiveAnisoArapParams& fibre = result.activeAnisotropic;
    fibre.alpha.emplace_back(active.alpha);
    fibre.length.emplace_back(active.length);
    fibre.anisoDir.emplace_back(active.anisoDir);
    fibre.psdStrategy = ResolvePsdStrategy(SoftMaterialType::ActiveNeoHookean, active.psdStrategy);
    return result;
}

}  // namespace tavik::materials
