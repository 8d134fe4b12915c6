// The pre-step broad phase on hand-built actors: step boxes, static colliders and the filter.
#include <contact/tavik_conservative_colliders.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <world/tavik_common_components.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>
#include <tavik/contact_params.h>

#include "conservative_collider_boxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace tavik {
namespace tavik_conservative_colliders_test {

class ConservativeCollidersTest : public testing::Test {
protected:
    ConservativeCollidersTest() { table = &registry.ctx().emplace<CContactFilterTable>(); }

    // a dynamic actor whose step box is [lo, hi] on every axis
    entt::entity Dynamic(float lo, float hi, ContactLayerId layer, bool usesContact = true,
                         ColliderType collider = ColliderType::Box) {
        return test::AddDynamicBox(registry, lo, hi, layer, usesContact, collider);
    }
    // a static collider bounded by the plane y <= 0
    entt::entity Ground(ColliderType collider) {
        const entt::entity e = registry.create();
        registry.emplace<TagStaticActor>(e);
        registry.emplace<CColliderInfo>(e).type = collider;
        registry.emplace<CRootTransform>(e);
        registry.emplace<CBoundingVolume<TimeStep::Previous>>(e).localShape = Plane{{0, 1, 0}, 0};
        registry.emplace<ContactParams>(e);
        registry.emplace<CContactLayer>(e);
        return e;
    }
    // sorted: entries come in the registry's iteration order
    template <ContactType CT>
    std::vector<entt::entity> ListOf(entt::entity e) {
        const auto& list = registry.get<CConservativePotentialColliders<CT>>(e).colliders;
        std::vector<entt::entity> sorted(list.begin(), list.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    // builds 300 random dynamic actors over `layers` layers and a ground (some boxes with a NaN
    // unless `finite`), runs the pass, and compares every Sync list with the all-pairs loop's;
    // then `moves` times moves the boxes (a little, the later half also a few far) and compares again
    void ExpectTheAllPairsLists(unsigned layers, int spreadAxis, bool finite = false, int moves = 0);
    // every box by one small drift, and with `trades` every tenth trades places with one far down
    // the list
    void MoveBoxes(std::mt19937& random, bool trades);
    void ExpectTheAllPairsListsNow();

    entt::registry registry;
    CContactFilterTable* table = nullptr;
};

TEST_F(ConservativeCollidersTest, TouchingBoxesListEachOther) {
    const auto L = ContactLayerId::None;
    const entt::entity a = Dynamic(0, 1, L), b = Dynamic(1, 2, L), far = Dynamic(3, 4, L);
    contact::UpdateConservativePotentialColliders(registry);
    EXPECT_EQ(ListOf<ContactType::Sync>(a), std::vector<entt::entity>{b});
    EXPECT_EQ(ListOf<ContactType::Sync>(b), std::vector<entt::entity>{a});
    EXPECT_TRUE(ListOf<ContactType::Sync>(far).empty());
    // rebuilt from scratch every pass
    registry.get<CConservativeStepBounds>(b).min = Simd<float, 4>::Set(1.5f, 1.5f, 1.5f, 1);
    contact::UpdateConservativePotentialColliders(registry);
    EXPECT_TRUE(ListOf<ContactType::Sync>(a).empty());
}

TEST_F(ConservativeCollidersTest, TheFilterIsDirectional) {
    const auto L1 = ContactLayerId{1}, L2 = ContactLayerId{2};
    const entt::entity a = Dynamic(0, 1, L1), b = Dynamic(0.5f, 1.5f, L2);
    table->EnableLayerContact(L1, L2, false);
    contact::UpdateConservativePotentialColliders(registry);
    EXPECT_TRUE(ListOf<ContactType::Sync>(a).empty());
    EXPECT_EQ(ListOf<ContactType::Sync>(b), std::vector<entt::entity>{a});
}

TEST_F(ConservativeCollidersTest, OnlyContactUsersGetEntriesAndOnlyCollidersAreEntries) {
    const auto L = ContactLayerId::None;
    const entt::entity user = Dynamic(0, 1, L);
    const entt::entity passive = Dynamic(0, 1, L, false);
    const entt::entity cloud = Dynamic(0, 1, L, true, ColliderType::PointCloud);
    const entt::entity ground = Ground(ColliderType::Plane);
    Ground(ColliderType::None);
    contact::UpdateConservativePotentialColliders(registry);
    EXPECT_EQ(ListOf<ContactType::Sync>(user), std::vector<entt::entity>{passive});
    EXPECT_TRUE(ListOf<ContactType::Sync>(passive).empty());
    EXPECT_EQ(ListOf<ContactType::Sync>(cloud), (std::vector<entt::entity>{user, passive}));
    // the plane below bounds y only; the static collider without a collider kind is never listed
    EXPECT_EQ(ListOf<ContactType::Async>(user), std::vector<entt::entity>{ground});
    EXPECT_TRUE(ListOf<ContactType::Async>(passive).empty());
}

// The lists in the order of the all-pairs loop over the registry's iteration order: the sweep must
// find the same pairs, NaN, inverted, unbounded and touching boxes included, and list them alike,
// swept as one (a filter of one direction, or too many layers to group) or by layer groups (layers
// that never touch each other or themselves in either direction), along x or, for boxes spread
// along y or z, along that axis; many boxes swept as one are swept within slabs.
TEST_F(ConservativeCollidersTest, ListsMatchTheAllPairsLoopInOrder) {
    using L = ContactLayerId;
    struct Case {
        const char* name;
        unsigned layers;
        std::vector<std::pair<L, L>> disabled;
        int spreadAxis = -1;  // the axis the boxes spread along most, -1 for none
    };
    const Case cases[] = {
        {"one direction", 3, {{L{1}, L{2}}}},
        {"grouped", 4, {{L{1}, L{2}}, {L{2}, L{1}}, {L{2}, L{2}}, {L{3}, L{3}}, {L{1}, L{3}}, {L{3}, L{1}}}},
        {"too many layers to group", 30, {{L{1}, L{2}}, {L{2}, L{1}}, {L{2}, L{2}}}},
        {"spread along y", 3, {{L{1}, L{2}}}, 1},
        {"no filter, spread along z", 1, {}, 2},
        {"spread along z, grouped", 4, {{L{1}, L{2}}, {L{2}, L{1}}, {L{2}, L{2}}, {L{3}, L{3}}}, 2},
        // boxes all in one layer beside a filter of other layers: one group, swept
        {"one layer, grouped", 1, {{L{1}, L{2}}, {L{2}, L{1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry.clear();
        table->disabledLayerPairs.clear();
        for (const auto& [colliding, collider] : c.disabled) table->EnableLayerContact(colliding, collider, false);
        ExpectTheAllPairsLists(c.layers, c.spreadAxis);
    }
}

// Passes over boxes that moved since the last one start their sort from its order: the lists
// stay those of the all-pairs loop, with and without layer groups.
TEST_F(ConservativeCollidersTest, ListsMatchTheAllPairsLoopAsTheBoxesMove) {
    for (const bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "grouped" : "one sweep");
        registry.clear();
        table->disabledLayerPairs.clear();
        if (grouped) table->EnableLayerContact(ContactLayerId{1}, ContactLayerId{2}, false);
        ExpectTheAllPairsLists(grouped ? 3 : 1, 0, true, 4);
    }
}

// A layer whose actors never touch each other lists nothing; the lists follow when its
// self-contact comes back mid-run, when a static collider joins a scene that had none, when an
// actor of a layer that may touch it joins, and when the filter disables everything again.
TEST_F(ConservativeCollidersTest, ListsFollowTheFilterAndNewCollidersMidRun) {
    const auto L1 = ContactLayerId{1}, L2 = ContactLayerId{2};
    table->EnableLayerContact(L1, L1, false);
    const entt::entity a = Dynamic(0, 1, L1), b = Dynamic(0.5f, 1.5f, L1);
    // a layer's entity without step bounds (as a compound's own) takes no part
    registry.emplace<CContactLayer>(registry.create()).id = ContactLayerId::None;
    using Lists = std::vector<entt::entity>;
    const auto expectLists = [&](const Lists& syncA, const Lists& syncB, const Lists& asyncA) {
        contact::UpdateConservativePotentialColliders(registry);
        EXPECT_EQ(ListOf<ContactType::Sync>(a), syncA);
        EXPECT_EQ(ListOf<ContactType::Sync>(b), syncB);
        EXPECT_EQ(ListOf<ContactType::Async>(a), asyncA);
        EXPECT_TRUE(ListOf<ContactType::Async>(b).empty());
    };
    expectLists({}, {}, {});
    table->EnableLayerContact(L1, L1, true);
    expectLists({b}, {a}, {});
    table->EnableLayerContact(L1, L1, false);
    expectLists({}, {}, {});
    // a plane y <= 0 that a's lower face touches, b's stays above
    const entt::entity ground = Ground(ColliderType::Plane);
    expectLists({}, {}, {ground});
    registry.destroy(ground);
    expectLists({}, {}, {});
    // another layer's actor overlapping both, each way enabled, then L1 against L2 off one way
    const entt::entity c = Dynamic(0.25f, 1.25f, L2);
    expectLists({c}, {c}, {});
    EXPECT_EQ(ListOf<ContactType::Sync>(c), (Lists{a, b}));
    table->EnableLayerContact(L1, L2, false);
    expectLists({}, {}, {});
    EXPECT_EQ(ListOf<ContactType::Sync>(c), (Lists{a, b}));
    table->EnableLayerContact(L2, L1, false);
    table->EnableLayerContact(L2, L2, false);
    expectLists({}, {}, {});
    EXPECT_TRUE(ListOf<ContactType::Sync>(c).empty());
}

// Boxes the step bounds left as they were for want of a reader stay so while none comes; once
// one comes before the pass (an actor made in a layer that touches, a static collider, the boxes
// drawn) they are the whole space for this step, so that no pair is missed.
TEST_F(ConservativeCollidersTest, BoxesLeftUnmadeAreUnboundedOnceSomethingReadsThem) {
    const auto L1 = ContactLayerId{1}, L2 = ContactLayerId{2};
    table->EnableLayerContact(L1, L1, false);
    const entt::entity a = Dynamic(0, 1, L1), b = Dynamic(5, 6, L1);
    CStepBoundsUse& use = registry.ctx().emplace<CStepBoundsUse>();
    const float inf = std::numeric_limits<float>::infinity();
    using Lists = std::vector<entt::entity>;
    struct Case {
        const char* name;
        bool newActor, ground, drawn;
    };
    for (const Case& c : {Case{"no reader", false, false, false}, Case{"an actor in a layer that touches", true, false, false},
                          Case{"a static plane", false, true, false}, Case{"drawn", false, false, true}}) {
        SCOPED_TRACE(c.name);
        for (const entt::entity e : {a, b}) {
            const float lo = e == a ? 0.0f : 5.0f;
            registry.get<CConservativeStepBounds>(e).min = Simd<float, 4>::Set(lo, lo, lo, 1);
            registry.get<CConservativeStepBounds>(e).max = Simd<float, 4>::Set(lo + 1, lo + 1, lo + 1, 1);
        }
        // as the step bounds left them, with the actors there were then
        use = CStepBoundsUse{c.drawn, true, registry.storage<CContactLayer>().size(),
                             registry.storage<CConservativeStepBounds>().size()};
        const entt::entity ground = c.ground ? Ground(ColliderType::Plane) : entt::entity{entt::null};
        const entt::entity newcomer = c.newActor ? Dynamic(100, 101, L2) : entt::entity{entt::null};
        contact::UpdateConservativePotentialColliders(registry);
        const bool read = c.newActor || c.ground || c.drawn;
        EXPECT_EQ(use.skipped, !read);
        for (const entt::entity e : {a, b}) {
            const CConservativeStepBounds& box = registry.get<CConservativeStepBounds>(e);
            EXPECT_EQ(box.min[1], read ? -inf : (e == a ? 0.0f : 5.0f));
            EXPECT_EQ(box.max[1], read ? inf : (e == a ? 1.0f : 6.0f));
        }
        EXPECT_EQ(ListOf<ContactType::Sync>(a), c.newActor ? Lists{newcomer} : Lists{});
        EXPECT_EQ(ListOf<ContactType::Async>(b), c.ground ? Lists{ground} : Lists{});
        if (c.ground) registry.destroy(ground);
        if (c.newActor) registry.destroy(newcomer);
    }
}

void ConservativeCollidersTest::ExpectTheAllPairsLists(unsigned layers, int spreadAxis, bool finite, int moves) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> corner(0, 10), size(0, 3);
    const ColliderType kinds[] = {ColliderType::Box, ColliderType::Mesh, ColliderType::PointCloud, ColliderType::None};
    const float nan = std::nanf("");
    Ground(ColliderType::Plane);
    for (int n = 0; n < 300; ++n) {
        const entt::entity e = Dynamic(0, 0, static_cast<ContactLayerId>(random() % layers), random() % 4 != 0, kinds[random() % 4]);
        float lo[3], hi[3];
        for (int axis = 0; axis < 3; ++axis) {
            // coarse corners make equal lower x and touching faces common
            const float scale = spreadAxis < 0 ? 1.0f : axis == spreadAxis ? 3.0f : 0.5f;
            lo[axis] = std::floor(corner(random)) * scale;
            hi[axis] = lo[axis] + std::floor(size(random));
        }
        switch (finite ? -1 : n % 25) {
            case 0: std::swap(lo[0], hi[0]); hi[0] -= 1; break;       // inverted on x
            case 1: lo[1] = nan; break;                               // NaN off the sweep axis
            case 2: lo[0] = nan; break;                               // NaN on it
            case 3: lo[0] = -INFINITY; hi[0] = INFINITY; break;       // unbounded
            default: break;
        }
        auto& box = registry.get<CConservativeStepBounds>(e);
        box.min = Simd<float, 4>::Set(lo[0], lo[1], lo[2], 1);
        box.max = Simd<float, 4>::Set(hi[0], hi[1], hi[2], 1);
    }
    for (int pass = 0; pass <= moves; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        if (pass > 0) MoveBoxes(random, pass > moves / 2);
        contact::UpdateConservativePotentialColliders(registry);
        ExpectTheAllPairsListsNow();
    }
}

void ConservativeCollidersTest::MoveBoxes(std::mt19937& random, bool trades) {
    std::uniform_real_distribution<float> step(-0.3f, 0.3f);
    std::vector<CConservativeStepBounds*> boxes;
    for (const entt::entity e : registry.view<CConservativeStepBounds>())
        if (!registry.all_of<TagStaticActor>(e)) boxes.push_back(&registry.get<CConservativeStepBounds>(e));
    // all alike, so that without trades the last sweep order stands
    const float d = step(random);
    for (CConservativeStepBounds* box : boxes) {
        const Simd<float, 4> offset = Simd<float, 4>::Set(d, 0.5f * d, -d, 0);
        box->min = box->min + offset;
        box->max = box->max + offset;
    }
    // trading places leaves the sample as dense
    for (size_t k = 0; trades && k < boxes.size(); k += 10) {
        CConservativeStepBounds* other = boxes[(k + 37) % boxes.size()];
        std::swap(boxes[k]->min, other->min);
        std::swap(boxes[k]->max, other->max);
    }
}

void ConservativeCollidersTest::ExpectTheAllPairsListsNow() {
    std::vector<entt::entity> dynamic;
    for (const entt::entity e : registry.view<CConservativeStepBounds, CIslandMemberInfo, CContactLayer>())
        if (!registry.all_of<TagStaticActor>(e)) dynamic.push_back(e);
    std::map<entt::entity, std::vector<entt::entity>> expected;
    auto boxOf = [&](entt::entity e) {
        const auto& b = registry.get<CConservativeStepBounds>(e);
        Aabb box;
        for (int axis = 0; axis < 3; ++axis) {
            box.min[axis] = b.min[axis];
            box.max[axis] = b.max[axis];
        }
        return box;
    };
    auto isCollider = [&](entt::entity e) {
        const ColliderType t = registry.get<CColliderInfo>(e).type;
        return t != ColliderType::None && t != ColliderType::PointCloud;
    };
    size_t pairs = 0;
    for (size_t i = 0; i < dynamic.size(); ++i)
        for (size_t j = i + 1; j < dynamic.size(); ++j) {
            const entt::entity a = dynamic[i], b = dynamic[j];
            if (!AabbsOverlap(boxOf(a), boxOf(b))) continue;
            ++pairs;
            const ContactLayerId la = registry.get<CContactLayer>(a).id, lb = registry.get<CContactLayer>(b).id;
            if (registry.all_of<TagUseContact>(a) && isCollider(b) && table->IsContactEnabled(a, b, la, lb))
                expected[a].push_back(b);
            if (registry.all_of<TagUseContact>(b) && isCollider(a) && table->IsContactEnabled(b, a, lb, la))
                expected[b].push_back(a);
        }
    ASSERT_GT(pairs, 300u);  // a sample dense enough to mean something
    for (const entt::entity e : dynamic) {
        const auto& list = registry.get<CConservativePotentialColliders<ContactType::Sync>>(e).colliders;
        EXPECT_EQ(std::vector<entt::entity>(list.begin(), list.end()), expected[e]) << "actor " << uint32_t(e);
    }
}

}  // namespace tavik_conservative_colliders_test
}  // namespace tavik
