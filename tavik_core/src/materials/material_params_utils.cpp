#include <tavik_core/materials/material_params_utils.h>

#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <tavik/span.h>

namespace tavik {

namespace {

using Psd = MaterialPsdStrategy;

bool IsPositive(float v) { return std::isfinite(v) && v > 0; }
bool IsNonNegative(float v) { return std::isfinite(v) && v >= 0; }
bool IsPoisson(float v) { return std::isfinite(v) && v > -1 && v < 0.5f; }
bool IsFiniteValue(float v) { return std::isfinite(v); }

bool IsKnownType(SoftMaterialType type) { return static_cast<uint32_t>(type) <= 5; }

// the strategies each response implements
constexpr Psd kIsotropicStrategies[] = {Psd::MaterialDefault, Psd::None, Psd::Projection, Psd::Fast,
                                        Psd::AbsEigenProjection};
constexpr Psd kArapStrategies[] = {Psd::MaterialDefault, Psd::None, Psd::Projection, Psd::AbsEigenProjection};
constexpr Psd kShapeTargetStrategies[] = {Psd::MaterialDefault, Psd::None, Psd::Projection, Psd::AbsEigenProjection,
                                          Psd::PerTermProjection};

// A condition and the message of its failure: of a table of them, the first failing one (after
// any error already held) becomes the error.
struct Check {
    bool ok;
    const char* message;
};

void RequireAll(std::initializer_list<Check> checks, Error& error) {
    for (const Check& check : checks)
        if (!check.ok) error.SetFirstError(check.message, __FILE__, __LINE__);
}

// What an element carries in a step is its stiffness against its mass, about E / (density h^2)
// for elements of size h; beyond single precision's reach the step ends NotConverged and says so.
// Measured on falling cubes of 2 mm to 20 m at steps of 10 ms to 10 us: up to lambda + 2 mu =
// 1e14 Pa (E 2.6e13 Pa, Poisson ratio 0.45) every such step ends NotConverged; at 3.8e15 Pa a 2 cm
// cube hangs in the air with its steps reported Converged, and from about 1e19 Pa the stress
// derivatives' squares overflow. Steel (lambda + 2 mu 2.7e11 Pa), tungsten (5e11 Pa) and diamond
// (1.1e12 Pa) are far below; ARAP stiffness and fibre alpha, each a shear-like modulus, share the
// bound.
constexpr double kMaxModulus = 1e14;  // Pa

// Above the bound beyond the float rounding of a modulus written at it (1e14f is 1.0000000038e14);
// a NaN is not, being refused by its own check.
bool AboveMaxModulus(double value) { return value > kMaxModulus && !MeetsUpperBound(value, kMaxModulus); }

// lambda + 2 mu of an isotropic material, for a Poisson ratio that passed its own check
double PWaveModulus(double E, double nu) { return E * (1 - nu) / ((1 + nu) * (1 - 2 * nu)); }

constexpr const char* kOverflow =
    "beyond which the step's single-precision rounding can hide the body's weight and report it converged.";

// Sets the error when a modulus that passed its own check gives stresses the step cannot hold.
void CheckBelowMax(float value, const char* field, Error& error) {
    if (!error.IsOK() || !AboveMaxModulus(value)) return;
    error.SetFirstError(Format("Invalid material params: %s (%s Pa) is above %g Pa, %s", field,
                               FormatBeside(value, kMaxModulus).c_str(), kMaxModulus, kOverflow),
                        __FILE__, __LINE__);
}

void CheckElasticBelowMax(float youngsModulus, float poissonRatio, Error& error) {
    const double M = PWaveModulus(youngsModulus, poissonRatio);
    if (!error.IsOK() || !AboveMaxModulus(M)) return;
    error.SetFirstError(Format("Invalid material params: Young's modulus (%s Pa) with Poisson ratio %.7g gives "
                               "lambda + 2 mu = %s Pa, above %g Pa, %s",
                               FormatFloat(youngsModulus).c_str(), double(poissonRatio),
                               FormatBeside(M, kMaxModulus).c_str(),
                               kMaxModulus, kOverflow),
                        __FILE__, __LINE__);
}

// the first value of a per-element array above the bound
void CheckBelowMax(Span<const float> values, const char* field, Error& error) {
    const auto above = std::find_if(values.begin(), values.end(), [](float v) { return AboveMaxModulus(v); });
    if (!error.IsOK() || above == values.end()) return;
    error.SetFirstError(Format("Invalid material: %s of element %d (%s Pa) is above %g Pa, %s", field,
                               int(above - values.begin()), FormatBeside(*above, kMaxModulus).c_str(), kMaxModulus,
                               kOverflow),
                        __FILE__, __LINE__);
}

// the first element whose Young's modulus and Poisson ratio (both checked, one each) give a
// P-wave modulus above the bound
void CheckElasticBelowMax(Span<const float> youngsModuli, Span<const float> poissonRatios, Error& error) {
    if (!error.IsOK()) return;
    for (size_t i = 0; i < youngsModuli.size(); ++i) {
        const double M = PWaveModulus(youngsModuli[i], poissonRatios[i]);
        if (!AboveMaxModulus(M)) continue;
        error.SetFirstError(Format("Invalid material: youngs modulus of element %d (%s Pa) with Poisson ratio %.7g "
                                   "gives lambda + 2 mu = %s Pa, above %g Pa, %s",
                                   int(i), FormatFloat(youngsModuli[i]).c_str(), double(poissonRatios[i]),
                                   FormatBeside(M, kMaxModulus).c_str(), kMaxModulus, kOverflow),
                            __FILE__, __LINE__);
        return;
    }
}

constexpr const char* kArapStiffnessMessage =
    "Invalid material params: ARAP stiffness must be finite and greater than zero.";

void CheckStrategy(Psd strategy, Span<const Psd> allowed, Error& error) {
    if (std::find(allowed.begin(), allowed.end(), strategy) == allowed.end())
        error.SetFirstError("PSD strategy not supported for this material type.", __FILE__, __LINE__);
}

void CheckElastic(float youngsModulus, float poissonRatio, Error& error) {
    RequireAll({{IsPositive(youngsModulus), "Invalid material params: Young's modulus must be positive."},
                {IsPoisson(poissonRatio), "Invalid material params: Poisson ratio must be in (-1, 0.5)."}},
               error);
    CheckElasticBelowMax(youngsModulus, poissonRatio, error);
}

void CheckSelectedType(const SoftMaterialParams& params, Error& error) {
    switch (params.type) {
        case SoftMaterialType::NeoHookean: {
            const SmithNeoHookeanMaterialParams& p = params.neoHookean;
            CheckStrategy(p.psdStrategy, kIsotropicStrategies, error);
            CheckElastic(p.youngsModulus, p.poissonRatio, error);
            break;
        }
        case SoftMaterialType::StVenantKirchhoff: {
            const StVenantKirchhoffMaterialParams& p = params.stVenantKirchhoff;
            CheckStrategy(p.psdStrategy, kIsotropicStrategies, error);
            CheckElastic(p.youngsModulus, p.poissonRatio, error);
            // the fast projection clamps eigenvalues derived for a positive Poisson ratio
            if (p.poissonRatio < 0 && p.psdStrategy == Psd::Fast)
                TAVIK_LOG(LogChannel::Warning,
                          "StVenantKirchhoff material with negative Poisson ratio (%.4g) and MaterialPsdStrategy::Fast: "
                          "the Fast PSD projection does not guarantee a positive semi-definite Hessian in the auxetic "
                          "regime. Consider using MaterialPsdStrategy::Projection or "
                          "MaterialPsdStrategy::AbsEigenProjection instead.",
                          static_cast<double>(p.poissonRatio));
            break;
        }
        case SoftMaterialType::LinearElastic:
            CheckElastic(params.linearElastic.youngsModulus, params.linearElastic.poissonRatio, error);
            break;
        case SoftMaterialType::ActiveNeoHookean: {
            const SmithNeoHookeanMaterialParams& passive = params.activeNeoHookean.passiveIsotropic;
            const ActiveAnisoArapMaterialParams& active = params.activeNeoHookean.activeAnisotropic;
            CheckStrategy(passive.psdStrategy, kIsotropicStrategies, error);
            CheckStrategy(active.psdStrategy, kArapStrategies, error);
            CheckElastic(passive.youngsModulus, passive.poissonRatio, error);
            RequireAll({{IsNonNegative(active.alpha),
                         "Invalid material params: Aniso alpha must be finite and not negative."},
                        {IsNonNegative(active.length),
                         "Invalid material params: Aniso length must be finite and not negative."}},
                       error);
            CheckBelowMax(active.alpha, "aniso alpha", error);
            break;
        }
        case SoftMaterialType::ActiveShapeTargetingArap: {
            const ActiveShapeTargetingArapMaterialParams& p = params.activeShapeTargetingArap;
            CheckStrategy(p.psdStrategy, kShapeTargetStrategies, error);
            RequireAll({{IsPositive(p.stiffness), kArapStiffnessMessage},
                        {std::all_of(p.shapeTargetTensor.begin(), p.shapeTargetTensor.end(), IsFiniteValue),
                         "Invalid material params: Shape target tensor must be finite."}},
                       error);
            CheckBelowMax(p.stiffness, "ARAP stiffness", error);
            break;
        }
        case SoftMaterialType::Arap:
            CheckStrategy(params.arap.psdStrategy, kArapStrategies, error);
            RequireAll({{IsPositive(params.arap.stiffness), kArapStiffnessMessage}}, error);
            CheckBelowMax(params.arap.stiffness, "ARAP stiffness", error);
            break;
    }
}

// one value per element, each accepted by `valid`; with no elements an empty array passes
bool HoldsPerElement(Span<const float> values, int numElements, bool (*valid)(float)) {
    return static_cast<int64_t>(values.size()) == numElements && std::all_of(values.begin(), values.end(), valid);
}

void WarnUnused(bool unused, const char* what) {
    if (unused)
        TAVIK_LOG(LogChannel::Warning, "Material data has unused %s. Did you mean to select a different material type?",
                  what);
}

void CheckPerElementStrategy(const PerElementSoftMaterialDataView& data, Error& error) {
    switch (data.type) {
        case SoftMaterialType::NeoHookean:
        case SoftMaterialType::StVenantKirchhoff:
            CheckStrategy(data.psdStrategy, kIsotropicStrategies, error);
            break;
        case SoftMaterialType::LinearElastic:
            break;
        // one strategy serves both parts of the active material
        case SoftMaterialType::ActiveNeoHookean:
        case SoftMaterialType::Arap:
            CheckStrategy(data.psdStrategy, kArapStrategies, error);
            break;
        case SoftMaterialType::ActiveShapeTargetingArap:
            CheckStrategy(data.psdStrategy, kShapeTargetStrategies, error);
            break;
    }
}

}  // namespace

void ValidateSoftMaterialParams(const SoftMaterialParams& params, Error& error) {
    RequireAll({{IsKnownType(params.type), "Unsupported soft material type."},
                {IsPositive(params.density), "Invalid material params: Density must be positive and finite."},
                {IsNonNegative(params.massDampingCoefficient),
                 "Invalid material params: massDampingCoefficient must be finite and non-negative."},
                {IsNonNegative(params.stiffnessDampingCoefficient),
                 "Invalid material params: stiffnessDampingCoefficient must be finite and non-negative."}},
               error);
    if (!error.IsOK()) return;
    CheckSelectedType(params, error);
}

void ValidateSoftMaterialParams(const PerElementSoftMaterialDataView& data, int numElements, Error& error) {
    if (!IsKnownType(data.type))
        error.SetFirstError("Unsupported soft material type.", __FILE__, __LINE__);
    else
        CheckPerElementStrategy(data, error);
    if (!error.IsOK()) return;

    const int type = static_cast<int>(data.type);
    const int n = numElements;
    if (type <= 3) {
        RequireAll({{HoldsPerElement(data.youngsModulus, n, IsPositive),
                     "Invalid material: youngs modulus array size must match the number of elements. Each value "
                     "must be finite and greater than zero."},
                    {HoldsPerElement(data.poissonRatio, n, IsPoisson),
                     "Invalid material: Poisson ratio array size must match the number of elements. Each value "
                     "must be in the range (-1, 0.5)."}},
                   error);
        CheckElasticBelowMax(data.youngsModulus, data.poissonRatio, error);
    } else {
        WarnUnused(!data.youngsModulus.empty(), "youngs modulus parameters");
        WarnUnused(!data.poissonRatio.empty(), "poisson ratio parameters");
    }

    if (data.type == SoftMaterialType::ActiveNeoHookean) {
        RequireAll({{HoldsPerElement(data.anisoAlpha, n, IsNonNegative),
                     "Invalid material: Aniso alpha array size must match the number of elements. Each value must "
                     "also be finite and not negative."},
                    {HoldsPerElement(data.anisoLength, n, IsNonNegative),
                     "Invalid material: Aniso length array size must match the number of elements. Each value "
                     "must also be finite and not negative."},
                    {HoldsPerElement(data.anisoTheta, n, IsFiniteValue),
                     "Invalid material: Aniso theta array must match the number of elements. Each value must also "
                     "be finite."},
                    {HoldsPerElement(data.anisoPhi, n, IsFiniteValue),
                     "Invalid material: Aniso phi array must match the number of elements. Each value must also be "
                     "finite."}},
                   error);
        CheckBelowMax(data.anisoAlpha, "aniso alpha", error);
    } else {
        WarnUnused(!data.anisoAlpha.empty() || !data.anisoLength.empty() || !data.anisoTheta.empty() ||
                       !data.anisoPhi.empty(),
                   "anisotropic parameters");
    }

    if (type >= 4) {
        RequireAll({{HoldsPerElement(data.arapStiffness, n, IsPositive),
                     "Invalid material: ARAP stiffness array must match the number of elements. Each value must "
                     "also be finite and greater than zero."}},
                   error);
        CheckBelowMax(data.arapStiffness, "ARAP stiffness", error);
        if (data.type == SoftMaterialType::ActiveShapeTargetingArap) {
            const Span<const float> tensor = data.shapeTargetTensor;
            RequireAll({{static_cast<int64_t>(tensor.size()) == 6 * static_cast<int64_t>(n),
                         "Invalid material: Shape target tensor array should have 6 values per element."},
                        {std::all_of(tensor.begin(), tensor.end(), IsFiniteValue),
                         "Invalid material: Shape target tensor array contains non-finite values."}},
                       error);
        } else {
            WarnUnused(!data.shapeTargetTensor.empty(), "shape target tensor values");
        }
    } else {
        WarnUnused(!data.arapStiffness.empty(), "ARAP stiffness values");
        WarnUnused(!data.shapeTargetTensor.empty(), "shape target tensor values");
    }
}

}  // namespace tavik
