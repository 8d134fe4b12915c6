// The contact components every deformable actor is created with.
#include <actor/tavik_deformable.h>
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_contact_components.h>
#include <scene/tavik_simulation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik {
namespace tavik_deformable_test {

// Checks what deformable::EmplaceContactComponents puts on an entity and in which order, and what
// a ContactSamples built from a bare count holds. The helper template reads the samples of one
// time step, so the first test runs it for both Current and StageStart after a single emplace
// call. The second test watches the same call from inside an on_construct listener. The third
// builds ContactSamples directly, with no registry.
template <TimeStep S>
void ExpectFreshSamples(const entt::registry& registry, entt::entity e, int n) {
    const ContactSamples& samples = registry.get<CContactSamples<S>>(e).samples;
    // ASSERT, not EXPECT: the loop indexes weights and positions up to n, so a wrong size has to
    // leave the helper before that.
    ASSERT_EQ(samples.weights.size(), size_t(n));
    ASSERT_EQ(samples.GetNumSamples(), n);
    for (int s = 0; s < n; ++s) {
        EXPECT_EQ(samples.weights[size_t(s)], 0.0f);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(samples.positions[size_t(s)][a], 0.0f);
    }
    EXPECT_FALSE(samples.normals.has_value());
    EXPECT_TRUE(samples.activePositions.empty());
    EXPECT_TRUE(samples.activeIndices.empty());
}

TEST(DeformableContactComponents, EverySampleCountGetsTheWholeSetWithZeroSamples) {
    // With 0 the components must still all be present while the samples are empty; the loop in
    // ExpectFreshSamples then makes no pass.
    for (const int n : {0, 1, 300}) {
        SCOPED_TRACE(n);
        entt::registry registry;
        const entt::entity e = registry.create();
        deformable::EmplaceContactComponents(registry, e, n);
        // The extra parentheses keep the commas of the template argument list from splitting the
        // macro's argument.
        EXPECT_TRUE((registry.all_of<TagUseContact, CConservativePotentialColliders<ContactType::Async>,
                                     CConservativePotentialColliders<ContactType::Sync>,
                                     CPotentialColliders<ContactType::Async>, CPotentialColliders<ContactType::Sync>,
                                     CActiveCollisions<ContactType::Async, TimeStep::Current>,
                                     CActiveCollisions<ContactType::Async, TimeStep::StageStart>,
                                     CActiveCollisions<ContactType::Sync, TimeStep::Current>,
                                     CActiveCollisions<ContactType::Sync, TimeStep::StageStart>,
                                     CCollJacs<CollRole::Colliding>>(e)));
        EXPECT_FALSE(registry.all_of<CCollJacs<CollRole::Collider>>(e));
        ExpectFreshSamples<TimeStep::Current>(registry, e, n);
        ExpectFreshSamples<TimeStep::StageStart>(registry, e, n);
    }
}

TEST(DeformableContactComponents, ListenersSeeTheComponentsAddedBeforeTheirsOnly) {
    entt::registry registry;
    // Filled while the samples are being constructed, so the strings record the state at that
    // moment and not after the whole call. The listener has to be connected before the emplace
    // below, or it would miss the event and leave this empty.
    std::vector<std::string> seen;
    // when the stage-start samples arrive, the current ones are there and the collisions are not
    registry.on_construct<CContactSamples<TimeStep::StageStart>>().connect([&](entt::registry& r, entt::entity e) {
        seen.push_back(r.all_of<CContactSamples<TimeStep::Current>>(e) ? "current before" : "current missing");
        seen.push_back(r.all_of<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e) ? "collisions before"
                                                                                             : "collisions after");
    });
    deformable::EmplaceContactComponents(registry, registry.create(), 4);
    EXPECT_EQ(seen, (std::vector<std::string>{"current before", "collisions after"}));
}

TEST(ContactSamples, ASampleCountGivesZeroWeightsAndPositionsOnly) {
    const ContactSamples none(0);
    EXPECT_TRUE(none.weights.empty());
    EXPECT_EQ(none.GetNumSamples(), 0);
    const ContactSamples three(3);
    EXPECT_EQ(three.weights.size(), 3u);
    EXPECT_EQ(three.GetNumSamples(), 3);
    EXPECT_FALSE(three.normals.has_value());
}

}  // namespace tavik_deformable_test
}  // namespace tavik
