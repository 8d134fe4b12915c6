#pragma once
// A soft actor's material in the form its assembly reads: the kind's record as last set, the
// per-element parameters the batched responses gather (Lame constants in place of Young's modulus
// and Poisson ratio; one entry for a uniform body or one per tetrahedron), the rest stiffness of
// stiffness damping, and the body-wide density and damping settings.
#include <tavik/error.h>
#include <tavik/per_element_material_data.h>
#include <tavik/soft_material_params.h>
#include <tavik_core/materials/batched_constitutive_response.h>
#include <tavik_core/materials/per_element_material_params.h>
#include <tavik_core/utils/debug_inl.h>

#include <variant>

namespace tavik {

struct CSoftMaterialParams {
    // alternative index = SoftMaterialType
    std::variant<SmithNeoHookeanMaterialParams, StVenantKirchhoffMaterialParams, LinearElasticMaterialParams,
                 ActiveNeoHookeanMaterialParams, ActiveShapeTargetingArapMaterialParams, ArapMaterialParams>
        uniformParams;
    // always the record of uniformParams' kind: Lame (kinds 0-2), ARAP (5), shape targeting (4),
    // active neo-Hookean (3)
    std::variant<std::monostate, materials::PerElementLameParams, materials::PerElementArapParams,
                 materials::PerElementActiveShapeTargetingArapParams, materials::PerElementActiveNeoHookeanParams>
        perElementParams;
    materials::PerElementReferenceMaterialStiffness referenceStiffness;
    float density = 1000.0f;
    float massDampingCoefficient = 0.0f;
    float stiffnessDampingCoefficient = 0.0f;
    bool stiffnessDampingIncludeGeometricTerm = false;

    SoftMaterialType Type() const { return SoftMaterialType(uniformParams.index()); }
};

namespace soft {

// Replaces the whole material with the validated `params`; the result is uniform.
void SetMaterialParams(const SoftMaterialParams& params, CSoftMaterialParams& material);
// Writes `type`, the kind's member and the four body-wide fields; other members keep their values.
void GetMaterialParams(const CSoftMaterialParams& material, SoftMaterialParams& out);
// The material of tetrahedron `element` (not checked), written as GetMaterialParams writes; the
// strategies are the stored, resolved ones.
void GetMaterialParamsField(const CSoftMaterialParams& material, int element, SoftMaterialParams& out);
// The per-element material of all `numElements` tetrahedra from a model file (null refused).
void SetMaterialParamsField(const PerElementSoftMaterialData* data, int numElements, CSoftMaterialParams& material,
                            Error& error);
// The material of one tetrahedron; a uniform material turns per-element.
void SetMaterialParamsField(const SoftMaterialParams& params, int element, int numElements,
                            CSoftMaterialParams& material, Error& error);
// Whether `params` may be set on one element: the same kind and, once resolved, the same strategies.
bool IsMaterialParamsFieldCompatible(const CSoftMaterialParams& material, const SoftMaterialParams& params);
// Sets the error, naming actor `name` and the values, when `density` over the body's `volume`
// weighs more than the step can move in single precision.
void CheckStepMass(const char* name, float density, float volume, Error& error);

// Calls visit(response) with the batched constitutive response of N elements of the material's
// kind over its per-element parameters (the stable neo-Hookean one with the singular-value oracle).
// A per-element record of another kind is a failed check and calls nothing.
template <int N, typename Visit>
void VisitBatchedResponse(const CSoftMaterialParams& material, Visit&& visit) {
    using namespace materials;
    const auto* lame = std::get_if<PerElementLameParams>(&material.perElementParams);
    switch (material.Type()) {
        case SoftMaterialType::NeoHookean:
            if (lame != nullptr)
                return visit(MakeBatchedConstitutiveResponse<SmithNeoHookeanMaterialParams, N>(
                    *lame, MaterialPsdOracle::SingularValues));
            break;
        case SoftMaterialType::StVenantKirchhoff:
            if (lame != nullptr) return visit(MakeBatchedConstitutiveResponse<StVenantKirchhoffMaterialParams, N>(*lame));
            break;
        case SoftMaterialType::LinearElastic:
            if (lame != nullptr) return visit(MakeBatchedConstitutiveResponse<LinearElasticMaterialParams, N>(*lame));
            break;
        case SoftMaterialType::ActiveNeoHookean:
            if (const auto* p = std::get_if<PerElementActiveNeoHookeanParams>(&material.perElementParams))
                return visit(MakeBatchedConstitutiveResponse<ActiveNeoHookeanMaterialParams, N>(*p));
            break;
        case SoftMaterialType::ActiveShapeTargetingArap:
            if (const auto* p = std::get_if<PerElementActiveShapeTargetingArapParams>(&material.perElementParams))
                return visit(MakeBatchedConstitutiveResponse<ActiveShapeTargetingArapMaterialParams, N>(*p));
            break;
        case SoftMaterialType::Arap:
            if (const auto* p = std::get_if<PerElementArapParams>(&material.perElementParams))
                return visit(MakeBatchedConstitutiveResponse<ArapMaterialParams, N>(*p));
            break;
    }
    TAVIK_ASSERT(false, "The per-element material does not match the material type.");
}

}  // namespace soft

}  // namespace tavik
