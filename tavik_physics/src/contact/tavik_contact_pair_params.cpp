#include <contact/tavik_contact_pair_params.h>

#include <world/tavik_common_components.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <cmath>
#include <mutex>

namespace tavik {

namespace contact_pair_params {
namespace {

float GeometricMean(float a, float b) { return std::sqrt(a * b); }

// the larger of the Coulomb and viscous coefficients
float FrictionOf(const ContactParams& p) { return std::max(p.coulombFrictionCoefficient, p.viscousFrictionCoefficient); }

void WarnInconsistentFrictionOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        TAVIK_LOG(LogChannel::Warning,
                  "Inconsistent friction coefficients between the contact pair. No friction will be applied.");
    });
}

}  // namespace
}  // namespace contact_pair_params

ContactParams CombineContactParams(const ContactParams& a, const ContactParams& b, bool colliderIsStatic, int dim,
                                   int pcDim, float pcRadius) {
    using namespace contact_pair_params;
    ContactParams r = b;
    r.coulombFrictionCoefficient = GeometricMean(a.coulombFrictionCoefficient, b.coulombFrictionCoefficient);
    r.viscousFrictionCoefficient = GeometricMean(a.viscousFrictionCoefficient, b.viscousFrictionCoefficient);
    r.normalViscousDampingCoefficient =
        GeometricMean(a.normalViscousDampingCoefficient, b.normalViscousDampingCoefficient);
    // one side only Coulomb, the other only viscous: the means vanish
    if (FrictionOf(a) > 0 && FrictionOf(b) > 0 && FrictionOf(r) == 0) WarnInconsistentFrictionOnce();
    float k = 0;
    if (colliderIsStatic) {
        k = a.penaltyCoefficient;
        r.frictionFalloffVel = a.frictionFalloffVel;
    } else {
        k = GeometricMean(a.penaltyCoefficient, b.penaltyCoefficient);
        r.frictionFalloffVel = GeometricMean(a.frictionFalloffVel, b.frictionFalloffVel);
    }
    // each power in double on the float inputs, rounded before its product; a surface's is x^0 = 1
    if (dim != 2) k = k * static_cast<float>(std::pow(double(a.collidingPenaltyLengthScale), double(2 - dim)));
    if (pcDim != 0) k = k * static_cast<float>(std::pow(double(pcRadius), double(-pcDim)));
    r.penaltyCoefficient = k;
    return r;
}

int CollidingIntegralDim(const ContactResponseRead& registry, entt::entity colliding) {
    // a rod touches through its centre line (a curve) unless through its visual surface
    return registry.AllOf<TagRodActor>(colliding) && !registry.AllOf<TagUseVisualMeshContact>(colliding) ? 1 : 2;
}

ContactParams GetContactPairParams(const ContactResponseRead& reg, entt::entity colliding, entt::entity collider) {
    const bool haveParams = reg.AllOf<ContactParams>(colliding) && reg.AllOf<ContactParams>(collider);
    TAVIK_ASSERT(haveParams, "Colliding and collider actors must have contact params.");
    // a point-cloud collider's spheres stand for its curve or surface: the stiffness per unit
    // length or area becomes one per sphere through radius^(-dim)
    int pcDim = 0;
    float pcRadius = 0;
    if (reg.AllOf<CPointCloudColliderParams>(collider)) {
        const CPointCloudColliderParams& cloud = reg.Get<CPointCloudColliderParams>(collider);
        pcDim = cloud.integralDim;
        pcRadius = cloud.radius;
    }
    return CombineContactParams(reg.Get<ContactParams>(colliding), reg.Get<ContactParams>(collider),
                                reg.AllOf<TagStaticActor>(collider), CollidingIntegralDim(reg, colliding), pcDim,
                                pcRadius);
}

}  // namespace tavik
