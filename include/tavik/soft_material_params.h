#pragma once
// Constitutive models of soft actors and their parameter records.
#include <tavik/nd_array.h>

#include <cstdint>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// The constitutive model of a soft actor; "StableNeoHookean" and "ActiveStableNeoHookean" are
// still read as the first and fourth.
enum class SoftMaterialType : int32_t {
    NeoHookean = 0,
    StVenantKirchhoff = 1,
    LinearElastic = 2,
    ActiveNeoHookean = 3,
    ActiveShapeTargetingArap = 4,
    Arap = 5,
};

// How a material keeps its element Hessians positive semi-definite.
enum class MaterialPsdStrategy : int32_t {
    MaterialDefault = 0,  // the material model's own choice
    None = 1,             // no correction
    Projection = 2,
    Fast = 3,
    AbsEigenProjection = 4,
    PerTermProjection = 5,
};

// "tavik::SmithNeoHookeanMaterialParams".
struct SmithNeoHookeanMaterialParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    float youngsModulus = 100000.0f;  // Pa
    float poissonRatio = 0.45f;
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::Projection;
};

// "tavik::StVenantKirchhoffMaterialParams".
struct StVenantKirchhoffMaterialParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    float youngsModulus = 100000.0f;  // Pa
    float poissonRatio = 0.45f;
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::Projection;
};

// "tavik::LinearElasticMaterialParams".
struct LinearElasticMaterialParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    float youngsModulus = 100000.0f;  // Pa
    float poissonRatio = 0.45f;
};

// "tavik::ActiveAnisoArapMaterialParams": the active fibre term.
struct ActiveAnisoArapMaterialParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    float alpha = 1000.0f;  // Pa
    float length = 1.0f;
    NdArray<float, 3> anisoDir{1.0f, 0.0f, 0.0f};
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::Projection;
};

// "tavik::ActiveNeoHookeanMaterialParams": a passive isotropic and an active anisotropic term.
struct ActiveNeoHookeanMaterialParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    SmithNeoHookeanMaterialParams passiveIsotropic;
    ActiveAnisoArapMaterialParams activeAnisotropic;
};

// "tavik::ActiveShapeTargetingArapMaterialParams".
struct ActiveShapeTargetingArapMaterialParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    float stiffness = 1000.0f;  // Pa
    NdArray<float, 6> shapeTargetTensor{};
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::Projection;
};

// "tavik::ArapMaterialParams".
struct ArapMaterialParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    float stiffness = 1000.0f;  // Pa
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::Projection;
};

// "tavik::SoftMaterialParams": the model in use, the parameters of every model, density and
// Rayleigh damping. Copied and written as one raw block. Checked where a body takes it: density
// positive, dampings not negative, all finite; of the selected model, Young's modulus positive and
// the Poisson ratio in (-1, 0.5), ARAP stiffness positive, the fibre terms not negative; lambda +
// 2 mu = E (1 - nu) / ((1 + nu) (1 - 2 nu)), ARAP stiffness and fibre alpha at most 1e14 Pa
// (steel, tungsten and diamond are far below: lambda + 2 mu 2.7e11, 5e11 and 1.1e12 Pa). What a
// step carries is the elements' stiffness against their inertia over the step: every step of a
// falling cube converges up to E dt^2 / (density h^2) of 3e3 to 1e5, h the elements' size and dt
// the step (measured on cubes of h = 1 cm, 0.1 m and 1 m at steps of 1 and 10 ms, density 1000
// kg/m^3: 1e5 at h = 0.1 m and 1 ms and at h = 1 m and 10 ms, 3e3 at h = 1 cm and 10 ms); beyond
// it the rounding of the elastic forces hides the body's weight from the Newton solve, whose steps
// then end NotConverged with a warning naming the scene and the body (so measured up to the bound,
// on cubes of 2 mm to 20 m at steps of 10 ms to 10 us; at 3.8e15 Pa a 2 cm cube hung in the air
// with its steps reported Converged, hence the bound). Steel, tungsten and diamond cubes of 10 cm
// elements stepped at 1 ms (2.5e3 to 3.1e4) converge at every step, fall as free bodies and keep
// their shape within 10 um. The density times the body's volume (at creation, SetSoftMaterialParams
// and SetDensity) at most 1e12 kg, beyond which the step loses the body's motion. A value within
// four float roundings of a bound meets it (1e14f lies just above 1e14).
struct SoftMaterialParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    SoftMaterialType type = SoftMaterialType::NeoHookean;
    SmithNeoHookeanMaterialParams neoHookean;  // formerly "stableNeoHookean"
    StVenantKirchhoffMaterialParams stVenantKirchhoff;
    LinearElasticMaterialParams linearElastic;
    ActiveNeoHookeanMaterialParams activeNeoHookean;  // formerly "activeStableNeoHookean"
    ActiveShapeTargetingArapMaterialParams activeShapeTargetingArap;
    ArapMaterialParams arap;
    float density = 1000.0f;                   // kg/m^3
    float massDampingCoefficient = 0.0f;       // 1/s
    float stiffnessDampingCoefficient = 0.0f;  // s
    bool stiffnessDampingIncludeGeometricTerm = false;
};

}  // namespace tavik
