/*
 * Turns the material record a caller sets into the per-element arrays that the batched responses
 * read, and back again, with CSoftMaterialParams holding both forms. A body-wide set comes first:
 * it fixes the kind and leaves arrays of one entry, which stand for every tetrahedron. The field
 * setters then either replace those arrays from a model file or grow them to one entry per
 * tetrahedron and overwrite one. They check against the kind and the PSD strategies already held,
 * and leave the body's own record as it was. A successful set ends by bringing the rest stiffness
 * into line, which is kept only while the stiffness damping coefficient is positive.
 */
#include "soft/tavik_soft_material.h"

#include <tavik_core/materials/material_params_utils.h>
#include <tavik_core/materials/reference_material_stiffness.h>

#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/log.h>

#include <cmath>

namespace tavik::soft {

namespace soft_material_detail {

using namespace materials;

// Maps the default to Projection and passes explicit strategies through. Stored strategies are
// resolved this way, so a later comparison must resolve its own side too.
MaterialPsdStrategy Resolve(MaterialPsdStrategy s) {
    return s == MaterialPsdStrategy::MaterialDefault ? MaterialPsdStrategy::Projection : s;
}

// The per-element strategy of a model file against the body's: both explicit and different is
// refused; otherwise the file's when explicit, else the body's resolved.
bool CombineStrategies(MaterialPsdStrategy body, MaterialPsdStrategy file, MaterialPsdStrategy& out, Error& error) {
    // With the body at Projection and the file at None this refuses. With the body at default and
    // the file at None the result is None, and with both at default it is Projection.
    if (body != MaterialPsdStrategy::MaterialDefault && file != MaterialPsdStrategy::MaterialDefault && body != file) {
        error.SetFirstError(
            "Per-element PSD strategy must match SoftActorParams::material PSD strategy when both are explicit.",
            __FILE__, __LINE__);
        return false;
    }
    // `out` is written only on success, so callers must return on false before using it.
    out = file != MaterialPsdStrategy::MaterialDefault ? file : Resolve(body);
    return true;
}

// A one-entry array is the uniform form: Entry reads it for every element index, and Expand later
// copies it out to one entry per element.
template <typename T>
DynamicArray<T> One(const T& value) {
    DynamicArray<T> a;
    a.emplace_back(value);
    return a;
}

// The strategy is stored as given, so callers resolve it first. It belongs to the whole record and
// not to an element, which is why a single element can't have a strategy of its own.
PerElementLameParams UniformLame(float E, float nu, MaterialPsdStrategy s) {
    PerElementLameParams p;
    float lambda = 0, mu = 0;
    LameFromYoungsModulusAndPoissonRatio(E, nu, lambda, mu);
    p.lambda = One(lambda);
    p.mu = One(mu);
    p.psdStrategy = s;
    return p;
}

// E = e mu (3 lambda + 2 mu), nu = lambda e / 2 with e = 1 / (lambda + mu)
void YoungsFromLame(float lambda, float mu, float& E, float& nu) {
    // For lambda = mu = 400, e is 1/800, so E = 400 * 2000 / 800 = 1000 and nu = 400 / 800 / 2 =
    // 0.25. The sum lambda + mu must not be zero.
    const float e = 1.0f / (lambda + mu);
    E = e * mu * (3.0f * lambda + 2.0f * mu);
    nu = lambda * (e / 2.0f);
}

// Reads element i from either form of array. With one entry the index is ignored; otherwise i must
// be below the array's size, which is not checked here. The result refers into the array and is
// valid only until that array is changed.
template <typename T>
const T& Entry(const DynamicArray<T>& a, int i) {
    return a.size() == 1 ? a[0] : a[size_t(i)];
}

// The isotropic flag beside the rest stiffness: set for the kinds 0, 1, 2 and 5.
bool IsIsotropicKind(SoftMaterialType t) {
    return t != SoftMaterialType::ActiveNeoHookean && t != SoftMaterialType::ActiveShapeTargetingArap;
}

// Builds the rest stiffness of `count` entries from the parameters now in `c`, so those must be
// written first. The response has a different type for each kind, hence the result is passed out
// through a captured variable. If the per-element record doesn't fit the kind, the visitor is not
// called and the result stays empty.
PerElementReferenceMaterialStiffness ReferenceStiffness(const CSoftMaterialParams& c, int count) {
    PerElementReferenceMaterialStiffness result;
    VisitBatchedResponse<1>(c, [&](const auto& response) {
        result = BuildPerElementReferenceMaterialStiffness(response, count, IsIsotropicKind(c.Type()));
    });
    return result;
}

void RebuildReferenceStiffness(CSoftMaterialParams& c, int count) {
    // Written as a negation so that a NaN coefficient also counts as no damping. The old values
    // are cleared rather than kept, because the single-element setter takes an empty array as the
    // sign that a full build is needed.
    if (!(c.stiffnessDampingCoefficient > 0)) {
        c.referenceStiffness = PerElementReferenceMaterialStiffness{};
        return;
    }
    c.referenceStiffness = ReferenceStiffness(c, count);
}

// Grows every array of fewer than n values to n with its entry 0.
template <typename T>
void Expand(DynamicArray<T>& a, int n, int stride = 1) {
    // `stride` is the number of values per element. An array already at full size is left alone,
    // so values set earlier for other elements survive another single-element edit.
    if (isize(a) >= n * stride) return;
    // The first entry is copied out before the array is emptied, since the loop below reads it
    // while refilling. With stride 6 and n = 3, the six values are repeated three times to make
    // 18.
    const DynamicArray<T> first(a.begin(), a.begin() + stride);
    a.resize(0);
    a.reserve(size_t(n * stride));
    for (int i = 0; i < n; ++i)
        for (int s = 0; s < stride; ++s) a.emplace_back(first[size_t(s)]);
}

// Both constants grow together, because readers and SetLame index lambda and mu with the same
// element number.
void ExpandLame(PerElementLameParams& p, int n) {
    Expand(p.lambda, n);
    Expand(p.mu, n);
}

// Element i must already have its own entry, so ExpandLame comes first. The record's strategy is
// not touched.
void SetLame(PerElementLameParams& p, int i, float E, float nu) {
    LameFromYoungsModulusAndPoissonRatio(E, nu, p.lambda[size_t(i)], p.mu[size_t(i)]);
}

}  // namespace soft_material_detail

void SetMaterialParams(const SoftMaterialParams& p, CSoftMaterialParams& c) {
    using namespace soft_material_detail;
    // The damping coefficient has to be in place before the rebuild at the end, which decides by
    // it whether a rest stiffness is kept at all.
    c.density = p.density;
    c.massDampingCoefficient = p.massDampingCoefficient;
    c.stiffnessDampingCoefficient = p.stiffnessDampingCoefficient;
    c.stiffnessDampingIncludeGeometricTerm = p.stiffnessDampingIncludeGeometricTerm;
    // Each case writes both variants. Type() comes from the index of uniformParams, and
    // VisitBatchedResponse fails its check when perElementParams holds the record of another kind.
    switch (p.type) {
        case SoftMaterialType::NeoHookean:
            c.uniformParams = p.neoHookean;
            c.perElementParams = UniformLame(p.neoHookean.youngsModulus, p.neoHookean.poissonRatio,
                                             Resolve(p.neoHookean.psdStrategy));
            break;
        case SoftMaterialType::StVenantKirchhoff:
            c.uniformParams = p.stVenantKirchhoff;
            c.perElementParams = UniformLame(p.stVenantKirchhoff.youngsModulus, p.stVenantKirchhoff.poissonRatio,
                                             Resolve(p.stVenantKirchhoff.psdStrategy));
            break;
        case SoftMaterialType::LinearElastic:
            c.uniformParams = p.linearElastic;
            // Linear elasticity takes None here, not the Projection that Resolve would give.
            c.perElementParams =
                UniformLame(p.linearElastic.youngsModulus, p.linearElastic.poissonRatio, MaterialPsdStrategy::None);
            break;
        case SoftMaterialType::ActiveNeoHookean:
            c.uniformParams = p.activeNeoHookean;
            c.perElementParams = BuildPerElementParams(p.activeNeoHookean);
            break;
        case SoftMaterialType::ActiveShapeTargetingArap: {
            c.uniformParams = p.activeShapeTargetingArap;
            PerElementActiveShapeTargetingArapParams r;
            r.stiffness = One(p.activeShapeTargetingArap.stiffness);
            // The tensor is stored flat, six values per element, so entry m of element k is found
            // at 6 * k + m.
            for (float v : p.activeShapeTargetingArap.shapeTargetTensor) r.shapeTargetTensor.emplace_back(v);
            r.psdStrategy = Resolve(p.activeShapeTargetingArap.psdStrategy);
            c.perElementParams = std::move(r);
            break;
        }
        case SoftMaterialType::Arap: {
            c.uniformParams = p.arap;
            PerElementArapParams r;
            r.stiffness = One(p.arap.stiffness);
            r.psdStrategy = Resolve(p.arap.psdStrategy);
            c.perElementParams = std::move(r);
            break;
        }
        // An unknown kind returns before the rebuild, so both parameter records and the rest
        // stiffness keep their former values.
        default:
            TAVIK_ASSERT(false, "Unexpected soft material type.");
            return;
    }
    // One entry is enough, as the arrays written above hold a single element's worth of values.
    RebuildReferenceStiffness(c, 1);
}

// Reports the body's record as last set. Values set through the field setters don't show here, and
// a strategy set as default is still reported as default; GetMaterialParamsField gives the
// per-element view.
void GetMaterialParams(const CSoftMaterialParams& c, SoftMaterialParams& out) {
    out.type = c.Type();
    // The chain picks the member by the record's type at compile time. The final branch takes the
    // one alternative not named before it, the ARAP record.
    std::visit(
        [&out](const auto& record) {
            using R = std::remove_cvref_t<decltype(record)>;
            if constexpr (std::is_same_v<R, SmithNeoHookeanMaterialParams>) out.neoHookean = record;
            else if constexpr (std::is_same_v<R, StVenantKirchhoffMaterialParams>) out.stVenantKirchhoff = record;
            else if constexpr (std::is_same_v<R, LinearElasticMaterialParams>) out.linearElastic = record;
            else if constexpr (std::is_same_v<R, ActiveNeoHookeanMaterialParams>) out.activeNeoHookean = record;
            else if constexpr (std::is_same_v<R, ActiveShapeTargetingArapMaterialParams>)
                out.activeShapeTargetingArap = record;
            else out.arap = record;
        },
        c.uniformParams);
    out.density = c.density;
    out.massDampingCoefficient = c.massDampingCoefficient;
    out.stiffnessDampingCoefficient = c.stiffnessDampingCoefficient;
    out.stiffnessDampingIncludeGeometricTerm = c.stiffnessDampingIncludeGeometricTerm;
}

void GetMaterialParamsField(const CSoftMaterialParams& c, int i, SoftMaterialParams& out) {
    using namespace soft_material_detail;
    // Fills the kind and the body-wide fields first; the switch then overwrites the kind's member
    // with the element's own values. If the per-element record doesn't match the kind, `out` keeps
    // the body's values from this call.
    GetMaterialParams(c, out);
    // The arrays hold Lame constants, so Young's modulus and Poisson ratio are computed back in
    // single precision and may differ from the values set by rounding.
    const auto lameOf = [i](const PerElementLameParams& p, float& E, float& nu) {
        YoungsFromLame(Entry(p.lambda, i), Entry(p.mu, i), E, nu);
    };
    switch (c.Type()) {
        case SoftMaterialType::NeoHookean:
        case SoftMaterialType::StVenantKirchhoff:
        case SoftMaterialType::LinearElastic: {
            const auto* p = std::get_if<PerElementLameParams>(&c.perElementParams);
            TAVIK_ASSERT(p != nullptr, "The per-element material does not match the material type.");
            if (p == nullptr) return;
            float E = 0, nu = 0;
            lameOf(*p, E, nu);
            if (c.Type() == SoftMaterialType::NeoHookean) out.neoHookean = {E, nu, p->psdStrategy};
            else if (c.Type() == SoftMaterialType::StVenantKirchhoff) out.stVenantKirchhoff = {E, nu, p->psdStrategy};
            else out.linearElastic = {E, nu};
            return;
        }
        case SoftMaterialType::ActiveNeoHookean: {
            const auto* p = std::get_if<PerElementActiveNeoHookeanParams>(&c.perElementParams);
            TAVIK_ASSERT(p != nullptr, "The per-element material does not match the material type.");
            if (p == nullptr) return;
            ActiveNeoHookeanMaterialParams& r = out.activeNeoHookean;
            lameOf(p->passiveIsotropic, r.passiveIsotropic.youngsModulus, r.passiveIsotropic.poissonRatio);
            r.passiveIsotropic.psdStrategy = p->passiveIsotropic.psdStrategy;
            const PerElementActiveAnisoArapParams& a = p->activeAnisotropic;
            // The size of alpha decides the index for all three arrays, so length and anisoDir
            // must have as many entries as alpha.
            const int k = a.alpha.size() == 1 ? 0 : i;
            r.activeAnisotropic.alpha = a.alpha[size_t(k)];
            r.activeAnisotropic.length = a.length[size_t(k)];
            r.activeAnisotropic.anisoDir = a.anisoDir[size_t(k)];
            r.activeAnisotropic.psdStrategy = a.psdStrategy;
            return;
        }
        case SoftMaterialType::ActiveShapeTargetingArap: {
            const auto* p = std::get_if<PerElementActiveShapeTargetingArapParams>(&c.perElementParams);
            TAVIK_ASSERT(p != nullptr, "The per-element material does not match the material type.");
            if (p == nullptr) return;
            // The stiffness array decides between the uniform and the per-element form, as the
            // tensor array has six values even when uniform. For i = 2 the tensor is read from
            // values 12 to 17 in the per-element form and from 0 to 5 in the uniform one.
            const int k = p->stiffness.size() == 1 ? 0 : i;
            out.activeShapeTargetingArap.stiffness = p->stiffness[size_t(k)];
            for (int m = 0; m < 6; ++m)
                out.activeShapeTargetingArap.shapeTargetTensor[m] = p->shapeTargetTensor[size_t(6 * k + m)];
            out.activeShapeTargetingArap.psdStrategy = p->psdStrategy;
            return;
        }
        case SoftMaterialType::Arap: {
            const auto* p = std::get_if<PerElementArapParams>(&c.perElementParams);
            TAVIK_ASSERT(p != nullptr, "The per-element material does not match the material type.");
            if (p == nullptr) return;
            out.arap = {Entry(p->stiffness, i), p->psdStrategy};
            return;
        }
    }
}

void SetMaterialParamsField(const PerElementSoftMaterialData* data, int n, CSoftMaterialParams& c, Error& error) {
    using namespace soft_material_detail;
    if (data == nullptr) {
        error.SetFirstError("Material field must not be null.", __FILE__, __LINE__);
        return;
    }
    // The spans only point into `data`, so nothing is copied for validation and `data` must stay
    // unchanged during the call.
    const auto view = [&]<typename T>(const DynamicArray<T>& a) { return Span<const T>(a.data(), a.size()); };
    PerElementSoftMaterialDataView v;
    v.type = data->type;
    v.psdStrategy = data->psdStrategy;
    v.youngsModulus = view(data->youngsModulus);
    v.poissonRatio = view(data->poissonRatio);
    v.anisoAlpha = view(data->anisoAlpha);
    v.anisoLength = view(data->anisoLength);
    v.anisoTheta = view(data->anisoTheta);
    v.anisoPhi = view(data->anisoPhi);
    v.arapStiffness = view(data->arapStiffness);
    v.shapeTargetTensor = view(data->shapeTargetTensor);
    // Validation comes before the first write to `c`, so refused data leaves the material as it
    // was. An error already set on entry ends the call here too.
    ValidateSoftMaterialParams(v, n, error);
    if (!error.IsOK()) return;
    // A file supplies values for the kind the body already has; it can't switch the kind. The
    // std::get calls below rely on that kind, which is also the index into uniformParams.
    if (data->type != c.Type()) {
        error.SetFirstError("Per-element material type must match actor material type.", __FILE__, __LINE__);
        return;
    }
    const MaterialPsdStrategy file = data->psdStrategy;
    switch (c.Type()) {
        case SoftMaterialType::NeoHookean:
        case SoftMaterialType::StVenantKirchhoff: {
            const MaterialPsdStrategy body = c.Type() == SoftMaterialType::NeoHookean
                                                 ? std::get<0>(c.uniformParams).psdStrategy
                                                 : std::get<1>(c.uniformParams).psdStrategy;
            MaterialPsdStrategy s{};
            if (!CombineStrategies(body, file, s, error)) return;
            c.perElementParams = BuildPerElementLameParams(v.youngsModulus, v.poissonRatio, s);
            break;
        }
        case SoftMaterialType::LinearElastic:
            // A default strategy becomes None, as in the body-wide setter, and an explicit one
            // from the file is taken without comparing it with the body.
            c.perElementParams = BuildPerElementLameParams(
                v.youngsModulus, v.poissonRatio,
                file == MaterialPsdStrategy::MaterialDefault ? MaterialPsdStrategy::None : file);
            break;
        case SoftMaterialType::ActiveNeoHookean: {
            const ActiveNeoHookeanMaterialParams& body = std::get<3>(c.uniformParams);
            // The file has one strategy for two parts, and each part is combined with its own body
            // strategy. With the file at default, a passive None and an active default give None
            // and Projection. An explicit file strategy must agree with both parts wherever they
            // are explicit.
            MaterialPsdStrategy passive{}, active{};
            if (!CombineStrategies(body.passiveIsotropic.psdStrategy, file, passive, error)) return;
            if (!CombineStrategies(body.activeAnisotropic.psdStrategy, file, active, error)) return;
            // Built in a local record and moved in at the end, so `c` never holds a half-filled
            // one.
            PerElementActiveNeoHookeanParams r;
            r.passiveIsotropic = BuildPerElementLameParams(v.youngsModulus, v.poissonRatio, passive);
            PerElementActiveAnisoArapParams& a = r.activeAnisotropic;
            a.alpha.assign(data->anisoAlpha.begin(), data->anisoAlpha.end());
            a.length.assign(data->anisoLength.begin(), data->anisoLength.end());
            for (int e = 0; e < n; ++e) {
                const float theta = data->anisoTheta[size_t(e)], phi = data->anisoPhi[size_t(e)];
                // Turns two angles in radians into a unit direction, with phi the elevation
                // towards y and theta the turn from x towards z. Angles 0, 0 give (1, 0, 0); phi =
                // pi/2 gives (0, 1, 0) up to rounding, whatever theta is.
                a.anisoDir.emplace_back(NdArray<float, 3>{std::cos(theta) * std::cos(phi), std::sin(phi), std::sin(theta) * std::cos(phi)});
            }
            a.psdStrategy = active;
            c.perElementParams = std::move(r);
            break;
        }
        case SoftMaterialType::ActiveShapeTargetingArap: {
            MaterialPsdStrategy s{};
            if (!CombineStrategies(std::get<4>(c.uniformParams).psdStrategy, file, s, error)) return;
            PerElementActiveShapeTargetingArapParams r;
            r.stiffness.assign(data->arapStiffness.begin(), data->arapStiffness.end());
            r.shapeTargetTensor.assign(data->shapeTargetTensor.begin(), data->shapeTargetTensor.end());
            r.psdStrategy = s;
            c.perElementParams = std::move(r);
            break;
        }
        case SoftMaterialType::Arap: {
            MaterialPsdStrategy s{};
            if (!CombineStrategies(std::get<5>(c.uniformParams).psdStrategy, file, s, error)) return;
            PerElementArapParams r;
            r.stiffness.assign(data->arapStiffness.begin(), data->arapStiffness.end());
            r.psdStrategy = s;
            c.perElementParams = std::move(r);
            break;
        }
    }
    // Reached only when the new parameters are in place; the stiffness then has one entry for each
    // of the n elements.
    RebuildReferenceStiffness(c, n);
}

bool IsMaterialParamsFieldCompatible(const CSoftMaterialParams& c, const SoftMaterialParams& p) {
    using namespace soft_material_detail;
    if (p.type != c.Type()) return false;
    // Reads the strategy from whichever record is held. A record without such a field, like the
    // empty monostate, counts as None.
    const auto stored = [&c]() -> MaterialPsdStrategy {
        return std::visit(
            [](const auto& r) -> MaterialPsdStrategy {
                if constexpr (requires { r.psdStrategy; }) return r.psdStrategy;
                else return MaterialPsdStrategy::None;
            },
            c.perElementParams);
    };
    switch (p.type) {
        // The linear elastic record set by a caller has no strategy to compare, so the same kind
        // is enough.
        case SoftMaterialType::LinearElastic: return true;
        // Resolving matters because the stored value already is: a default in `p` matches a stored
        // Projection, while an unresolved default would match nothing stored that way.
        case SoftMaterialType::NeoHookean: return Resolve(p.neoHookean.psdStrategy) == stored();
        case SoftMaterialType::StVenantKirchhoff: return Resolve(p.stVenantKirchhoff.psdStrategy) == stored();
        case SoftMaterialType::ActiveShapeTargetingArap:
            return Resolve(p.activeShapeTargetingArap.psdStrategy) == stored();
        case SoftMaterialType::Arap: return Resolve(p.arap.psdStrategy) == stored();
        case SoftMaterialType::ActiveNeoHookean: {
            // The active kind keeps one strategy in each of its two parts, and both must match.
            const auto* r = std::get_if<PerElementActiveNeoHookeanParams>(&c.perElementParams);
            return r != nullptr &&
                   Resolve(p.activeNeoHookean.passiveIsotropic.psdStrategy) == r->passiveIsotropic.psdStrategy &&
                   Resolve(p.activeNeoHookean.activeAnisotropic.psdStrategy) == r->activeAnisotropic.psdStrategy;
        }
    }
    return false;
}

// Changes one tetrahedron and leaves the others with the values they had. The density and damping
// settings in `p` are not applied, as they belong to the whole body. All checks come before the
// first write, so a refused call changes nothing in the material.
void SetMaterialParamsField(const SoftMaterialParams& p, int i, int n, CSoftMaterialParams& c, Error& error) {
    using namespace soft_material_detail;
    if (!error.IsOK()) return;
    // the density is body-wide: a valid stand-in keeps its check out of the element's
    SoftMaterialParams checked = p;
    checked.density = 1000.0f;
    ValidateSoftMaterialParams(checked, error);
    if (!error.IsOK()) return;
    if (i < 0 || i >= n)
        error.SetFirstError(
            "Element index should be greater than or equal to zero and smaller than the number of elements.",
            __FILE__, __LINE__);
    if (p.type != c.Type())
        error.SetFirstError("Element material type must match the existing actor material type.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // The strategy is shared by all elements of the record, so accepting a different one would
    // either drop it or change every other element.
    if (!IsMaterialParamsFieldCompatible(c, p)) {
        error.SetFirstError("Element material PSD strategy must match the existing actor material PSD strategy.",
                            __FILE__, __LINE__);
        return;
    }
    switch (c.Type()) {
        case SoftMaterialType::NeoHookean:
        case SoftMaterialType::StVenantKirchhoff:
        case SoftMaterialType::LinearElastic: {
            auto& r = std::get<PerElementLameParams>(c.perElementParams);
            // Growing comes before writing: a uniform body has one entry, so index i would lie
            // outside it for i > 0. After growing, the other elements still hold the former
            // uniform values.
            ExpandLame(r, n);
            if (c.Type() == SoftMaterialType::NeoHookean)
                SetLame(r, i, p.neoHookean.youngsModulus, p.neoHookean.poissonRatio);
            else if (c.Type() == SoftMaterialType::StVenantKirchhoff)
                SetLame(r, i, p.stVenantKirchhoff.youngsModulus, p.stVenantKirchhoff.poissonRatio);
            else
                SetLame(r, i, p.linearElastic.youngsModulus, p.linearElastic.poissonRatio);
            break;
        }
        case SoftMaterialType::ActiveNeoHookean: {
            auto& r = std::get<PerElementActiveNeoHookeanParams>(c.perElementParams);
            // All arrays of both parts grow in the same call, since GetMaterialParamsField judges
            // the form of the active part by alpha alone.
            ExpandLame(r.passiveIsotropic, n);
            Expand(r.activeAnisotropic.alpha, n);
            Expand(r.activeAnisotropic.length, n);
            Expand(r.activeAnisotropic.anisoDir, n);
            const ActiveNeoHookeanMaterialParams& q = p.activeNeoHookean;
            SetLame(r.passiveIsotropic, i, q.passiveIsotropic.youngsModulus, q.passiveIsotropic.poissonRatio);
            r.activeAnisotropic.alpha[size_t(i)] = q.activeAnisotropic.alpha;
            r.activeAnisotropic.length[size_t(i)] = q.activeAnisotropic.length;
            r.activeAnisotropic.anisoDir[size_t(i)] = q.activeAnisotropic.anisoDir;
            break;
        }
        case SoftMaterialType::ActiveShapeTargetingArap: {
            auto& r = std::get<PerElementActiveShapeTargetingArapParams>(c.perElementParams);
            Expand(r.stiffness, n);
            Expand(r.shapeTargetTensor, n, 6);
            r.stiffness[size_t(i)] = p.activeShapeTargetingArap.stiffness;
            for (int m = 0; m < 6; ++m)
                r.shapeTargetTensor[size_t(6 * i + m)] = p.activeShapeTargetingArap.shapeTargetTensor[m];
            break;
        }
        case SoftMaterialType::Arap: {
            auto& r = std::get<PerElementArapParams>(c.perElementParams);
            Expand(r.stiffness, n);
            r.stiffness[size_t(i)] = p.arap.stiffness;
            break;
        }
    }
    // Three cases: without damping nothing is kept; with damping but no values yet, all n entries
    // are built; otherwise only the changed element is computed anew.
    if (!(c.stiffnessDampingCoefficient > 0)) {
        c.referenceStiffness = materials::PerElementReferenceMaterialStiffness{};
    } else if (c.referenceStiffness.values.empty()) {
        RebuildReferenceStiffness(c, n);
    } else {
        // A uniform stiffness is copied to every element first, which is right for the others
        // because their parameters have just been copied in the same way.
        Expand(c.referenceStiffness.values, n);
        // the element's own rest stiffness: the batch-1 response probed at id i
        VisitBatchedResponse<1>(c, [&](const auto& response) {
            const auto C = materials::ComputeReferenceMaterialStiffnessVoigt<1>(NdArray<int, 1>{i}, response);
            // Copies the 36 entries of the 6 by 6 Voigt matrix; the last index picks the only lane
            // of the batch of one.
            for (int m = 0; m < 36; ++m) c.referenceStiffness.values[size_t(i)].data()[m] = C.data()[m][0];
        });
    }
}

// Measured on cubes of 0.2, 1 and 5 m falling for 0.3 s: up to 1.25e12 kg each falls as it should
// at 0.01 s and 0.001 s steps; from 1e13 kg it lags (at 0.001 s) and stops, reported as converged,
// and from 1.25e14 kg the solves diverge.
constexpr float kMaxSoftStepMass = 1e12f;  // kg

// Checks density times volume against the limit: 1000 kg/m^3 over 2e9 m^3 is 2e12 kg and is
// refused.
void CheckStepMass(const char* name, float density, float volume, Error& error) {
    const float mass = density * volume;
    // An earlier error is left standing, and a NaN mass is passed over without a message. A
    // product of finite values that overflows becomes infinity, not NaN, so it still goes to the
    // bound check.
    if (!error.IsOK() || std::isnan(mass) || MeetsUpperBound(mass, kMaxSoftStepMass)) return;
    error.SetFirstError(Format("Soft actor \"%s\": its mass (%s kg, density %g kg/m^3 times volume %g m^3) would be "
                               "above %g kg, beyond which the step's single-precision quantities lose its motion.",
                               name, FormatBeside(mass, kMaxSoftStepMass).c_str(), double(density), double(volume),
                               double(kMaxSoftStepMass)),
                        __FILE__, __LINE__);
}

}  // namespace tavik::soft
