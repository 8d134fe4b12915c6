/*
 * Turns a dynamic actor's parameters, its shape and an optional surface mesh into one inertia
 * record holding centre, volume, inertia rows and density. ComputeRigidMassProperties settles
 * volume first, then density and mass, then the centre, then the inertia, since a given mass needs
 * the volume to become a density and the inertia needs both density and centre. It stops with an
 * error at the first value it refuses. What neither the caller nor the shape supplies is
 * integrated over the surface by the two Fem templates, reached by visiting the discretization's
 * variant. ComputeSurfaceMoments runs the same integrals once, so that actors sharing a surface
 * can reuse them. No state is kept between calls.
 */
#include "rigid/tavik_rigid_mass.h"

#include "world/tavik_actor_checks.h"
#include "world/tavik_discretization_components.h"
#include "shape/tavik_shape.h"

#include <tavik_core/utils/all_finite.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavik {

namespace {

// NaN fails the first comparison, as zero and negatives do, so the finite test only has positive
// infinity left to refuse.
bool IsPositiveFinite(float value) { return value > 0 && std::isfinite(value); }

// The fourth lane is set to 0 so that it stays 0 through the sums below and cannot make two equal
// centres differ in SameLanes.
Simd<float, 4> Lanes(const NdArray<float, 3>& v) { return Simd<float, 4>::Set(v[0], v[1], v[2], 0); }

// I = trace(J)·identity − J
NdArray<Simd<float, 4>, 3> InertiaFromSecondMoment(const NdArray<Simd<float, 4>, 3>& J) {
    const float trace = (J[0][0] + J[1][1]) + J[2][2];
    NdArray<Simd<float, 4>, 3> I;
    for (int i = 0; i < 3; ++i)
        I[i] = Simd<float, 4>::Set((i == 0 ? trace : 0) - J[i][0], (i == 1 ? trace : 0) - J[i][1],
                                   (i == 2 ? trace : 0) - J[i][2], 0);
    return I;
}

}  // namespace

// One pass gathers both integrals because they share the factor x·n. The sums equal the volume and
// its first moment only over a closed surface; a single element's share depends on where the
// origin lies and may be negative.
template <int P, int Q>
void ComputeCenterOfMassFem(Span<const triangular::Pk2DElement<P, Q>> elements, float scale, Simd<float, 4>& center,
                            float& volume) {
    Simd<float, 4> c = Simd<float, 4>::Set(0, 0, 0, 0);
    float V = 0;
    for (const triangular::Pk2DElement<P, Q>& element : elements)
        for (int q = 0; q < Q; ++q) {
            const NdArray<float, 3>& x = element.quadraturePoints[q];
            const NdArray<float, 3>& n = element.normals[q];
            const float w = element.integrationWeights[q];
            // For the unit cube with a corner at the origin, s is 1 on the three faces away from
            // the origin and 0 on the other three. V sums to 3 · 1/3 = 1, and the centre's x to
            // 1/4 + 1/8 + 1/8 = 1/2.
            const float s = (x[0] * n[0] + x[1] * n[1]) + x[2] * n[2];
            // c += w (s/4) x; V += w (s/3)
            c = Fma(Simd<float, 4>(w * (s * 0.25f)), Lanes(x), c);
            V += w * (s * 0.33333334f);
        }
    // The division uses the unscaled V, so scale changes the reported volume but leaves the centre
    // alone. An empty or flat surface gives V = 0 and a centre that is not finite, so a caller has
    // to test the volume before using the centre.
    center = c / Simd<float, 4>(V);
    volume = scale * V;
}

// Holds about any centre, not just the centroid, because the divergence of d d^T d is 5 d d^T
// wherever d is measured from. A centre chosen by the user can therefore be passed in directly.
template <int P, int Q>
NdArray<Simd<float, 4>, 3> ComputeSecondMomentOfInertiaFem(Span<const triangular::Pk2DElement<P, Q>> elements,
                                                           float density, const Simd<float, 4>& center) {
    NdArray<Simd<float, 4>, 3> J{};
    for (int i = 0; i < 3; ++i) J[i] = Simd<float, 4>::Set(0, 0, 0, 0);
    for (const triangular::Pk2DElement<P, Q>& element : elements)
        for (int q = 0; q < Q; ++q) {
            const NdArray<float, 3>& x = element.quadraturePoints[q];
            const NdArray<float, 3>& n = element.normals[q];
            const float w = element.integrationWeights[q];
            // The offset is taken before any product, so both the normal factor s and the outer
            // product are measured from the same centre; mixing x and d here would break the
            // identity behind the division by 5.
            const NdArray<float, 3> dv{x[0] - center[0], x[1] - center[1], x[2] - center[2]};
            const Simd<float, 4> d = Lanes(dv);
            // For a unit cube about its own centre s is 0.5 on each face. J's xx entry gathers
            // 0.25 from the two x faces and 1/6 from the other four, and (1/4 + 1/6) / 5 = 1/12 at
            // density 1.
            const float s = (dv[0] * n[0] + dv[1] * n[1]) + dv[2] * n[2];
            // J_i += w (s d_i) d
            for (int i = 0; i < 3; ++i) J[i] = Fma(Simd<float, 4>(w * (s * dv[size_t(i)])), d, J[i]);
        }
    // Density enters only in this last factor, which is what lets moments stored for one density
    // serve another.
    const Simd<float, 4> scale = Simd<float, 4>(density / 5);
    for (int i = 0; i < 3; ++i) J[i] = J[i] * scale;
    return J;
}

// The template bodies live in this source file, so other translation units link against these
// instantiations. A new quadrature rule needs a line here for each of the two functions, or its
// callers fail to link.
template void ComputeCenterOfMassFem(Span<const triangular::Pk2DElement<1, 1>>, float, Simd<float, 4>&, float&);
template void ComputeCenterOfMassFem(Span<const triangular::Pk2DElement<1, 3>>, float, Simd<float, 4>&, float&);
template void ComputeCenterOfMassFem(Span<const triangular::Pk2DElement<1, 6>>, float, Simd<float, 4>&, float&);
template void ComputeCenterOfMassFem(Span<const triangular::Pk2DElement<1, 7>>, float, Simd<float, 4>&, float&);
template void ComputeCenterOfMassFem(Span<const triangular::Pk2DElement<1, 12>>, float, Simd<float, 4>&, float&);
template void ComputeCenterOfMassFem(Span<const triangular::Pk2DElement<1, 16>>, float, Simd<float, 4>&, float&);
template NdArray<Simd<float, 4>, 3> ComputeSecondMomentOfInertiaFem(Span<const triangular::Pk2DElement<1, 1>>, float,
                                                                    const Simd<float, 4>&);
template NdArray<Simd<float, 4>, 3> ComputeSecondMomentOfInertiaFem(Span<const triangular::Pk2DElement<1, 3>>, float,
                                                                    const Simd<float, 4>&);
template NdArray<Simd<float, 4>, 3> ComputeSecondMomentOfInertiaFem(Span<const triangular::Pk2DElement<1, 6>>, float,
                                                                    const Simd<float, 4>&);
template NdArray<Simd<float, 4>, 3> ComputeSecondMomentOfInertiaFem(Span<const triangular::Pk2DElement<1, 7>>, float,
                                                                    const Simd<float, 4>&);
template NdArray<Simd<float, 4>, 3> ComputeSecondMomentOfInertiaFem(Span<const triangular::Pk2DElement<1, 12>>, float,
                                                                    const Simd<float, 4>&);
template NdArray<Simd<float, 4>, 3> ComputeSecondMomentOfInertiaFem(Span<const triangular::Pk2DElement<1, 16>>, float,
                                                                    const Simd<float, 4>&);

namespace {

// The elements that integrate a surface's mass properties: its own, but the six-point rule's in
// place of the one-point rule, which misses the quadratic and cubic integrands of the centre and
// the second moment (a cube's moments come out 27% low, so that it spun down 37% faster under the
// same friction); the six-point rule is exact for them over flat triangles.
template <class Elements, class F>
auto WithMassElements(const Elements& elements, F&& f) {
    using E = std::remove_cvref_t<decltype(elements[0])>;
    // Decided at compile time from the element type, so f is instantiated for the element type it
    // will receive and must accept either span; f therefore has to be generic.
    if constexpr (E::kNumQuadPoints == 1) {
        // This vector owns the substitute elements and dies when the function returns. f may use
        // the span during its call but must not keep it or return anything that points into it.
        std::vector<triangular::Pk2DElement<1, 6>> six;
        six.reserve(elements.size());
        // Each substitute is built from the same index, coordinates and triangles as its source,
        // so only the sample points and weights differ, not the geometry.
        for (const E& element : elements) six.emplace_back(element.elementIndex, element.coordinates, element.triangles);
        return f(Span<const triangular::Pk2DElement<1, 6>>(six.data(), six.size()));
    } else {
        return f(elements);
    }
}

// centre and volume (scale 1) over the surface
void CenterOfMass(const CFemSurfaceDiscretization& surface, Simd<float, 4>& center, float& volume) {
    // The variant's alternative fixes the quadrature rule, and the generic lambda picks the
    // matching template. Results leave through the captured references, so the lambda returns
    // nothing.
    std::visit(
        [&](const auto& d) {
            WithMassElements(ElementsOf(d), [&](const auto& elements) { ComputeCenterOfMassFem(elements, 1, center, volume); });
        },
        surface.variant);
}

// The centre must already be known, so CenterOfMass runs first unless the caller has a centre from
// elsewhere.
NdArray<Simd<float, 4>, 3> SecondMoment(const CFemSurfaceDiscretization& surface, float density,
                                        const Simd<float, 4>& center) {
    // std::visit needs one return type from all alternatives. The second moment has the same type
    // whatever the rule, so it can be returned by value here.
    return std::visit(
        [&](const auto& d) {
            return WithMassElements(ElementsOf(d), [&](const auto& elements) {
                return ComputeSecondMomentOfInertiaFem(elements, density, center);
            });
        },
        surface.variant);
}

// Compares bits, not values: 0 and -0 count as different, and so does a centre that is off by one
// rounding. A mismatch costs only a fresh integration, while a match means the stored moments were
// taken about exactly this centre.
bool SameLanes(const Simd<float, 4>& a, const Simd<float, 4>& b) {
    alignas(16) float x[4], y[4];
    a.Store(x);
    b.Store(y);
    return std::memcmp(x, y, sizeof(x)) == 0;
}

// Refuses, naming the value, a body whose step quantities would overflow single precision.
bool WithinStepRange(const RigidActorParams& params, float mass, float rho, float V,
                     const NdArray<Simd<float, 4>, 3>& I, Error& error) {
    if (!MeetsUpperBound(mass, kMaxStepMass)) {
        // When the mass was derived, the message also shows the density and volume it came from,
        // since those are what the user can change. A mass the user gave needs no such origin.
        const std::string from = params.mass.has_value()
                                     ? std::string()
                                     : Format(", density %g kg/m^3 times volume %g m^3", double(rho), double(V));
        error.SetFirstError(Format("Unable to create dynamic rigid actor \"%s\". Its mass (%s kg%s) is above %g kg, "
                                   "beyond which the step's quantities overflow single precision.",
                                   params.name.c_str(), FormatBeside(mass, kMaxStepMass).c_str(), from.c_str(),
                                   double(kMaxStepMass)),
                            __FILE__, __LINE__);
        return false;
    }
    // Products of inertia off the diagonal can be negative, so the largest entry is sought by
    // magnitude. The padding lane is 0 in the rows built here and never wins.
    float largest = 0;
    for (int i = 0; i < 3; ++i) {
        alignas(16) float row[4];
        I[i].Store(row);
        largest = std::max(largest, std::fabs(row[i]));
    }
    if (!MeetsUpperBound(largest, kMaxStepInertia)) {
        error.SetFirstError(Format("Unable to create dynamic rigid actor \"%s\". Its moment of inertia (%s kg m^2) is "
                                   "above %g kg m^2, beyond which the step's quantities overflow single precision.",
                                   params.name.c_str(), FormatBeside(largest, kMaxStepInertia).c_str(), double(kMaxStepInertia)),
                            __FILE__, __LINE__);
        return false;
    }
    return true;
}

}  // namespace

SurfaceMoments ComputeSurfaceMoments(const CFemSurfaceDiscretization& surface) {
    SurfaceMoments moments;
    CenterOfMass(surface, moments.center, moments.volume);
    // Must follow the centre, which it is taken about. Density 5 makes the final factor 5 / 5 = 1,
    // so the raw sums are stored without a further rounding.
    moments.secondMoment = SecondMoment(surface, 5, moments.center);
    return moments;
}

// Values are resolved in dependency order, and a refusal returns nothing at once, so later steps
// can rely on V, rho and mass being positive and finite.
std::optional<CRigidBodyInertia> ComputeRigidMassProperties(const RigidActorParams& params, const Shape& shape,
                                                            const CFemSurfaceDiscretization* surface, Error& error,
                                                            const SurfaceMoments* moments) {
    const bool hasSurface = surface != nullptr;
    // A volume known to the shape wins over the mesh's, even when a surface is present.
    std::optional<float> volume = shape.GetVolume();
    // Filled only when the volume came from the surface, since the same integration yields both.
    // An empty value below thus means that the shape supplied the volume.
    std::optional<Simd<float, 4>> femCenter;
    if (!volume.has_value() && hasSurface) {
        Simd<float, 4> c;
        float V = 0;
        if (moments != nullptr)
            c = moments->center, V = moments->volume;
        else
            CenterOfMass(*surface, c, V);
        volume = V;
        femCenter = c;
    }
    // a surface wound inside out (clockwise seen from outside) encloses a negative volume
    if (volume.has_value() && *volume < 0) {
        error.SetFirstError(Format("Unable to create dynamic rigid actor. The shape's volume is negative (%g m^3): its "
                                   "triangles are wound inside out. Invert the winding (list each triangle's nodes in "
                                   "the opposite order).",
                                   double(*volume)),
                            __FILE__, __LINE__);
        return std::nullopt;
    }
    // Written as not greater than zero so that NaN is refused along with zero. After this and the
    // negative test, the finite check that follows has only positive infinity to catch.
    if (!volume.has_value() || !(*volume > 0)) {
        error.SetFirstError("Unable to create dynamic rigid actor. The shape has no volume.", __FILE__, __LINE__);
        return std::nullopt;
    }
    const float V = *volume;
    if (!std::isfinite(V)) {
        error.SetFirstError("Unable to create dynamic rigid actor. The shape volume is not finite.", __FILE__, __LINE__);
        return std::nullopt;
    }

    // The density in kg/m^3 used when the caller gives neither mass nor density. A volume of 0.008
    // m^3 then weighs 1000 · 0.008 = 8 kg.
    float rho = 1000;
    float mass = 0;
    if (params.mass.has_value()) {
        mass = *params.mass;
        // The integrated inertia is scaled by density, so a given mass is turned into one: 2 kg
        // over 0.008 m^3 gives 250 kg/m^3, and the inertia then agrees with the mass.
        rho = mass / V;
        if (params.density.has_value())
            TAVIK_LOG(LogChannel::Warning,
                      "Attempting to set both mass and density when creating rigid actor \"%s\". Please specify one or "
                      "the other. Using the mass value. Ignoring the density value.",
                      params.name.c_str());
    } else {
        if (params.density.has_value()) rho = *params.density;
        mass = rho * V;
    }
    // the value the caller gave is the one named
    if (params.mass.has_value() && !IsPositiveFinite(mass)) {
        error.SetFirstError("Unable to create dynamic rigid actor. Mass must be positive and finite.", __FILE__,
                            __LINE__);
        return std::nullopt;
    }
    // A valid mass can still fail here, because dividing by a very small volume may overflow to
    // infinity, and a tiny mass over a huge volume may round to zero.
    if (!IsPositiveFinite(rho)) {
        error.SetFirstError("Unable to create dynamic rigid actor. Density must be positive and finite.", __FILE__,
                            __LINE__);
        return std::nullopt;
    }
    // Only a derived mass can fail here, as a given one was tested above: density 1000 over 1e36
    // m^3 exceeds the float range.
    if (!IsPositiveFinite(mass)) {
        error.SetFirstError("Unable to create dynamic rigid actor. Mass must be positive and finite.", __FILE__,
                            __LINE__);
        return std::nullopt;
    }
    // This limit applies to a derived density too, so a light mass on a large shape can be
    // refused; the message then adds the mass and volume behind it.
    if (!MeetsLowerBound(rho, kMinRigidDensity)) {
        const std::string from = params.mass.has_value() ? Format(", mass %g kg over volume %g m^3", double(mass), double(V))
                                                         : std::string();
        error.SetFirstError(Format("Unable to create dynamic rigid actor \"%s\". Its density (%s kg/m^3%s) is below %g "
                                   "kg/m^3, under which the contact's stiffness dwarfs the body's inertia and its steps "
                                   "stop converging.",
                                   params.name.c_str(), FormatBeside(rho, kMinRigidDensity).c_str(), from.c_str(),
                                   double(kMinRigidDensity)),
                            __FILE__, __LINE__);
        return std::nullopt;
    }

    Simd<float, 4> c;
    if (params.centerOfMass.has_value()) {
        if (!AllFinite(*params.centerOfMass)) {
            error.SetFirstError("Unable to create dynamic rigid actor. Center of mass must be finite.", __FILE__,
                                __LINE__);
            return std::nullopt;
        }
        c = Lanes(*params.centerOfMass);
    } else if (femCenter.has_value()) {
        c = *femCenter;
    } else if (const std::optional<NdArray<float, 3>> centroid = shape.GetCentroid()) {
        c = Lanes(*centroid);
    } else if (hasSurface) {
        // Reached when the shape knows its volume but not its centroid. The integrated volume is
        // dropped, because mass and density were already settled with the shape's own.
        float unused = 0;
        CenterOfMass(*surface, c, unused);
    } else {
        error.SetFirstError("Cannot create dynamic rigid actor. Center-of-mass unknown.", __FILE__, __LINE__);
        return std::nullopt;
    }

    NdArray<Simd<float, 4>, 3> I;
    if (params.momentOfInertia.has_value()) {
        // A given tensor is used as it stands: it is neither rescaled to the mass nor shifted to
        // the centre chosen above, so the caller must supply it to suit both.
        const NdArray<float, 6>& m = *params.momentOfInertia;
        if (!AllFinite(m)) {
            error.SetFirstError("Unable to create dynamic rigid actor. Moment-of-inertia tensor must be finite.",
                                __FILE__, __LINE__);
            return std::nullopt;
        }
        const std::string what =
            Format("Unable to create dynamic rigid actor \"%s\". Its moment-of-inertia tensor", params.name.c_str());
        // This check refuses the actor, whereas the one after it only logs a warning and lets the
        // tensor through.
        if (!ValidateMomentsPositive(m, what.c_str(), error)) return std::nullopt;
        if (!IsMomentOfInertiaValid(m, kMomentOfInertiaTolerance))
            TAVIK_LOG(LogChannel::Warning,
                      "Moment-of-inertia tensor of rigid actor \"%s\" is not physically valid: principal moments must "
                      "be non-negative and satisfy the triangle inequality.",
                      params.name.c_str());
        // The six values are the upper triangle row by row, xx, xy, xz, yy, yz, zz, mirrored here
        // into a symmetric matrix.
        I[0] = Simd<float, 4>::Set(m[0], m[1], m[2], 0);
        I[1] = Simd<float, 4>::Set(m[1], m[3], m[4], 0);
        I[2] = Simd<float, 4>::Set(m[2], m[4], m[5], 0);
    } else if (moments != nullptr && SameLanes(c, moments->center)) {
        // the moment for density 5 times rho / 5: the same product the integration ends with
        NdArray<Simd<float, 4>, 3> J;
        // With rho = 1000 the stored sums are multiplied by 200. This shortcut holds only about
        // the stored centre, which is why the branch compares centres first.
        for (int i = 0; i < 3; ++i) J[i] = moments->secondMoment[i] * Simd<float, 4>(rho / 5);
        I = InertiaFromSecondMoment(J);
    } else if (hasSurface) {
        // Taken when there are no stored moments or the centre differs from theirs, for example
        // one set by the user; the integration then runs about that centre.
        I = InertiaFromSecondMoment(SecondMoment(*surface, rho, c));
    } else {
        // A volume and a centroid from the shape are not enough: without a given tensor, matching
        // moments or a surface there is nothing to derive the inertia from.
        error.SetFirstError("Cannot create dynamic rigid actor. Moment-of-inertia unknown.", __FILE__, __LINE__);
        return std::nullopt;
    }
    // Comes last because it needs the finished inertia, whichever branch produced it.
    if (!WithinStepRange(params, mass, rho, V, I, error)) return std::nullopt;
    return CRigidBodyInertia(c, V, I, rho);
}

namespace rigid {

// Reads the mass stored at creation instead of computing it. The two tags are tested separately
// because a rigid actor may also be static.
float GetActorMass(const entt::registry& registry, entt::entity actor) {
    TAVIK_ASSERT(registry.all_of<TagRigidActor>(actor), "Expected rigid actor.");
    TAVIK_ASSERT(!registry.any_of<TagStaticActor>(actor), "Cannot get mass of static actor.");
    return registry.get<CRigidBodyInertia>(actor).mass;
}

}  // namespace rigid

}  // namespace tavik
