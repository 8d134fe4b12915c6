/*
 * Checks shell material constants, registers their component and derives a set of constants from
 * those of an isotropic solid of given thickness. Both check routines run through all their tests
 * and report through SetFirstError, so the order of the tests decides which message is kept.
 */
#include "shell/tavik_shell_material.h"

#include "ecs/tavik_ecs_register_component.h"

#include <cmath>

namespace tavik {

namespace shell {

void ValidateShellMaterialParams(const experimental::ShellMaterialParams& p, Error& error) {
    const float fields[] = {p.membraneLambda, p.membraneMu, p.bendingAlpha, p.bendingBeta,
                            p.density, p.massDampingCoefficient, p.stiffnessDampingCoefficient};
    bool finite = true;
    // Infinity needs its own test, since it would pass a comparison such as membraneMu > 0.
    for (float f : fields) finite = finite && std::isfinite(f);
    const auto check = [&error](bool ok, const char* message) {
        if (!ok) error.SetFirstError(message, __FILE__, __LINE__);
    };
    check(finite, "Invalid shell material params: All fields must be finite.");
    check(p.membraneMu > 0, "Invalid shell material params: membraneMu must be positive.");
    check(p.membraneLambda > -p.membraneMu,
          "Invalid shell material params: membraneLambda must be greater than -membraneMu (2D plane-strain "
          "bulk-modulus positivity).");
    check(p.bendingBeta > 0, "Invalid shell material params: bendingBeta must be positive.");
    check(p.bendingAlpha > -0.5f * p.bendingBeta,
          "Invalid shell material params: bendingAlpha must be greater than -bendingBeta / 2.");
    check(p.density > 0, "Invalid shell material params: density must be positive.");
    check(p.massDampingCoefficient >= 0,
          "Invalid shell material params: massDampingCoefficient must be non-negative.");
    check(p.stiffnessDampingCoefficient >= 0,
          "Invalid shell material params: stiffnessDampingCoefficient must be non-negative.");
}

void InitializeMaterialOnce(entt::registry& registry) { ecs::RegisterComponent<CShellMaterialParams>(registry); }

}  // namespace shell

namespace experimental {

ShellMaterialParams ShellMaterialParamsFrom3dIsotropic(float E, float nu, float rho, float h, Error& error) {
    const auto check = [&error](bool ok, const char* message) {
        if (!ok) error.SetFirstError(message, __FILE__, __LINE__);
    };
    check(std::isfinite(E) && E > 0,
          "Invalid shell material params (3D isotropic inputs): youngsModulus3d must be finite and positive.");
    check(std::isfinite(nu) && nu > -1 && nu < 0.5f,
          "Invalid shell material params (3D isotropic inputs): poissonsRatio3d must be finite and in (-1, 0.5).");
    check(std::isfinite(rho) && rho > 0,
          "Invalid shell material params (3D isotropic inputs): density3d must be finite and positive.");
    check(std::isfinite(h) && h > 0,
          "Invalid shell material params (3D isotropic inputs): thickness must be finite and positive.");
    // Default parameters are returned on bad input, so the caller must look at error before using
    // them.
    if (!error.IsOK()) return ShellMaterialParams{};
    // The fused form computes 1 - nu^2 with a single rounding.
    const float oneMinusNu2 = std::fma(-nu, nu, 1.0f);
    // D is the plate's bending stiffness. E = 900, h = 0.1 and nu = 0.25 give D = 0.075 / 0.9375 =
    // 0.08, and further down membraneLambda = 24, membraneMu = 36, bendingAlpha = 0.02 and
    // bendingBeta = 0.06.
    const float D = (E * (std::pow(h, 3.0f) / 12.0f)) / oneMinusNu2;
    const float Eh = E * h;
    ShellMaterialParams result;
    // This is the plane-stress constant, which stays finite as nu nears 0.5, unlike the solid's
    // own lambda. Apart from rounding, nu > -1 is enough for both lower bounds in
    // ValidateShellMaterialParams.
    result.membraneLambda = (nu * Eh) / oneMinusNu2;
    result.membraneMu = Eh / (2.0f * (1.0f + nu));
    result.bendingAlpha = nu * D;
    result.bendingBeta = (1.0f - nu) * D;
    // Mass per area: 1000 at a thickness of 0.002 gives 2.
    result.density = h * rho;
    result.massDampingCoefficient = 0.0f;
    result.stiffnessDampingCoefficient = 0.0f;
    return result;
}

}  // namespace experimental

}  // namespace tavik
