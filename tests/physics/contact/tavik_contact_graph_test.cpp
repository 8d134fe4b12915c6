// The contact graph from hand-built Jacobian records, and the reversal of compressed graphs.
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_contact_graph.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace tavik_contact_graph_test {

using IntGraph = Graph<int, int, DynamicArray>;
using Lists = std::vector<std::vector<int>>;

// Node i owns the targets from offset i up to offset i + 1, so the offsets hold one entry more
// than there are nodes. A node without targets becomes an empty row, which keeps the node count
// part of each comparison.
Lists ListsOf(const IntGraph& g) {
    Lists out;
    for (int i = 0; i < g.NumNodes(); ++i) {
        std::vector<int> row;
        for (int at = g.GetOffsets()[size_t(i)]; at < g.GetOffsets()[size_t(i) + 1]; ++at)
            row.push_back(g.GetTargets()[size_t(at)]);
        out.push_back(row);
    }
    return out;
}

IntGraph GraphOf(const Lists& lists) {
    DynamicArray<int> offsets, targets;
    // The leading 0 starts the first node's range, and each row then adds the running total as its
    // end. {{2, 2}, {0}} gives offsets 0, 2, 3 and targets 2, 2, 0, repeats kept.
    offsets.emplace_back(0);
    for (const auto& row : lists) {
        for (int t : row) targets.emplace_back(t);
        offsets.emplace_back(int(targets.size()));
    }
    return IntGraph(std::move(offsets), std::move(targets));
}

// a slice of `contacts` contacts over `dofs`, one row shared by all or the same row per contact
void Fill(ContactJac& jac, const std::vector<int>& dofs, bool shared, int contacts) {
    jac.Resize(shared, shared, int(dofs.size()), int(dofs.size()), contacts);
    // The row count comes from the resized table, not from the contact count, so one loop fills
    // both the shared and the per-contact layout.
    for (int r = 0; r < jac.dofs.Rows(); ++r)
        for (int j = 0; j < int(dofs.size()); ++j) jac.dofs(r, j) = dofs[size_t(j)];
    // Comes last, once the rows it works from are written.
    jac.CompressIndices();
}

class ContactGraphTest : public testing::Test {
protected:
    // `a` touches `c` with one record whose colliding slice covers `mine` (and for Sync the
    // collider slice covers `theirs`)
    template <ContactType CT>
    void Touch(const std::vector<int>& mine, bool sharedMine, const std::vector<int>& theirs, bool sharedTheirs,
               int contacts) {
        ActiveCollision& record = registry.get_or_emplace<CActiveCollisions<CT, TimeStep::Current>>(a).emplace_back();
        record.colliderEntity = c;
        auto& colliding = registry.get_or_emplace<CCollJacs<CollRole::Colliding>>(a);
        // Read before the slice is added, so it is the index that slice will get: 0 on the first
        // call.
        record.collidingJacIndex = int(colliding.size());
        Fill((*colliding.emplace_back().jacs)[0], mine, sharedMine, contacts);
        // An Async record has no collider slice here, so `theirs` is ignored and colliderJacIndex
        // stays as constructed.
        if (CT == ContactType::Async) return;
        auto& collider = registry.get_or_emplace<CCollJacs<CollRole::Collider>>(c);
        record.colliderJacIndex = int(collider.size());
        Fill((*collider.emplace_back().jacs)[0], theirs, sharedTheirs, contacts);
    }
    template <int B, ContactType CT>
    Lists Make() {
        const entt::entity entities[] = {a, c};
        return ListsOf(MakeContactGraph<B, CT>(registry, Span<const entt::entity>(entities, 2)));
    }

    // Must stay above the two entities: members are initialised in declaration order, and both
    // call create() on it.
    entt::registry registry;
    entt::entity a = registry.create();
    entt::entity c = registry.create();
};

TEST_F(ContactGraphTest, ARigidBodyAloneCouplesItsSixDofs) {
    Touch<ContactType::Async>({6, 7, 8, 9, 10, 11}, true, {}, true, 4);
    // In blocks of three, dofs 6 to 11 are nodes 6 / 3 = 2 and 11 / 3 = 3. Nodes 0 and 1 below
    // them still get rows, empty ones.
    EXPECT_EQ((Make<3, ContactType::Async>()), (Lists{{}, {}, {2, 3}, {2, 3}}));
    const Lists scalar = Make<1, ContactType::Async>();
    ASSERT_EQ(scalar.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(scalar[size_t(i)], i < 6 ? std::vector<int>{} : (std::vector<int>{6, 7, 8, 9, 10, 11})) << i;
    // Sync makes no row of a slice alone
    EXPECT_TRUE((Make<3, ContactType::Sync>()).empty());
}

TEST_F(ContactGraphTest, ASyncPairCouplesBothSidesOnly) {
    Touch<ContactType::Sync>({0, 1, 2}, false, {9, 10, 11}, false, 1);
    EXPECT_EQ((Make<3, ContactType::Sync>()), (Lists{{0, 3}, {}, {}, {0, 3}}));
}

TEST_F(ContactGraphTest, RepeatedRowsAndNoContactsChangeNothing) {
    EXPECT_TRUE((Make<3, ContactType::Sync>()).empty());
    Touch<ContactType::Sync>({3, 4, 5}, false, {0, 1, 2, 3, 4, 5}, true, 3);
    // Dofs 3 to 5 are node 1, which both sides touch, and the collider adds node 0. Three contacts
    // and the overlap still list each target once.
    EXPECT_EQ((Make<3, ContactType::Sync>()), (Lists{{0, 1}, {0, 1}}));
}

TEST(ContactGraphReverse, ListsTheNodesThatTargetEachNode) {
    struct Case {
        Lists graph;
        int nodes;
        Lists reversed;
    };
    // With -1 the node count follows the highest target: targets 2, 2, 0 give three nodes, and no
    // targets give none. An explicit 4 adds empty rows up to that count.
    const Case cases[] = {
        {{{2, 2}, {0}}, -1, {{1}, {}, {0, 0}}},
        {{}, -1, {}},
        {{{}, {}}, -1, {}},
        {{{1}}, 4, {{}, {0}, {}, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ListsOf(Reverse(GraphOf(c.graph), c.nodes)), c.reversed);
}

}  // namespace tavik_contact_graph_test
}  // namespace tavik
