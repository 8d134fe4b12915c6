// The pre-step broad phase over the workers: each chunk of boxes finds whether any has a NaN and
// the layer its boxes share, merged over the chunks; the lists come out as without workers.
#include <contact/tavik_conservative_colliders.h>
#include <contact/tavik_contact_filter.h>
#include <tavik_core/utils/task_scheduler.h>

#include "conservative_collider_boxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace tavik {
namespace tavik_conservative_colliders_threads_test {

using L = ContactLayerId;

struct Lists {
    std::vector<std::vector<entt::entity>> sync;
    std::vector<std::vector<entt::entity>> async;
    size_t entries = 0;
};

// 1200 random boxes over `layers` layers from layer 1 (layers 2 and 3 never touch; layer 1 touches
// itself when `selfContact`), every 97th with a NaN when `nans`: each box's lists after the pass.
Lists RunPass(int workers, unsigned layers, bool selfContact, bool nans) {
    std::optional<TaskScheduler> scheduler;
    if (workers > 0) scheduler.emplace(workers);
    entt::registry registry;
    CContactFilterTable& table = registry.ctx().emplace<CContactFilterTable>();
    table.EnableLayerContact(L{2}, L{3}, false);
    table.EnableLayerContact(L{3}, L{2}, false);
    if (!selfContact) table.EnableLayerContact(L{1}, L{1}, false);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> corner(0, 30), size(0, 3);
    std::vector<entt::entity> boxes;
    for (int n = 0; n < 1200; ++n) {
        const entt::entity e = test::AddDynamicBox(registry, 0, 0, L(int32_t(1 + random() % layers)));
        float lo[3], hi[3];
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = corner(random);
            hi[axis] = lo[axis] + size(random);
        }
        if (nans && n % 97 == 13) lo[n % 3] = std::nanf("");
        auto& box = registry.get<CConservativeStepBounds>(e);
        box.min = Simd<float, 4>::Set(lo[0], lo[1], lo[2], 1);
        box.max = Simd<float, 4>::Set(hi[0], hi[1], hi[2], 1);
        boxes.push_back(e);
    }
    contact::UpdateConservativePotentialColliders(registry);
    Lists lists;
    for (const entt::entity e : boxes) {
        const auto& sync = registry.get<CConservativePotentialColliders<ContactType::Sync>>(e).colliders;
        const auto& async = registry.get<CConservativePotentialColliders<ContactType::Async>>(e).colliders;
        lists.sync.emplace_back(sync.begin(), sync.end());
        lists.async.emplace_back(async.begin(), async.end());
        lists.entries += sync.size();
    }
    return lists;
}

// One layer swept or passed over (free bodies), and three, whose first chunks may all be of one
// layer while later ones are not; with and without NaN boxes.
TEST(ConservativeCollidersThreads, ChunksListAsWithoutWorkers) {
    struct Case {
        const char* name;
        unsigned layers;
        bool selfContact;
        bool nans;
    };
    const Case cases[] = {
        {"one layer", 1, true, true},         {"one layer, finite", 1, true, false},
        {"one layer, no self-contact", 1, false, true}, {"three layers", 3, true, true},
        {"three layers, no self-contact of layer 1", 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lists serial = RunPass(0, c.layers, c.selfContact, c.nans);
        // a sample dense enough to mean something, and none where no layer touches itself
        if (c.selfContact || c.layers > 1)
            EXPECT_GT(serial.entries, 500u);
        else
            EXPECT_EQ(serial.entries, 0u);
        for (const int workers : {2, 7}) {
            SCOPED_TRACE(testing::Message() << workers << " workers");
            const Lists parallel = RunPass(workers, c.layers, c.selfContact, c.nans);
            EXPECT_EQ(parallel.sync, serial.sync);
            EXPECT_EQ(parallel.async, serial.async);
        }
    }
}

}  // namespace tavik_conservative_colliders_threads_test
}  // namespace tavik
